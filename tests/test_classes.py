"""Prints the name of each class of the given test modules that holds
test methods, for CTest to run each class as a test of its own. The modules
are read, not imported."""

import ast
import sys

for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as file:
        tree = ast.parse(file.read(), path)
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and any(
                isinstance(item, ast.FunctionDef) and item.name.startswith("test_") for item in node.body):
            print(node.name)

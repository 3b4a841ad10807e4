"""Prints Class.method for each test method of the given test modules, for
CTest to run each method as a test of its own, side by side with the others.
The modules are read, not imported."""

import ast
import sys

for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as file:
        tree = ast.parse(file.read(), path)
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.name.startswith("test_"):
                    print(f"{node.name}.{item.name}")

#!/usr/bin/env python3
"""Fails when two source files of src/ call each other, directly or through
others: each object file's undefined symbols are matched with the object
file that defines them, and the graph of those calls must have no cycle.

    call_graph.py OBJECT_FILE...

An object file's name is read as the source file it comes from
(".../src/console/dialogue.cpp.o" is console/dialogue.cpp)."""

import re
import subprocess
import sys


def source_of(path):
    match = re.search(r"/src/(.+)\.o(bj)?$", path)
    return match.group(1) if match else path


def symbols(path):
    defined, undefined = set(), set()
    for line in subprocess.run(["nm", path], check=True, capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TDBRVW":
            defined.add(parts[2])
        elif len(parts) == 2 and parts[0] == "U":
            undefined.add(parts[1])
    return defined, undefined


def main(paths):
    found = {source_of(path): symbols(path) for path in paths}
    owner = {}
    for source, (defined, _) in found.items():
        for symbol in defined:
            owner.setdefault(symbol, source)
    calls = {source: sorted({owner[symbol] for symbol in undefined if owner.get(symbol, source) != source})
             for source, (_, undefined) in found.items()}
    # A depth-first walk that reports the first cycle it meets.
    state = {}
    trail = []

    def visit(source):
        state[source] = "on the trail"
        trail.append(source)
        for callee in calls[source]:
            if state.get(callee) == "on the trail":
                return trail[trail.index(callee):] + [callee]
            if callee not in state:
                cycle = visit(callee)
                if cycle:
                    return cycle
        state[source] = "done"
        trail.pop()
        return None

    for source in sorted(calls):
        if source not in state:
            cycle = visit(source)
            if cycle:
                print("call_graph: these files call each other: " + " -> ".join(cycle), file=sys.stderr)
                return 1
    if not calls:
        print("call_graph: no object files", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

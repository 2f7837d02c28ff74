#!/usr/bin/env python3
"""Fails when the program's static libraries call each other in a circle.

CMake's graph only shows what each library declares it links; a member function of
one class defined in several libraries can still make two of them need each other,
which links today only by luck of link order. This reads what the archives really
define and need, with nm, and prints every circle it finds.

    library-cycles.py LIB.a...
"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

STRONG = set("TDBRVWGS")  # code, data, read-only data, weak objects and functions


def symbols(archive):
    # One pass: a defined symbol comes with its address, an undefined one without.
    out = subprocess.run(["nm", "-g", archive], capture_output=True, text=True, check=True).stdout
    defined, needed = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in STRONG:
            defined.add(parts[2])
        elif len(parts) == 2 and not line.endswith(":"):
            needed.add(parts[1])
    return defined, needed - defined


def main(archives):
    if not archives:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    names = {a: Path(a).stem.removeprefix("lib") for a in archives}
    defined, needed = {}, {}
    # The archives are large with debug information: read them side by side.
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for archive, (defs, needs) in zip(archives, pool.map(symbols, archives)):
            defined[archive], needed[archive] = defs, needs
    # A symbol several libraries define (an inline function, a template) ties none of them.
    owners = {}
    for archive, syms in defined.items():
        for sym in syms:
            owners.setdefault(sym, []).append(archive)
    edges = {a: {} for a in archives}
    for archive, syms in needed.items():
        for sym in syms:
            where = owners.get(sym, [])
            if len(where) == 1 and where[0] != archive:
                edges[archive].setdefault(where[0], sym)

    # Tarjan's strongly connected components.
    index, low, stack, on_stack, components = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in edges[node]:
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            components.append(component)

    sys.setrecursionlimit(10000)
    for archive in archives:
        if archive not in index:
            visit(archive)

    circles = [c for c in components if len(c) > 1]
    for circle in circles:
        members = set(circle)
        print("These libraries need each other: " + ", ".join(sorted(names[a] for a in circle)))
        for source in sorted(circle, key=names.get):
            for target, sym in sorted(edges[source].items(), key=lambda item: names[item[0]]):
                if target in members:
                    demangled = subprocess.run(["c++filt", sym], capture_output=True, text=True).stdout.strip()
                    print(f"  {names[source]} -> {names[target]}: {demangled or sym}")
    if circles:
        return 1
    print(f"{len(archives)} libraries, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

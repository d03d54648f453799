#!/usr/bin/env python3
"""Checks the include graph of the program's sources against the module table of
src/CMakeLists.txt: every quoted include of a file in src/<module>/ names a header of that
module or of a module it reaches, and no chain of includes between files leads back to where
it started. Prints each violation; exits 1 when there is one.
  include_graph.py SOURCE-ROOT
"""
import os
import re
import sys


def module_table(cmake_text):
    """The modules with the modules each links, in the order of the table."""
    block = re.search(r"set\(velmorantide_modules(.*?)\)", cmake_text, re.S)
    if block is None:
        sys.exit("no module table in src/CMakeLists.txt")
    table = {}
    for entry in re.findall(r'"([^"]*)"', block.group(1)):
        name, *links = entry.split()
        table[name] = links
    return table


def reach(table):
    """Every module each module reaches through its links, itself included."""
    reached = {}
    for name, links in table.items():  # the table runs from the bottom up
        r = {name}
        for link in links:
            r |= reached[link]
        reached[name] = r
    return reached


def quoted_includes(path):
    with open(path, encoding="utf-8") as f:
        return re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        table = module_table(f.read())
    reached = reach(table)
    problems = []
    graph = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            module = rel.split(os.sep)[0]
            edges = []
            for include in quoted_includes(path):
                target = include.split("/")[0]
                if module in table and target not in reached[module]:
                    problems.append(f"{rel}: includes {include}, of a module {module} does not link")
                if os.path.exists(os.path.join(root, include)):
                    edges.append(include)
            graph[rel.replace(os.sep, "/")] = edges

    # Depth-first search for a cycle among the files.
    state = {}
    def visit(node, trail):
        state[node] = "open"
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                problems.append("include circle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"
    for node in sorted(graph):
        if node not in state:
            visit(node, [node])

    for problem in problems:
        print(problem)
    print(f"{len(graph)} files of {len(table)} modules checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The include graph check finds a module that includes one above it and a circle of includes
(in the small tree of fixture/), and passes the program's own sources."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
check = os.path.join(here, "include_graph.py")


def run(root):
    done = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


failures = []
status, lines = run(os.path.join(here, "fixture"))
expected = [
    "low/B.h: includes high/C.h, of a module low does not link",
    "include circle: low/A.h -> low/B.h -> low/A.h",
    "include circle: high/C.h -> low/A.h -> low/B.h -> high/C.h",
    "3 files of 2 modules checked, 3 problems",
]
if status != 1 or sorted(lines) != sorted(expected):
    failures.append(f"fixture: status {status}, output {lines}")
status, lines = run(os.path.join(here, "..", "..", "src"))
if status != 0 or not lines or not lines[-1].endswith(", 0 problems"):
    failures.append(f"src: status {status}, output {lines}")
for failure in failures:
    print(failure)
print(f"{2 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Finds the fixed sleeps of the GUI tests that stand for nothing.

A GUI test waits for what it checks (a window, a file's line, the pixels,
the session at rest), polling with a deadline. A sleep is left only where
it polls (inside a loop or a waitFor predicate), or where it stands for
"nothing more happens" or for time the scenario itself needs; there the
comment just above it, or on its line, says so with "Nothing more happens"
or "not a wait". A window that never rests (its text changes every few
milliseconds) gives a click its effect in a short sleep that says "no rest
to wait for".

Every .cpp and .h file under tests/client is read. A sleep that is neither
is reported as

    path:line: a fixed sleep that neither polls nor says "Nothing more happens"

and the exit code is 1 when there is one.

Usage: check_test_sleeps.py [--root DIR]   (DIR defaults to the checkout)
"""

import argparse
import os
import re
import sys

SLEEP = re.compile(r"\b(sleep_for|sleep_until|usleep|nanosleep)\s*\(|\bsleep\s*\(")
LOOP = re.compile(r"\b(for|while)\s*\(|\bwaitFor\s*\(|\bdo\s*\{")
MARKS = ("nothing more happens", "not a wait", "no rest to wait for")


def strip_strings(line):
    line = re.sub(r"'(\\.|[^'\\])'", "' '", line)
    return re.sub(r'"(\\.|[^"\\])*"', '""', line)


def explained(lines, i):
    """Whether the sleep's line, or the comment lines just above it, say why."""
    if any(m in lines[i].lower() for m in MARKS):
        return True
    j = i - 1
    while j >= 0 and lines[j].strip().startswith("//"):
        if any(m in lines[j].lower() for m in MARKS):
            return True
        j -= 1
    return False


def check_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    faults = []
    # Each open brace: whether it opens a loop's body or a polled predicate.
    stack = []
    statement = ""
    parens = 0
    for i, raw in enumerate(lines):
        code = strip_strings(raw.split("//")[0])
        if SLEEP.search(code) and not any(stack) and not LOOP.search(statement + code) \
                and not explained(lines, i):
            faults.append(i + 1)
        for ch in code:
            parens += (ch == "(") - (ch == ")")
            if ch == "{":
                stack.append(bool(LOOP.search(statement)))
                statement = ""
            elif ch == "}":
                if stack:
                    stack.pop()
                statement = ""
            elif ch == ";" and parens == 0:
                statement = ""
            else:
                statement += ch
        statement += " "
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    folder = os.path.join(args.root, "tests", "client")
    found = 0
    for dirpath, _, names in os.walk(folder):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(dirpath, name)
            for line in check_file(path):
                print(f"{os.path.relpath(path, args.root)}:{line}: a fixed sleep that neither polls nor says "
                      f"\"Nothing more happens\"")
                found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

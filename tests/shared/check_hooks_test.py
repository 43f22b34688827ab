#!/usr/bin/env python3
"""The hook check against a small tree and hand-made reports: each case gives
a report and expects the exit code and the lines the check prints."""

import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_hooks.py")

README = """# Tree

## Layout

### Layers

| Folder | Holds | May include |
|---|---|---|
| `platform` | bottom | |
| `shared` | both | `platform` |
| `low` | lower | `shared` `platform` |
| `server` | the top | `low` `shared` `platform` |

## After
"""

FILES = {
    "README.md": README,
    "zqs/low/a.h": "#pragma once\nstruct AHooks {\n    void (*first)() = nullptr;\n    int (*second)(int) = nullptr;\n};\n"
                   "void setAHooks(const AHooks& hooks);\n"
                   "using BQuery = int (*)(const char* name);\nvoid setBQuery(BQuery query);\n"
                   "struct Plain {\n    int x = 0;\n};\nvoid setPlain(const Plain& p);\n",
    "zqs/shared/s.h": "#pragma once\nvoid setChannelRelease(void (*release)(int handle));\n",
    # The top declares seams of its own: not required.
    "zqs/server/t.h": "#pragma once\nstruct TopHooks {\n    void (*x)() = nullptr;\n};\n",
}

GOOD = """zqserver AHooks.first installed
zqserver AHooks.second empty: the debugger fills it
zqserver BQuery installed
zqserver ChannelRelease installed
zqclientdll ChannelRelease empty: not used here
"""

# name, report, expected exit code, texts the output must hold
CASES = [
    ("every slot filled or explained", GOOD, 0, ["3 declared tables"]),
    ("an empty slot without a reason", GOOD.replace("AHooks.first installed", "AHooks.first EMPTY"), 1,
     ["zqserver: AHooks.first is empty and says no reason why"]),
    ("a slot left out of the list", GOOD + "zqserver AHooks UNLISTED: 1 of 2 slots\n", 1,
     ["zqserver: AHooks lists 1 of 2 slots"]),
    ("a declared table never registered", GOOD.replace("zqserver BQuery installed\n", ""), 1,
     ["zqs/low/a.h: BQuery is declared but never registered"]),
    ("a program that wrote nothing", GOOD.replace("zqclientdll ChannelRelease empty: not used here\n", ""), 1,
     ["zqclientdll wrote no report"]),
    ("an unreadable line", GOOD + "garbage\n", 1, ["unreadable report line: garbage"]),
    ("a reason that says the unit is not built",
     GOOD.replace("empty: the debugger fills it", "empty: the debugger link is not built: nothing to poll"), 1,
     ["zqserver: AHooks.second says \"the debugger link is not built: nothing to poll\""]),
    ("a reason that says it is not joined yet",
     GOOD.replace("empty: not used here", "empty: CONFIG INSERT is not joined to the editor yet"), 1,
     ["zqclientdll: ChannelRelease says"]),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zqhookcheck-") as root:
        for path, text in FILES.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        report = os.path.join(root, "report.txt")
        for name, text, code, expected in CASES:
            with open(report, "w", encoding="utf-8") as f:
                f.write(text)
            done = subprocess.run([sys.executable, CHECK, "--root", root, "--report", report],
                                  capture_output=True, text=True)
            output = done.stdout + done.stderr
            problems = []
            if done.returncode != code:
                problems.append(f"exit {done.returncode}, expected {code}")
            problems += [f"missing: {e}" for e in expected if e not in output]
            if problems:
                failures += 1
                print(f"FAIL {name}: {'; '.join(problems)}\n{output}")
            else:
                print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The layer check against small trees: each case plants one file in a tree
whose README table orders `low` below `high`, with a terminal-side `term`
beside them, and expects the exit code and the lines the check prints."""

import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

README = """# Tree

## Layout

### Layers

| Folder | Holds | May include |
|---|---|---|
| `platform` | bottom | |
| `shared` | both | `platform` |
| `low` | lower | `shared` `platform` |
| `high` | higher | `low` `shared` `platform` |
| `term` | terminal model | `shared` `platform`; not `<wx/` |

## After
"""

BASE = {
    "zqs/platform/p.h": "#pragma once\n",
    "zqs/shared/s.h": '#pragma once\n#include "zqs/platform/p.h"\n',
    "zqs/low/l.h": '#pragma once\n#include "zqs/shared/s.h"\n',
    "zqs/high/h.cpp": '#include "zqs/low/l.h"\n#include "zqs/high/h.h"\n',
    "zqs/term/t.cpp": '#include "zqs/shared/s.h"\n#include <vector>\n',
}

# name, planted files, expected exit code, texts the output must hold
CASES = [
    ("clean tree", {}, 0, []),
    ("upward include", {"zqs/low/up.cpp": '// x\n\n#include "zqs/high/h.h"\n'}, 1,
     ["zqs/low/up.cpp:3: #include \"zqs/high/h.h\": `low` may not include `high`"]),
    ("upward include, spaced", {"zqs/shared/up.h": '#pragma once\n#  include "zqs/low/l.h"\n'}, 1,
     ["zqs/shared/up.h:2:", "`shared` may not include `low`"]),
    ("sideways, terminal to interpreter", {"zqs/term/side.h": '#include "zqs/low/l.h"\n'}, 1,
     ["zqs/term/side.h:1:", "`term` may not include `low`"]),
    ("sideways, interpreter to terminal", {"zqs/high/side.cpp": '#include "zqs/term/t.h"\n'}, 1,
     ["zqs/high/side.cpp:1:", "`high` may not include `term`"]),
    ("include of a folder without a row", {"zqs/low/odd.cpp": '#include "zqs/nowhere/n.h"\n'}, 1,
     ["zqs/low/odd.cpp:1:", "`nowhere` has no row"]),
    ("folder without a row", {"zqs/stray/x.h": "#pragma once\n"}, 1,
     ["zqs/stray/x.h:1: folder `stray` has no row"]),
    ("banned system header", {"zqs/term/gui.cpp": "#include <vector>\n#include <wx/frame.h>\n"}, 1,
     ["zqs/term/gui.cpp:2:", "`term` may not include <wx/frame.h>"]),
    ("include from tools/", {"zqs/high/tool.cpp": '#include "tools/plxnet/x.h"\n'}, 1,
     ["zqs/high/tool.cpp:1:", "zqs/ may not include from tools/"]),
    ("commented-out include is no include", {"zqs/low/c.cpp": '// #include "zqs/high/h.h"\n'}, 0, []),
]


def run_case(files, readme=README):
    with tempfile.TemporaryDirectory() as root:
        if readme is not None:
            with open(os.path.join(root, "README.md"), "w") as f:
                f.write(readme)
        for path, text in {**BASE, **files}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        result = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr


def main():
    failures = 0
    for name, files, code, texts in CASES:
        got, output = run_case(files)
        missing = [t for t in texts if t not in output]
        if got != code or missing:
            failures += 1
            print(f"FAIL {name}: exit {got} (wanted {code}); missing {missing}\n{output}")
    # Without the table the check cannot judge anything: it says so.
    got, output = run_case({}, readme="# Tree\n\nNo table here.\n")
    if got != 2 or "no layer table" not in output:
        failures += 1
        print(f"FAIL missing table: exit {got}\n{output}")
    print(f"{len(CASES) + 1 - failures} of {len(CASES) + 1} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The check for types defined twice under one name, against small trees:
each case writes a few files and expects the exit code and the lines the
check prints."""

import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_odr.py")

STEP = "namespace zq {\nstruct Step {\n    int code;\n};\n} // namespace zq\n"

# name, files, expected exit code, texts the output must hold
CASES = [
    ("one definition, included anywhere", {"zqs/a/step.h": STEP, "zqs/a/a.cpp": '#include "zqs/a/step.h"\n'}, 0, []),
    ("two headers, one name", {"zqs/a/walk.h": STEP, "zqs/b/form.h": "#pragma once\n\n" + STEP}, 1,
     ["zq::Step: zqs/a/walk.h:2, zqs/b/form.h:4"]),
    ("a header and a source file's own namespace scope",
     {"zqs/a/walk.h": STEP, "zqs/b/b.cpp": "namespace zq::exec {\n}\nnamespace zq {\nstruct Step : Base {\n};\n}\n"},
     1, ["zq::Step: zqs/a/walk.h:2, zqs/b/b.cpp:4"]),
    ("nested namespaces and enums",
     {"zqs/a/a.h": "namespace zq::print {\nenum class Mode : std::uint8_t { A };\n}\n",
      "tools/t/t.h": "namespace zq {\nnamespace print {\nenum Mode { B };\n}\n}\n"},
     1, ["zq::print::Mode: zqs/a/a.h:2, tools/t/t.h:3"]),
    ("test namespaces and the global one",
     {"tests/a_test.cpp": "struct Fixture {\n};\n", "tests/b_test.cpp": "class Fixture final {\n};\n"},
     1, ["Fixture: tests/a_test.cpp:1, tests/b_test.cpp:1"]),
    ("class template and attributes",
     {"zqs/a/a.h": "namespace zq {\ntemplate <class T>\nstruct [[nodiscard]] Box {\n};\n}\n",
      "zqs/b/b.h": "namespace zq {\nclass ZQ_EXPORT Box {\n};\n}\n"},
     1, ["zq::Box: zqs/a/a.h:3, zqs/b/b.h:2"]),
    ("unnamed namespaces are each file's own",
     {"zqs/a/a.cpp": "namespace zq {\nnamespace {\nstruct Step {};\n}\n}\n",
      "zqs/b/b.cpp": "namespace {\nstruct Step {};\n}\n", "zqs/c/c.h": STEP}, 0, []),
    ("nested and local types",
     {"zqs/a/a.h": "namespace zq {\nstruct Walker {\n    struct Step {\n        int x;\n    };\n};\n}\n",
      "zqs/b/b.cpp": "namespace zq {\nint f()\n{\n    struct Step {\n        int y;\n    } s{};\n    return s.y;\n}\n}\n",
      "zqs/c/c.h": STEP}, 0, []),
    ("declarations, comments, strings and the preprocessor define nothing",
     {"zqs/a/a.h": "namespace zq {\nstruct Step;\n// struct Step {\n/* struct Step { */\n"
                   "const char* t = \"struct Step {\";\n#define MAKE struct Step {\n}\n",
      "zqs/c/c.h": STEP}, 0, []),
    ("the same name in different namespaces",
     {"zqs/a/a.h": "namespace zq::print {\nstruct Step {};\n}\n", "zqs/c/c.h": STEP}, 0, []),
    ("functions and initialisers between the types",
     {"zqs/a/a.cpp": "namespace zq {\nvoid f() { if (x) { g(); } }\nconst Step table[] = {{1}, {2}};\n"
                     "struct Other : Base<int> {\n    void g() {}\n};\n}\n", "zqs/c/c.h": STEP}, 0, []),
]


def run_case(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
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
    print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

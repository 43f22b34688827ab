#!/usr/bin/env python3
"""The check for fixed sleeps in the GUI tests that stand for nothing,
against small trees: each case writes a few files and expects the exit code
and the lines the check prints."""

import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_test_sleeps.py")


def body(*lines):
    return "void f()\n{\n" + "".join("    " + l + "\n" for l in lines) + "}\n"


# name, files, expected exit code, texts the output must hold
CASES = [
    ("a sleep between steps is named",
     {"tests/client/a.cpp": body("keys(\"Return\");", "std::this_thread::sleep_for(500ms);", "grab();")},
     1, ["tests/client/a.cpp:4: a fixed sleep"]),
    ("a sleep that polls, in a loop or a predicate, is not",
     {"tests/client/a.cpp": body("for (int i = 0; i < 9 && !done(); ++i)", "    std::this_thread::sleep_for(5ms);",
                                 "while (!done()) {", "    std::this_thread::sleep_for(5ms);", "}",
                                 "waitFor([&] {", "    std::this_thread::sleep_for(5ms);", "    return done();",
                                 "}, 10s);", "for (auto e = now(); now() < e;) {", "    look();",
                                 "    std::this_thread::sleep_for(100ms);", "}")}, 0, []),
    ("a sleep that says nothing more happens, on its line or just above",
     {"tests/client/a.cpp": body("// Nothing more happens: a key would have come.",
                                 "std::this_thread::sleep_for(1s);",
                                 "std::this_thread::sleep_for(1s);  // Not a wait: the proxy's rate")}, 0, []),
    ("a mark above code does not reach past it",
     {"tests/client/a.cpp": body("// Nothing more happens.", "click();", "std::this_thread::sleep_for(1s);")},
     1, ["tests/client/a.cpp:5: a fixed sleep"]),
    ("only the GUI tests' folder is read",
     {"tests/lang/a.cpp": body("std::this_thread::sleep_for(1s);")}, 0, []),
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

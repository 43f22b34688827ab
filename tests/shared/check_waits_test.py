#!/usr/bin/env python3
"""The check for blocking calls that do not say whether they park or poll,
against small trees: each case writes a few files and expects the exit code
and the lines the check prints."""

import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_waits.py")


def body(*lines):
    return "void f()\n{\n" + "".join("    " + l + "\n" for l in lines) + "}\n"


# name, files, expected exit code, texts the output must hold
CASES = [
    ("an unmarked wait of each kind is named",
     {"zqs/link/a.cpp": body("::poll(&p, 1, 100);", "usleep(1000);", "waitpid(pid, &s, 0);",
                             "getaddrinfo(h, nullptr, &hints, &r);", "done.wait_for(lock, slice);",
                             "fcntl(fd, F_OFD_SETLKW, &fl);", "SQLExecute(s);")},
     1, ["zqs/link/a.cpp:3: poll(...)", "zqs/link/a.cpp:4: usleep(...)", "zqs/link/a.cpp:5: waitpid(...)",
         "zqs/link/a.cpp:6: getaddrinfo(...)", "zqs/link/a.cpp:7: wait_for(...)", "zqs/link/a.cpp:8: fcntl(...)",
         "zqs/link/a.cpp:9: SQLExecute(...)"]),
    ("a mark on the line or in the comment just above",
     {"zqs/link/a.cpp": body("::poll(&p, 1, 100); // waits: parked", "// The peer may be slow.",
                             "// waits: polls (every slice)", "usleep(1000);")}, 0, []),
    ("a mark above code does not reach past it",
     {"zqs/link/a.cpp": body("// waits: parked", "int x = 1;", "usleep(1000);")}, 1, ["zqs/link/a.cpp:5: usleep"]),
    ("no wait: a look without time, members, declarations, text",
     {"zqs/link/a.cpp": "int connect(const std::string& password);\nint Database::connect(int x)\n{\n"
                        "    waitpid(pid, &s, WNOHANG);\n    link.poll(1);\n    c->connect(2);\n"
                        "    const char* t = \"sleep(1)\";\n    // usleep(5)\n    return poll();\n}\n"}, 0, []),
    ("a library bound to park needs no mark at its calls",
     {"zqs/services/bind.cpp": "ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLExecute, (SQLHSTMT s), (s), SQL_ERROR)\n",
      "zqs/services/use.cpp": body("SQLExecute(s);")}, 0, []),
    ("a blocking library function bound without parking is named at its binding",
     {"zqs/services/bind.cpp": "ZQ_LAZY_FUNCTION(g_curl, CURLcode, curl_easy_perform, (CURL* c), (c), CURLE_FAILED_INIT)\n"},
     1, ["zqs/services/bind.cpp:1: curl_easy_perform is bound without parking"]),
    ("the terminal's own folders are not the interpreter's",
     {"zqs/client/a.cpp": body("usleep(1000);"), "zqs/print/b.cpp": body("waitpid(pid, &s, 0);")}, 0, []),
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

#!/usr/bin/env python3
"""Finds the blocking calls of the interpreter's sources that do not say how
a signal gets past them.

Every wait of the interpreter's thread for something outside the process
either parks (zqs/shared/parkedwait.h: the signal watcher writes out in its
place) or returns to a poll (endIfAsked) at least every tenth of a second.
A call that can block (a socket or pipe wait, a sleep, a child's end, a
name lookup, a lock wait, a condition variable, a database driver call)
must carry a comment holding "waits:" on its line or in the comment lines
just above it, saying which of the two it does or why it is no such wait
(another thread's, a wait of no time, the terminal's only). Calls of a
library function bound with ZQ_LAZY_WAITING_FUNCTION park in the binding
and need no comment; a blocking library function bound otherwise needs one
at its binding.

Every source under zqs/ is read except the terminal's own folders. An
unmarked call is reported as

    path:line: name(...) blocks without a "waits:" comment

and the exit code is 1 when there is one.

Usage: check_waits.py [--root DIR]   (DIR defaults to the checkout)
"""

import argparse
import os
import re
import sys

# The terminal library's folders: no interpreter runs there.
TERMINAL_FOLDERS = {"termmodel", "windows", "controls", "print", "client", "pdflib"}
SOURCE_SUFFIXES = (".h", ".cpp")

SYSTEM_CALLS = (
    "poll ppoll select pselect epoll_wait accept accept4 connect recv recvfrom recvmsg "
    "waitpid waitid wait4 sleep usleep nanosleep clock_nanosleep sigsuspend sigwait sigwaitinfo "
    "sigtimedwait sem_wait sem_timedwait getaddrinfo gethostbyname getnameinfo flock lockf system "
    "popen pclose pthread_join sleep_for sleep_until").split()
LIBRARY_CALLS = re.compile(r"SQL[A-Z]\w*|curl_easy_perform|curl_multi_poll|curl_multi_wait")

# A free call: not a member (x.f, x->f) nor a qualified name (A::f), though
# ::f is. Arguments follow, except for pause().
CALL = re.compile(r"(?:(?<![\w.>:])|(?<![\w])::)(" + "|".join(SYSTEM_CALLS) + r"|" + LIBRARY_CALLS.pattern +
                  r")\s*\(\s*(?=[^)\s])|(?:(?<![\w.>:])|(?<![\w])::)(pause)\s*\(\s*\)")
# Waits of a condition variable or a function object named wait.
METHOD = re.compile(r"[.>](wait|wait_for|wait_until)\s*\(")
LOCK_WAIT = re.compile(r"\bF_(?:OFD_)?SETLKW\b")
# What stands before a declared or defined function's name: its type.
DECLARATION = re.compile(r"^\s*(?:(?:static|inline|virtual|extern|constexpr|const|unsigned|signed)\s+)*"
                         r"[A-Za-z_][\w:<>,*&]*(?:\s*[*&]+)?\s+[*&]?$")
BINDING = re.compile(r"\bZQ_LAZY_(WAITING_)?FUNCTION\s*\(\s*\w+\s*,[^,]+,\s*(\w+)")
MARK = "waits:"


def strip_code(text):
    """The text with comments, literals and preprocessor lines blanked out
    (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + (c if j - i >= 2 else ""))
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def marked(raw_lines, index):
    """Whether the line or the comment lines just above it say "waits:"."""
    if MARK in raw_lines[index]:
        return True
    i = index - 1
    while i >= 0 and raw_lines[i].strip().startswith("//"):
        if MARK in raw_lines[i]:
            return True
        i -= 1
    return False


def sources(root):
    base = os.path.join(root, "zqs")
    for folder in sorted(os.listdir(base)):
        if folder in TERMINAL_FOLDERS or not os.path.isdir(os.path.join(base, folder)):
            continue
        for directory, _, names in os.walk(os.path.join(base, folder)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(directory, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        yield os.path.relpath(path, root), f.read()


def blocking_calls(code_line):
    """The names of the blocking calls on a line of stripped code."""
    found = []
    for m in CALL.finditer(code_line):
        name = m.group(1) or m.group(2)
        if DECLARATION.match(code_line[:m.start()]) and not code_line[:m.start()].strip().startswith("return"):
            continue
        if name in ("waitpid", "waitid", "wait4") and "WNOHANG" in code_line:
            continue
        found.append(name)
    found += [m.group(1) for m in METHOD.finditer(code_line)]
    if LOCK_WAIT.search(code_line):
        found.append("fcntl")
    return found


def check(root):
    files = list(sources(root))
    parked = set()
    problems = []
    # Library functions that park in their binding; a blocking one bound
    # without parking must say why.
    for path, text in files:
        raw = text.split("\n")
        for number, line in enumerate(strip_code(text).split("\n")):
            m = BINDING.search(line)
            if not m:
                continue
            if m.group(1):
                parked.add(m.group(2))
            elif LIBRARY_CALLS.fullmatch(m.group(2)) and not marked(raw, number):
                problems.append(f"{path}:{number + 1}: {m.group(2)} is bound without parking and without a "
                                f'"{MARK}" comment')
    for path, text in files:
        raw = text.split("\n")
        for number, line in enumerate(strip_code(text).split("\n")):
            if BINDING.search(line):
                continue
            for name in blocking_calls(line):
                if name in parked or marked(raw, number):
                    continue
                problems.append(f'{path}:{number + 1}: {name}(...) blocks without a "{MARK}" comment')
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    problems = check(os.path.abspath(args.root))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} blocking call(s) of the interpreter do not say whether they park or poll "
              "(zqs/shared/parkedwait.h).", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

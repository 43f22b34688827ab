#!/usr/bin/env python3
"""Finds class, struct, union and enum types defined in more than one file
under one name: one program holding two definitions of one name breaks the
one-definition rule, and the linker then shares the inline and template code
of one (a std::vector<T>'s, for instance) between both, without a word.

Every C++ source file under zqs/, tools/, tests/, fuzz/ and bench/ is read. A
definition counts when it stands at namespace scope (zq, a namespace of the
tests, the global one); types in an unnamed namespace, inside a class or
inside a function are each file's own and are left alone. A header counts
once, however many files include it. A clash is reported as

    zq::Name: path:line, path:line

and the exit code is 1 when there is one.

Usage: check_odr.py [--root DIR]   (DIR defaults to the checkout)
"""

import argparse
import os
import re
import sys

FOLDERS = ("zqs", "tools", "tests", "fuzz", "bench")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")

NAMESPACE = re.compile(r"(?:^|\s)(?:inline\s+)?namespace(?:\s+([A-Za-z_][\w:]*))?\s*$")
LINKAGE = re.compile(r'(?:^|\s)extern\s+"C(?:\+\+)?"\s*$')
# The words before "{" of a type's definition: the key, attributes or an
# export macro, the name, "final", a base list or an enum's underlying type.
TYPE_HEAD = re.compile(
    r"(?:^|[\s>;])(?:class|struct|union|enum(?:\s+(?:class|struct))?)\s+"
    r"(?:(?:\[\[[^\]]*\]\]|alignas\s*\([^)]*\)|[A-Z][A-Z0-9_]+)\s+)*"
    r"([A-Za-z_]\w*)\s*(?:final\s*)?(?::(?!:)[^;{}()]*)?$")


def strip_code(text):
    """The text with comments, literals and preprocessor lines blanked out
    (line breaks kept, so offsets still give line numbers)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = False
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # A digit separator (1'000), no literal.
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def definitions(text):
    """(qualified name, line) of each type the text defines at namespace
    scope outside unnamed namespaces."""
    code = strip_code(text)
    found = []
    # Each open brace: ("ns", [names]) for a named namespace, ("anon",) for
    # an unnamed one, ("link",) for extern "C", ("other",) for the rest.
    stack = []
    head_start = 0
    for i, c in enumerate(code):
        if c in ";}":
            if c == "}" and stack:
                stack.pop()
            head_start = i + 1
        elif c == "{":
            head = " ".join(code[head_start:i].split())
            head_start = i + 1
            m = NAMESPACE.search(head)
            if m:
                stack.append(("ns", m.group(1).split("::")) if m.group(1) else ("anon",))
                continue
            if LINKAGE.search(head):
                stack.append(("link",))
                continue
            t = TYPE_HEAD.search(head)
            scopes = [s for s in stack if s[0] != "link"]
            if t and all(s[0] == "ns" for s in scopes):
                path = [part for s in scopes for part in s[1]]
                found.append(("::".join(path + [t.group(1)]), code.count("\n", 0, i) + 1))
            stack.append(("other",))
    return found


def source_files(root):
    for folder in FOLDERS:
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = sorted(d for d in dirnames if d != "corpus")
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(dirpath, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(parser.parse_args().root)
    places = {}
    for path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        rel = os.path.relpath(path, root)
        for name, line in definitions(text):
            places.setdefault(name, []).append((rel, line))
    clashes = 0
    for name in sorted(places):
        files = {rel for rel, _ in places[name]}
        if len(files) < 2:
            continue
        clashes += 1
        print("%s: %s" % (name, ", ".join("%s:%d" % p for p in places[name])))
    if clashes:
        print("%d type name(s) defined in more than one file" % clashes, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

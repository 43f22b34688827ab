#!/usr/bin/env python3
"""Checks that the folders under zqs/ include one another only as README.md's
layer table allows.

The table is the one definition of the order: a Markdown table under the
"Layers" heading whose rows read

    | `folder` | what it holds | `lower` `folders` it may include |

Backticked words in the last column are the folders the row's folder may
include besides itself; a backticked `<prefix` there names system headers the
folder must not include (`<wx/`: the toolkit). Every folder under zqs/ needs a
row, and so does every folder an include names.

Every `#include "zqs/..."` of every file under zqs/ is checked, and no file
there may include from tools/ (our programs beside the product). A breach is
reported as "path:line: message"; the exit code is 1 when there is one, 2
when the table cannot be read.

Usage: check_layers.py [--root DIR]   (DIR defaults to the checkout)
"""

import argparse
import os
import re
import sys

TABLE_HEADING = re.compile(r"^#+\s+Layers\s*$")
ROW = re.compile(r"^\|(.+)\|\s*$")
TICKED = re.compile(r"`([^`]+)`")
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"zqs/([^/"]+)/[^"]*"')
TOOLS_INCLUDE = re.compile(r'^\s*#\s*include\s*"tools/[^"]*"')
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc")


class Rule:
    def __init__(self, folder, allowed, banned):
        self.folder = folder
        self.allowed = allowed
        self.banned = banned


def read_table(readme):
    """Rules by folder from the layer table; raises ValueError when absent."""
    rules = {}
    in_section = False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if TABLE_HEADING.match(line):
                in_section = True
                continue
            if not in_section:
                continue
            if line.startswith("#"):
                break
            m = ROW.match(line.strip())
            if not m:
                if rules and not line.strip():
                    break
                continue
            cells = [c.strip() for c in m.group(1).split("|")]
            if len(cells) < 3:
                continue
            name = TICKED.fullmatch(cells[0])
            if not name:
                continue  # the header and the separator row
            folder = name.group(1)
            words = TICKED.findall(cells[-1])
            allowed = {w for w in words if not w.startswith("<")}
            banned = [w[1:] for w in words if w.startswith("<")]
            rules[folder] = Rule(folder, allowed, banned)
    if not rules:
        raise ValueError(f"{readme}: no layer table under a 'Layers' heading")
    for rule in rules.values():
        for other in rule.allowed:
            if other not in rules:
                raise ValueError(f"{readme}: `{rule.folder}` may include `{other}`, which has no row")
    return rules


def source_files(zqs):
    for folder in sorted(os.listdir(zqs)):
        path = os.path.join(zqs, folder)
        if not os.path.isdir(path):
            continue
        for dirpath, _, names in os.walk(path):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield folder, os.path.join(dirpath, name)


def check(root):
    """Breaches as "path:line: message" lines, in file order."""
    rules = read_table(os.path.join(root, "README.md"))
    zqs = os.path.join(root, "zqs")
    breaches = []
    unlisted = set()
    for folder, path in source_files(zqs):
        shown = os.path.relpath(path, root)
        rule = rules.get(folder)
        if rule is None:
            if folder not in unlisted:
                breaches.append(f"{shown}:1: folder `{folder}` has no row in README.md's layer table")
                unlisted.add(folder)
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = QUOTED_INCLUDE.match(line)
                if m:
                    target = m.group(1)
                    if target == folder or target in rule.allowed:
                        continue
                    if target not in rules:
                        why = f"`{target}` has no row in README.md's layer table"
                    else:
                        why = f"`{folder}` may not include `{target}`"
                    breaches.append(f"{shown}:{number}: {line.strip()}: {why}")
                    continue
                if TOOLS_INCLUDE.match(line):
                    breaches.append(f"{shown}:{number}: {line.strip()}: zqs/ may not include from tools/")
                    continue
                m = SYSTEM_INCLUDE.match(line)
                if m and any(m.group(1).startswith(prefix) for prefix in rule.banned):
                    breaches.append(f"{shown}:{number}: {line.strip()}: `{folder}` may not include <{m.group(1)}>")
    return breaches


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--root", default=default_root, help="tree holding README.md and zqs/")
    args = parser.parse_args()
    try:
        breaches = check(args.root)
    except (OSError, ValueError) as e:
        print(f"check_layers: {e}", file=sys.stderr)
        return 2
    for b in breaches:
        print(b)
    if breaches:
        print(f"check_layers: {len(breaches)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

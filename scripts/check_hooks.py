#!/usr/bin/env python3
"""Checks that the real programs fill every hook table the lower layers declare.

A lower layer that needs a higher one declares a hook table (a struct of
function pointers, or a single function-pointer slot with a set... function)
and the higher layer fills it at start-up. Every table registers itself with
the registry of zqs/shared/hookregistry.h, each slot either to be filled or
with the reason it may stay empty. This check

1. reads the headers of every folder of README.md's layer table below the
   top of its group for the tables they declare: each `struct <Name>Hooks`, and each `set<Name>(...)` whose
   one parameter is a function-pointer type or a struct of function pointers;
2. starts the real zqserver (from --bin) with the real terminal library beside
   it, on the display it is given, with ZQ_HOOK_REPORT naming a file: both
   programs append their registry to it once their start-up is done, and the
   first command SYSTEM ends the session; then zqcombined the same way (one
   registry for both groups, one report once its start-up is done);
3. fails on any slot reported EMPTY (no reason given), any table whose list
   leaves out slots of its type (UNLISTED), any declared table a program
   did not register, and any reason that only says the filling unit is not
   there (yet): a reason names the condition under which the slot stays
   empty, and "not built" stays true of nothing once the unit lands.

Usage: check_hooks.py --root DIR --bin DIR     (run under a display: xvfb-run)
       check_hooks.py --root DIR --report FILE (check a report already made)
Exit code 1 on a fault, 2 when the programs could not give a report.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import read_table  # noqa: E402

# The top of the interpreter's group, of the terminal's, and the program that
# joins them.
TOP_FOLDERS = {"server", "client", "combined"}

# Folders whose slots are not filled at start-up of either program.
NOT_AT_STARTUP = {
    # The PDF library is loaded when a print needs it; its message callback is
    # an argument of its own export (pdfInitLib), given by the print layer.
    "pdflib",
}

STRUCT_HOOKS = re.compile(r"^\s*struct\s+(\w+Hooks)\s*\{", re.M)
ALIAS = re.compile(r"^\s*(?:using\s+(\w+)\s*=[^;]*\(\s*\*\s*\)|typedef[^;]*\(\s*\*\s*(\w+)\s*\))", re.M)
STRUCT = re.compile(r"^\s*struct\s+(\w+)\s*\{(.*?)^\};", re.M | re.S)
SETTER = re.compile(r"^[\w:<>\s]*?\bset(\w+)\s*\(\s*(?:const\s+)?([\w:]+)\s*&?\s*\w*\s*\)\s*;", re.M)
INLINE_SETTER = re.compile(r"^[\w:<>\s]*?\bset(\w+)\s*\(\s*[\w:&*\s]+\(\s*\*\s*\w*\s*\)\s*\([^)]*\)\s*\)\s*;", re.M)
# Reasons that describe the tree at the time they were written instead of a
# condition of the running program.
STALE_REASON = re.compile(r"\bnot (?:yet )?(?:built|joined|wired|implemented|written)\b|\byet\b", re.I)
REPORT_LINE = re.compile(r"^(\S+) (\w+)(?:\.(\w+))? (installed|empty: .+|EMPTY|UNLISTED: .+)$")


def lower_folders(root):
    """The folders of README.md's layer table below the top of their group.
    The tops (and the program that joins the groups) fill the tables; seams
    they declare for their own tests default to the real thing."""
    rules = read_table(os.path.join(root, "README.md"))
    return sorted(f for f in rules if f not in TOP_FOLDERS and f not in NOT_AT_STARTUP)


def headers(root, folders):
    for folder in folders:
        path = os.path.join(root, "zqs", folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith(".h"):
                yield os.path.join("zqs", folder, name), open(os.path.join(path, name), encoding="utf-8").read()


def strip_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def declared_tables(root):
    """Table name -> the header that declares it."""
    texts = [(p, strip_comments(t)) for p, t in headers(root, lower_folders(root))]
    aliases = set()
    pointer_structs = set()
    for _, text in texts:
        for m in ALIAS.finditer(text):
            aliases.add(m.group(1) or m.group(2))
        for m in STRUCT.finditer(text):
            body = m.group(2)
            if "(*" in body.replace("( *", "(*"):
                pointer_structs.add(m.group(1))
    tables = {}
    for path, text in texts:
        for m in STRUCT_HOOKS.finditer(text):
            tables.setdefault(m.group(1), path)
        for m in SETTER.finditer(text):
            kind = m.group(2).split("::")[-1]
            if kind in aliases or kind in pointer_structs:
                tables.setdefault(kind, path)
        for m in INLINE_SETTER.finditer(text):
            tables.setdefault(m.group(1), path)
    return tables


# Each program the check starts, and the names its report must carry.
PROGRAMS = (("zqserver", ("zqserver", "zqclientdll")), ("zqcombined", ("zqcombined",)))


def run_programs(bin_dir, report, program="zqserver"):
    """Runs the program (zqserver with the terminal library beside it, or
    zqcombined) until SYSTEM ends it."""
    work = tempfile.mkdtemp(prefix="zqhooks-")
    try:
        env = dict(os.environ)
        env["ZQ_HOOK_REPORT"] = report
        env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        try:
            done = subprocess.run([os.path.join(bin_dir, program), "SYSTEM"], cwd=work, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")
        except subprocess.TimeoutExpired as e:
            return -1, f"{program} did not end within 300 seconds\n" + (e.stderr or b"").decode("utf-8", "replace")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_report(text, tables, expected=("zqserver", "zqclientdll")):
    """The faults of a report: lines that name a table each."""
    faults = []
    registered = set()
    programs = set()
    for line in text.splitlines():
        if not line.strip():
            continue
        m = REPORT_LINE.match(line)
        if not m:
            faults.append(f"unreadable report line: {line}")
            continue
        program, table, slot, state = m.groups()
        programs.add(program)
        registered.add(table)
        where = f"{table}.{slot}" if slot else table
        if state == "EMPTY":
            faults.append(f"{program}: {where} is empty and says no reason why")
        elif state.startswith("empty: ") and STALE_REASON.search(state):
            faults.append(f"{program}: {where} says \"{state[len('empty: '):]}\": a reason names the condition "
                          f"under which the slot stays empty, not work still to do")
        elif state.startswith("UNLISTED"):
            faults.append(f"{program}: {where} lists {state[len('UNLISTED: '):]}: a slot is missing from its "
                          f"ZQ_HOOK_TABLE list")
    for program in expected:
        if program not in programs:
            faults.append(f"{program} wrote no report")
    for table, path in sorted(tables.items()):
        if table not in registered:
            faults.append(f"{path}: {table} is declared but never registered (ZQ_HOOK_TABLE or ZQ_HOOK_SLOT "
                          f"beside its definition)")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--root", default=here)
    parser.add_argument("--bin", help="folder of zqserver and the terminal library")
    parser.add_argument("--report", help="a report already written (instead of --bin)")
    args = parser.parse_args()

    tables = declared_tables(args.root)
    if args.report:
        reports = [(open(args.report, encoding="utf-8").read(), ("zqserver", "zqclientdll"))]
    elif args.bin:
        reports = []
        for program, names in PROGRAMS:
            fd, report = tempfile.mkstemp(prefix="zqhooks-", suffix=".txt")
            os.close(fd)
            os.unlink(report)
            try:
                code, output = run_programs(args.bin, report, program)
                text = open(report, encoding="utf-8").read() if os.path.exists(report) else ""
            finally:
                if os.path.exists(report):
                    os.unlink(report)
            if not text:
                print(f"{program} (exit {code}) wrote no hook report:\n{output}")
                return 2
            reports.append((text, names))
    else:
        parser.error("--bin or --report is needed")

    failed = False
    for text, names in reports:
        faults = check_report(text, tables, names)
        for fault in faults:
            print(fault)
        if faults:
            failed = True
        else:
            slots = len([l for l in text.splitlines() if l.strip()])
            print(f"{' and '.join(names)}: {len(tables)} declared tables, {slots} slots reported: every slot is "
                  f"filled or says why not")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

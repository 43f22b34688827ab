#!/bin/bash
# Locked updates on a local disk, the path every shared file takes: a loop of
# 20,000 READ + REWRITE of one record (by its number, and by key), on a file
# opened SHR, run whole by zqserver with the scripted terminal of tests/lang,
# for each build folder given (this build and another, side by side). For
# each: instructions (callgrind) and system calls (strace -c) per update,
# the whole process less the same program doing one update.
#
#   bench/shared_update_icount.sh [build folder] [other build folder...]
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
command -v valgrind >/dev/null || { echo "valgrind is needed"; exit 1; }
command -v strace >/dev/null || { echo "strace is needed"; exit 1; }
[ $# -gt 0 ] || set -- "$ROOT/build"
export ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG=/dev/null
# The terminal library's name, from whichever build has the library.
LIBRARY_NAME=""
for build in "$@"; do
  found=$(ls "$build"/bin/zqclientdll*-gui.so 2>/dev/null | head -1)
  [ -n "$found" ] && LIBRARY_NAME=$(basename "$found") && break
done
[ -n "$LIBRARY_NAME" ] || LIBRARY_NAME=zqclientdll432r-Linux-Release-gui.so
UPDATES=20000

declare -A MAKE OPEN UPDATE
MAKE[relative]='10 OPEN #1: "NAME=u.dat,RECL=12,REPLACE", INTERNAL, OUTPUT, RELATIVE'
OPEN[relative]='10 OPEN #1: "NAME=u.dat,SHR", INTERNAL, OUTIN, RELATIVE'
UPDATE[relative]='30 READ #1, USING 90, REC=1: K$, X : REWRITE #1, USING 90, REC=1: K$, X+1'
MAKE[keyed]='10 OPEN #1: "NAME=u.dat,KFNAME=u.key,KPS=1,KLN=4,RECL=12,REPLACE", INTERNAL, OUTIN, KEYED'
OPEN[keyed]='10 OPEN #1: "NAME=u.dat,KFNAME=u.key,SHR", INTERNAL, OUTIN, KEYED'
UPDATE[keyed]='30 READ #1, USING 90, KEY="K001": K$, X : REWRITE #1, USING 90: K$, X+1'

printf '%-9s %-40s %16s %14s\n' file build 'instr/update' 'syscalls/update'
for kind in relative keyed; do
  for build in "$@"; do
    WORK="$(mktemp -d)"
    cp "$build/bin/zqserver" "$WORK/zqserver"
    cp "$build/tests/lang/zqscriptterm.so" "$WORK/$LIBRARY_NAME"
    printf 'LOGGING 0, session.log\n' >"$WORK/zqconfig.sys"
    printf 'on CHECK_VERSION_CALL reply int 1\non SESSIONID_CALL reply int 0 int 0 int 0\non CONFIGWAIT_CALL reply int 0\non KEYBOARD_CALL reply int 0\non LINPUT_CALL send ZQCLIENTCLOSE_CALL int 0\n' >"$WORK/script.txt"
    printf 'LOAD m SOURCE\nRUN\nLOAD u SOURCE\nRUN\nSYSTEM\n' >"$WORK/go.prc"
    printf '%s\n20 WRITE #1, USING 90: "K001", 0\n30 CLOSE #1:\n40 END\n90 FORM C 4, N 8\n' "${MAKE[$kind]}" >"$WORK/m.zqs"
    measure() { # updates -> "instructions syscalls"
      printf '%s\n20 FOR I = 1 TO %s\n%s\n40 NEXT I\n50 CLOSE #1:\n60 END\n90 FORM C 4, N 8\n' \
        "${OPEN[$kind]}" "$1" "${UPDATE[$kind]}" >"$WORK/u.zqs"
      (cd "$WORK" && valgrind --tool=callgrind --callgrind-out-file="$WORK/cg.out" ./zqserver "PROC go.prc" \
        </dev/null >/dev/null 2>&1)
      local instr calls
      instr=$(sed -n 's/^summary: //p' "$WORK/cg.out")
      (cd "$WORK" && strace -f -c -o "$WORK/calls.txt" ./zqserver "PROC go.prc" </dev/null >/dev/null 2>&1)
      calls=$(awk '$NF == "total" { print $(NF-2) }' "$WORK/calls.txt")
      echo "$instr $calls"
    }
    read -r i1 c1 < <(measure 1)
    read -r iN cN < <(measure "$UPDATES")
    awk -v k="$kind" -v b="$build" -v i1="$i1" -v iN="$iN" -v c1="$c1" -v cN="$cN" -v n="$UPDATES" \
      'BEGIN { printf "%-9s %-40s %16.0f %14.2f\n", k, b, (iN - i1) / (n - 1), (cN - c1) / (n - 1) }'
    rm -rf "$WORK"
  done
done

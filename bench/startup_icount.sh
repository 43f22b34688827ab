#!/bin/bash
# Instructions zqserver spends on a trivial program: start-up with the
# scripted terminal of tests/lang (headless), LOAD of a one-line program,
# RUN, END and out, counted whole under callgrind; beside it the part spent
# in the dynamic linker and the number of shared libraries loaded at start.
#
#   bench/startup_icount.sh [build folder]
set -u
command -v valgrind >/dev/null || { echo "valgrind is needed"; exit 1; }
source "$(dirname "$0")/headless_session.sh"
printf '10 END\n' >"$WORK/t.zqs"
printf 'LOAD t SOURCE\nRUN\nSYSTEM\n' >"$WORK/go.prc"
cd "$WORK" || exit 1
ZQ_SCRIPT_FILE=script.txt valgrind --tool=callgrind --callgrind-out-file=cg.out \
  ./zqserver "PROC go.prc" </dev/null >/dev/null 2>&1
total=$(sed -n 's/^summary: //p' cg.out)
[ -n "$total" ] || { echo "no count"; exit 1; }
linker=$(callgrind_annotate --inclusive=no cg.out 2>/dev/null |
  awk '/ld-linux/ { gsub(",", "", $1); s += $1 } END { print s + 0 }')
libs=$(ldd ./zqserver | grep -c '=>')
awk -v t="$total" -v l="$linker" -v n="$libs" \
  'BEGIN { printf "trivial program (start-up, LOAD, RUN, END): %.1f M instructions, %.1f M in the dynamic linker, %d shared libraries\n", t / 1e6, l / 1e6, n }'

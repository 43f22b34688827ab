#!/bin/bash
# Instructions zqserver spends on a trivial program: start-up with the
# scripted terminal of tests/lang (headless), LOAD of a one-line program,
# RUN, END and out, counted whole under callgrind; beside it the part spent
# in the dynamic linker and the number of shared libraries loaded at start.
#
#   bench/startup_icount.sh [build folder]
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-${BUILD_DIR:-$ROOT/build}}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
command -v valgrind >/dev/null || { echo "valgrind is needed"; exit 1; }
LIBRARY_NAME="$(basename "$(ls "$BUILD"/bin/zqclientdll*-gui.so)")"
cp "$BUILD/bin/zqserver" "$WORK/zqserver"
cp "$BUILD/tests/lang/zqscriptterm.so" "$WORK/$LIBRARY_NAME"
printf 'LOGGING 0, session.log\n' >"$WORK/zqconfig.sys"
cat >"$WORK/script.txt" <<'S'
on CHECK_VERSION_CALL reply int 1
on SESSIONID_CALL reply int 0 int 0 int 0
on CONFIGWAIT_CALL reply int 0
on KEYBOARD_CALL reply int 0
on LINPUT_CALL send ZQCLIENTCLOSE_CALL int 0
S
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

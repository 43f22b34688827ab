#!/bin/bash
# A report of N lines (200,000 unless set) written with PRINT USING to a
# DISPLAY file by zqserver (headless, the scripted terminal of tests/lang),
# beside Python 3 writing the same bytes to a buffered file. For each: the
# system calls that write (write, pwrite64; strace) and the instructions of
# the whole process (callgrind, start-up included), and whether both files
# are the same; and the CPU seconds (user + system, best of RUNS, 3 unless
# set) of each, which a busy machine makes loose.
#
#   bench/display_report.sh [build folder]
set -u
for tool in valgrind strace python3; do
  command -v $tool >/dev/null || { echo "$tool is needed"; exit 1; }
done
N="${N:-200000}"
source "$(dirname "$0")/headless_session.sh"
cat >"$WORK/r.zqs" <<EOF
10 OPEN #1: "NAME=rep.txt,REPLACE,RECL=80", DISPLAY, OUTPUT
20 FOR I = 1 TO $N
30 PRINT #1, USING 100: I, "customer", I * 3
40 NEXT I
50 CLOSE #1:
60 END
100 FORM N 8,X 2,C 20,N 12
EOF
printf 'LOAD r SOURCE\nRUN\nSYSTEM\n' >"$WORK/go.prc"
cat >"$WORK/r.py" <<EOF
with open("py.txt", "w", newline="") as f:
    for i in range(1, $N + 1):
        f.write("%8d  %-20s%12d\r\n" % (i, "customer", i * 3))
EOF
PY="$(python3 -c 'import sys; print(sys.executable)')" # the interpreter itself, not a wrapper
cd "$WORK" || exit 1
zq() { ZQ_SCRIPT_FILE=script.txt "$@" ./zqserver "PROC go.prc" </dev/null >/dev/null 2>&1; }
writes() { # strace summary file
  awk '$NF == "write" || $NF == "pwrite64" { s += $4 } END { print s + 0 }' "$1"
}
instructions() { # callgrind output file
  awk '/^summary:/ { printf "%.0f", $2 / 1e6 }' "$1"
}
zq strace -f -c -o zq.strace
zq valgrind --tool=callgrind --callgrind-out-file=zq.cg
cp rep.txt zq.txt
strace -f -c -o py.strace "$PY" r.py
valgrind --tool=callgrind --callgrind-out-file=py.cg "$PY" r.py >/dev/null 2>&1
# Best user + system seconds of a command over RUNS runs.
cpu() {
  local best=""
  for _ in $(seq "${RUNS:-3}"); do
    /usr/bin/time -f '%U %S' -o cpu.txt "$@" </dev/null >/dev/null 2>&1
    best=$(tail -1 cpu.txt | awk -v b="$best" '{ s = $1 + $2; if (b == "" || s < b) b = s; printf "%.2f", b }')
  done
  echo "$best"
}
zqcpu=$(cpu env ZQ_SCRIPT_FILE=script.txt ./zqserver "PROC go.prc")
pycpu=$(cpu "$PY" r.py)
same=no
cmp -s zq.txt py.txt && same=yes
printf '%-10s %10s %14s %10s\n' writer writes Minstr "CPU s"
printf '%-10s %10s %14s %10s\n' zqserver "$(writes zq.strace)" "$(instructions zq.cg)" "$zqcpu"
printf '%-10s %10s %14s %10s\n' python3 "$(writes py.strace)" "$(instructions py.cg)" "$pycpu"
echo "($N lines of $(($(wc -c <zq.txt) / N)) bytes; the same bytes: $same)"

#!/bin/bash
# Instruction counts of the workloads of bench/compare/workloads that use
# files (OPEN #: they run only in zqserver): each run whole by zqserver with
# the scripted terminal of tests/lang, and by Lua 5.4, Python 3 and yabasic,
# all under callgrind, one after the other in the same run. Each figure is
# the whole process less the same program with its loop counts (numbers of
# five digits or more) cut to 1, so start-up and set-up are taken off alike.
# Every run's result and report (report.txt) must agree.
#
#   bench/compare/icount_files.sh [build folder]
#
# ONLY=<regular expression> counts only the workloads whose names match it.
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
source "$ROOT/bench/headless_session.sh"
WORKLOADS="$ROOT/bench/compare/workloads"
for tool in valgrind lua5.4 yabasic; do
  command -v $tool >/dev/null || { echo "$tool is needed"; exit 1; }
done
PYTHON=/usr/bin/python3
printf 'LOAD w SOURCE\nRUN\nSYSTEM\n' >"$WORK/go.prc"
# The scripted terminal's answers (the peers ignore these).
export ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG=/dev/null

cut_loops() { sed -E 's/\b[0-9]{5,}\b/1/g' "$1"; }

# Instructions of one run of a command in $WORK; its result (the last line
# it printed or wrote to result.txt, and the report's checksum) goes into
# $WORK/result.<name>.
counted() { # name command...
  local name=$1
  shift
  rm -f "$WORK/report.txt" "$WORK/result.txt" "$WORK/cg.out"
  (cd "$WORK" && valgrind --tool=callgrind --callgrind-out-file="$WORK/cg.out" "$@" </dev/null >"$WORK/out.txt" 2>/dev/null)
  {
    if [ -f "$WORK/result.txt" ]; then tr -d '\r' <"$WORK/result.txt"; else tail -1 "$WORK/out.txt"; fi
    [ -f "$WORK/report.txt" ] && md5sum <"$WORK/report.txt" | cut -d' ' -f1
  } >"$WORK/result.$name"
  sed -n 's/^summary: //p' "$WORK/cg.out"
}

zq_program() { # workload source
  local expr
  expr=$(sed -n 's/^[0-9]* REM RESULT //p' "$1")
  {
    sed '/^800 END$/d' "$1"
    printf '801 OPEN #9: "NAME=result.txt,REPLACE,RECL=80", DISPLAY, OUTPUT\n'
    printf '803 PRINT #9: %s\n804 CLOSE #9:\n805 END\n' "$expr"
  } >"$WORK/w.zqs"
}

# Millions of instructions of a workload's loops in one language.
loops() { # name file run-command...
  local name=$1 file=$2 whole short
  shift 2
  if [ "$name" = veltrane ]; then
    cut_loops "$file" >"$WORK/cut.src"; zq_program "$WORK/cut.src"
    short=$(counted cut "$@")
    zq_program "$file"
    whole=$(counted "$name" "$@")
  else
    cut_loops "$file" >"$WORK/cut.${file##*.}"
    short=$(counted cut "$@" "$WORK/cut.${file##*.}")
    whole=$(counted "$name" "$@" "$file")
  fi
  [ -n "$whole" ] && [ -n "$short" ] || { echo -; return; }
  awk -v a="$whole" -v b="$short" 'BEGIN { printf "%.1f", (a - b) / 1e6 }'
}

ratio() { # a b
  if [ "$1" = - ] || [ "$2" = - ]; then echo -; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi
}

printf '%-18s %9s %9s %9s %9s %7s %7s %7s %5s\n' workload veltrane lua5.4 python3 yabasic vel/lua vel/py yab/vel same
for f in "$WORKLOADS"/*.zqs; do
  w=$(basename "$f" .zqs)
  [[ $w =~ ${ONLY:-.} ]] || continue
  grep -q ' OPEN #' "$f" || continue
  [ -f "$WORKLOADS/$w.lua" ] || continue # the record workload has its own peers (run.sh)
  v=$(loops veltrane "$f" ./zqserver "PROC go.prc")
  l=$(loops lua "$WORKLOADS/$w.lua" lua5.4)
  p=$(loops python "$WORKLOADS/$w.py" "$PYTHON")
  y=$(loops yabasic "$WORKLOADS/$w.yab" yabasic)
  same=yes
  for n in lua python yabasic; do cmp -s "$WORK/result.veltrane" "$WORK/result.$n" || same=NO; done
  printf '%-18s %9s %9s %9s %9s %7s %7s %7s %5s\n' "$w" "$v" "$l" "$p" "$y" "$(ratio "$v" "$l")" "$(ratio "$v" "$p")" \
    "$(ratio "$y" "$v")" "$same"
done
echo "(millions of instructions of each workload's loops: the whole process under callgrind less the same"
echo " program with its loop counts cut to 1)"

#!/bin/bash
# Instruction counts of the executor workloads (steadier than times on a
# busy machine): each workload of bench/compare/workloads run in-process by
# bench_exec under callgrind, only its timed part counted, its loop counts
# divided by DIVISOR (default 10), in millions of instructions.
#
#   bench/compare/icount.sh [build folder] [build folder to compare with]
#
# With a second build the table has its counts and the ratio beside them.
# ONLY=<regular expression> counts only the workloads whose names match it.
set -u
source "$(dirname "$0")/callgrind.sh"
BUILD="${1:-${BUILD_DIR:-$ROOT/build-bench}}"
OTHER="${2:-}"
DIVISOR="${DIVISOR:-10}"
WORKLOADS="$ROOT/bench/compare/workloads"

# Millions of instructions of the timed part of workload w by bench_exec
# of build b.
timed() { # build workload
  local n
  n=$(workload_instructions "$1/bin/bench_exec" "$2" "$WORK/cg.out")
  [ -z "$n" ] && { echo -; return; }
  awk "BEGIN{printf \"%.1f\", $n / 1e6}"
}

printf "%-22s %10s" workload "Minstr"
[ -n "$OTHER" ] && printf " %10s %8s" other ratio
echo
for w in $(in_process_workloads "$WORKLOADS"); do
  [[ $w =~ ${ONLY:-.} ]] || continue
  a=$(timed "$BUILD" "$w")
  printf "%-22s %10s" "$w" "$a"
  if [ -n "$OTHER" ]; then
    b=$(timed "$OTHER" "$w")
    r=-
    [ "$a" != - ] && [ "$b" != - ] && r=$(awk "BEGIN{printf \"%.2f\", $a / $b}")
    printf " %10s %8s" "$b" "$r"
  fi
  echo
done
echo "(millions of instructions of the timed part, loop counts divided by $DIVISOR)"

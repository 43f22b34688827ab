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
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-${BUILD_DIR:-$ROOT/build-bench}}"
OTHER="${2:-}"
DIVISOR="${DIVISOR:-10}"
WORKLOADS="$ROOT/bench/compare/workloads"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
command -v valgrind >/dev/null || { echo "valgrind is needed"; exit 1; }

# Millions of instructions of the timed part of workload w by bench_exec
# of build b.
timed() { # build workload
  local out="$WORK/cg.out"
  rm -f "$out"
  ZQ_BENCH_DIVISOR=$DIVISOR ZQ_BENCH_PROGRAMS="$WORKLOADS" valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file="$out" "$1/bin/bench_exec" --benchmark_filter="^BM_$2/" >/dev/null 2>&1
  local n
  n=$(sed -n 's/^summary: //p' "$out" 2>/dev/null)
  [ -z "$n" ] && { echo -; return; }
  awk "BEGIN{printf \"%.1f\", $n / 1e6}"
}

printf "%-22s %10s" workload "Minstr"
[ -n "$OTHER" ] && printf " %10s %8s" other ratio
echo
for f in "$WORKLOADS"/*.zqs; do
  w=$(basename "$f" .zqs)
  [[ $w =~ ${ONLY:-.} ]] || continue
  grep -q ' OPEN #' "$f" && continue # channels run only in zqserver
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

#!/bin/bash
# Guard against slow-downs of the executor: every workload of
# bench/compare/workloads that bench_exec runs in-process is counted under
# callgrind (only its timed part, loop counts divided by DIVISOR) and
# compared with the count recorded in bench/compare/icounts.txt. A count more
# than LIMIT percent (10 unless set) above its record fails; no clock is
# read, so a busy machine changes nothing.
#
#   bench/compare/icount_guard.sh <bench_exec> [counts file]
#   UPDATE=1 bench/compare/icount_guard.sh <bench_exec>   # rewrites the file
#
# A workload without a recorded count is reported and passes until the
# counts are updated.
set -u
source "$(dirname "$0")/callgrind.sh"
EXE="${1:?bench_exec path}"
COUNTS="${2:-$ROOT/bench/compare/icounts.txt}"
WORKLOADS="${WORKLOADS:-$ROOT/bench/compare/workloads}"
LIMIT="${LIMIT:-10}"
JOBS="${GUARD_JOBS:-2}"
DIVISOR=$(sed -n 's/^DIVISOR \([0-9][0-9]*\)$/\1/p' "$COUNTS" 2>/dev/null)
DIVISOR="${DIVISOR:-1000}"

# Instructions of the timed part of one workload, into $WORK/<name>.n.
count() { # workload
  workload_instructions "$EXE" "$1" "$WORK/$1.cg" >"$WORK/$1.n"
}
export -f count workload_instructions
export WORK EXE DIVISOR WORKLOADS

mapfile -t names < <(in_process_workloads "$WORKLOADS")
printf '%s\n' "${names[@]}" | xargs -P "$JOBS" -I{} bash -c 'count {}'

if [ "${UPDATE:-0}" = 1 ]; then
  {
    echo "# Instructions of each executor workload's timed part (bench_exec under"
    echo "# callgrind, loop counts divided by DIVISOR), checked by the CTest test"
    echo "# exec_icount_guard: a count more than 10% above its line here fails."
    echo "# After a change that moves them on purpose, rewrite this file in the same"
    echo "# commit and give the reason in its message:"
    echo "#   UPDATE=1 bench/compare/icount_guard.sh build/bin/bench_exec"
    echo "DIVISOR $DIVISOR"
    for w in "${names[@]}"; do
      n=$(cat "$WORK/$w.n")
      [ -n "$n" ] || { echo "no count for $w" >&2; exit 1; }
      echo "$w $n"
    done
  } >"$WORK/new"
  mv "$WORK/new" "$COUNTS"
  echo "rewrote $COUNTS"
  exit 0
fi

status=0
printf '%-22s %12s %12s %7s\n' workload recorded now ratio
for w in "${names[@]}"; do
  n=$(cat "$WORK/$w.n")
  rec=$(awk -v w="$w" '$1 == w { print $2 }' "$COUNTS")
  if [ -z "$n" ]; then
    echo "$w: no count (bench_exec failed under valgrind)"
    status=1
    continue
  fi
  if [ -z "$rec" ]; then
    printf '%-22s %12s %12s %7s  (not recorded: UPDATE=1 to record)\n' "$w" - "$n" -
    continue
  fi
  ratio=$(awk -v a="$n" -v b="$rec" 'BEGIN { printf "%.3f", a / b }')
  verdict=""
  if awk -v a="$n" -v b="$rec" -v l="$LIMIT" 'BEGIN { exit !(a > b * (1 + l / 100)) }'; then
    verdict="  more than $LIMIT% over the record"
    status=1
  fi
  printf '%-22s %12s %12s %7s%s\n' "$w" "$rec" "$n" "$ratio" "$verdict"
done
exit $status

# Sourced by the instruction-count scripts of bench/compare: the checkout's
# root, a scratch folder removed on exit, valgrind, the workloads bench_exec
# runs in-process, and the count of one workload's timed part.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
command -v valgrind >/dev/null || { echo "valgrind is needed (scripts/deps.sh)"; exit 1; }

# Names of the workloads of folder $1, which bench_exec runs (those with
# channels on a scratch folder).
in_process_workloads() { # folder
  local f
  for f in "$1"/*.zqs; do
    basename "$f" .zqs
  done
}

# Instructions of the timed part of a workload run by bench_exec under
# callgrind (loop counts divided by DIVISOR, programs from WORKLOADS); nothing
# when the run gave no count. callgrind's output goes to the file named.
workload_instructions() { # bench_exec workload output-file
  rm -f "$3"
  ZQ_BENCH_DIVISOR=$DIVISOR ZQ_BENCH_PROGRAMS="$WORKLOADS" valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file="$3" "$1" --benchmark_filter="^BM_$2/" >/dev/null 2>&1
  sed -n 's/^summary: //p' "$3" 2>/dev/null
}

#!/usr/bin/env bash
# bench_clientserver's round trips by where the interpreter and the terminal
# run: both on one processor, each on its own, or where the scheduler puts
# them. On a virtual machine these differ more than any change to the link.
#
#   bench/clientserver_placement.sh [sittings] [round trips] [busy processes]
#
# Each sitting runs the three placements in turn and prints one line each
# with the load average. With busy processes, that many endless loops run in
# sessions of their own for the whole run (the machine "under load"). The
# processors are ZQ_PLACE_CPUS (default "2 5"): "same" pins everything to
# the first, "apart" then moves the terminal (zqclient) to the second.
# BUILD_DIR names the build to time (default build).
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
sittings="${1:-3}"
trips="${2:-20000}"
busy="${3:-0}"
read -r first second <<<"${ZQ_PLACE_CPUS:-2 5}"
bench="$here/${BUILD_DIR:-build}/bin/bench_clientserver"
hogs=()

stop_hogs() {
  for p in "${hogs[@]}"; do kill -- "-$p" 2>/dev/null; done
}
trap stop_hogs EXIT

for ((i = 0; i < busy; ++i)); do
  setsid sh -c 'while :; do :; done' &
  hogs+=("$!")
done

# The processes below pid, children first.
descendants() {
  local kid
  for kid in $(pgrep -P "$1"); do
    echo "$kid"
    descendants "$kid"
  done
}

# Moves every terminal process of the bench below pid to the second
# processor as soon as it runs, until the bench ends.
move_terminal() {
  local pid=$1 p moved=" "
  while kill -0 "$pid" 2>/dev/null; do
    for p in $(descendants "$pid"); do
      if [[ "$moved" != *" $p "* && "$(cat "/proc/$p/comm" 2>/dev/null)" = zqclient ]] &&
        taskset -a -p -c "$second" "$p" >/dev/null 2>&1; then
        moved+="$p "
      fi
    done
    sleep 0.05
  done
}

run() {
  local place=$1 out pid
  out=$(mktemp)
  case "$place" in
  free) "$here/scripts/xvfb-test.sh" "$bench" "$trips" 20000 >"$out" 2>&1 & pid=$! ;;
  same) taskset -c "$first" "$here/scripts/xvfb-test.sh" "$bench" "$trips" 20000 >"$out" 2>&1 & pid=$! ;;
  apart)
    taskset -c "$first" "$here/scripts/xvfb-test.sh" "$bench" "$trips" 20000 >"$out" 2>&1 &
    pid=$!
    move_terminal "$pid"
    ;;
  esac
  wait "$pid"
  printf '%-6s %s  load %s\n' "$place" \
    "$(awk '/over TLS/ {print "tls " $(NF-1)} /in process/ {print "in-process " $(NF-1)}' "$out" | paste -sd' ')" \
    "$(cut -d' ' -f1 /proc/loadavg)"
  rm -f "$out"
}

for ((s = 1; s <= sittings; ++s)); do
  for place in free same apart; do
    run "$place"
  done
done

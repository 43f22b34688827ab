#!/bin/bash
# Console loops in zqcombined beside zqserver with the terminal library, on
# a virtual display: the path users run. Each workload is typed into no
# window: a procedure given on the command line loads it, runs it and ends
# the session; the program times its loop with TIMER. Workloads:
#   ConsoleLines  5,000 PRINT lines on the console (each a request to the terminal)
#   WindowOpenClose  500 windows opened, written and closed (requests with replies)
#   DoLoop        the executor's DO loop of bench/compare (polls between lines)
# One command: bench/combined/run.sh   (RUNS=<n> rounds, default 5)
set -u
RUNS="${RUNS:-5}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
WORK="$(mktemp -d)"
XVFB_PID=
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# A build folder that exists keeps its own configuration (BUILD_DIR=build).
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
fi
ninja -C "$BUILD" -j"${JOBS:-3}" zqserver zqclientdll zqcombined >/dev/null || exit 1
LIBRARY_NAME="$(basename "$(ls "$BUILD"/bin/zqclientdll*-gui.so)")"

mkdir -p "$WORK/server" "$WORK/combined"
cp "$BUILD/bin/zqserver" "$BUILD/bin/$LIBRARY_NAME" "$WORK/server/"
cp "$BUILD/bin/zqcombined" "$WORK/combined/"
for way in server combined; do
  printf 'LOGGING 0, session.log\n' >"$WORK/$way/zqconfig.sys"
done

cat >"$WORK/ConsoleLines.zqs" <<'W'
100 FOR I = 1 TO 5000
110 PRINT "LINE "; I; " OF THE CONSOLE LOOP"
120 NEXT I
800 END
W
cat >"$WORK/WindowOpenClose.zqs" <<'W'
100 FOR I = 1 TO 500
110 OPEN #5: "SROW=5,SCOL=5,ROWS=4,COLS=30,BORDER=S", DISPLAY, OUTIN
120 PRINT #5: "WINDOW "; I
130 CLOSE #5:
140 NEXT I
800 END
W
cp "$ROOT/bench/compare/workloads/DoLoop.zqs" "$WORK/DoLoop.zqs"

source "$ROOT/bench/virtual_display.sh"

# One run: prints the milliseconds of the program's loop, or "-".
once() { # way workload
  local dir="$WORK/$1" program=zqserver t
  [ "$1" = combined ] && program=zqcombined
  {
    sed 's/^800 END$/800 T1 = TIMER/' "$WORK/$2.zqs"
    printf '99 T0 = TIMER\n801 OPEN #9: "NAME=elapsed.txt,REPLACE,RECL=80", DISPLAY, OUTPUT\n'
    printf '802 PRINT #9: STR$((T1 - T0) * 1000)\n804 CLOSE #9:\n805 END\n'
  } >"$dir/w.zqs"
  printf 'LOAD w SOURCE\nRUN\nSYSTEM\n' >"$dir/go.prc"
  rm -f "$dir/elapsed.txt"
  (cd "$dir" && DISPLAY=":$DISPLAY_NUMBER" timeout 600 "./$program" "PROC go.prc" </dev/null >/dev/null 2>&1) &
  local pid=$!
  answer_startup_window "$pid"
  wait "$pid"
  t=$(head -1 "$dir/elapsed.txt" 2>/dev/null | tr -d ' \r\n')
  [ -n "$t" ] && printf '%.0f' "$t" || echo -
}

best_of() { # a b
  if [ "$1" = - ]; then echo "$2"
  elif [ "$2" = - ]; then echo "$1"
  else awk "BEGIN{print ($1 < $2) ? \"$1\" : \"$2\"}"; fi
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %10s %10s %16s\n' workload zqserver zqcombined combined/server
for w in ConsoleLines WindowOpenClose DoLoop; do
  s=- c=-
  # Rounds interleave the two programs so the machine's other work falls on both.
  for _ in $(seq "$RUNS"); do
    s=$(best_of "$s" "$(once server "$w")")
    c=$(best_of "$c" "$(once combined "$w")")
  done
  r=-
  [ "$s" != - ] && [ "$c" != - ] && [ "$s" -gt 0 ] && r=$(awk "BEGIN{printf \"%.2f\", $c/$s}")
  printf '%-18s %10s %10s %16s\n' "$w" "$s" "$c" "$r"
done
echo "(ms of the program's loop, best of $RUNS interleaved rounds, on a virtual display)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

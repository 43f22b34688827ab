#!/bin/bash
# Runs the executor workloads of bench/compare/workloads three ways -
# in-process (bench_exec), through zqserver with the terminal library on a
# virtual display (the path users run) and through zqserver with the
# scripted terminal (headless) - beside Lua 5.4, Python 3 and yabasic, and
# the record I/O workload beside Python's struct and SQLite; prints the
# times, the ratios and the start-up time. One command: bench/compare/run.sh
set -u
# Each time is the best of RUNS runs (default 3), every run a process of its
# own: the machine's other work only ever adds time.
RUNS="${RUNS:-3}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
WORKLOADS="$ROOT/bench/compare/workloads"
WORK="$(mktemp -d)"
XVFB_PID=
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The peers and the virtual display, from Debian packages.
need=()
command -v lua5.4 >/dev/null || need+=(lua5.4)
command -v yabasic >/dev/null || need+=(yabasic)
[ -x /usr/bin/python3 ] || need+=(python3)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  ($SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}") \
    >/dev/null 2>&1 || echo "could not install ${need[*]}"
fi
# Debian's own interpreter, not whatever a version manager puts first.
PYTHON=/usr/bin/python3

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
ninja -C "$BUILD" -j"${JOBS:-3}" bench_exec zqserver zqclientdll zqscriptterm >/dev/null || exit 1
LIBRARY_NAME="$(basename "$(ls "$BUILD"/bin/zqclientdll*-gui.so)")"

# Session folders: zqserver beside a terminal library.
session() { # folder library
  mkdir -p "$1"
  cp "$BUILD/bin/zqserver" "$1/"
  cp "$2" "$1/$LIBRARY_NAME"
  printf 'LOGGING 0, session.log\n' >"$1/zqconfig.sys"
}
session "$WORK/gui" "$BUILD/bin/$LIBRARY_NAME"
session "$WORK/headless" "$BUILD/tests/lang/zqscriptterm.so"
cat >"$WORK/headless/script.txt" <<'S'
on CHECK_VERSION_CALL reply int 1
on SESSIONID_CALL reply int 0 int 0 int 0
on CONFIGWAIT_CALL reply int 0
on KEYBOARD_CALL reply int 0
on LINPUT_CALL send ZQCLIENTCLOSE_CALL int 0
S

# The user's path needs a display: a virtual one of our own, on a display
# number the server chooses itself (-displayfd) once it accepts connections.
mkfifo "$WORK/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/displayfd" >/dev/null 2>&1 &
XVFB_PID=$!
read -r DISPLAY_NUMBER <"$WORK/displayfd"
[ -n "$DISPLAY_NUMBER" ] || { echo "Xvfb did not start" >&2; exit 1; }

# The start-up window waits for its OK button, as it does for a user: the
# smaller of the windows titled "Veltrane!", clicked where the button is.
answer_startup_window() { # pid of the session
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for _ in $(seq 400); do
    # A session that ended before its window showed has nothing to answer.
    kill -0 "$1" 2>/dev/null || return 1
    for id in $(DISPLAY=":$DISPLAY_NUMBER" xdotool search --onlyvisible --name '^Veltrane!$' 2>/dev/null); do
      eval "$(DISPLAY=":$DISPLAY_NUMBER" xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
      if [ "${WIDTH:-0}" -gt 0 ] && { [ "$WIDTH" -lt 600 ] || [ "$HEIGHT" -lt 400 ]; }; then
        sleep 0.2
        DISPLAY=":$DISPLAY_NUMBER" xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 24)) click 1
        return 0
      fi
    done
    sleep 0.05
  done
  return 1
}

# Runs a command in a session folder: headless or on the display.
in_session() { # way command...
  local way=$1
  shift
  if [ "$way" = headless ]; then
    (cd "$WORK/headless" && ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG=/dev/null timeout 600 "$@" </dev/null >/dev/null 2>&1)
  else
    (cd "$WORK/gui" && DISPLAY=":$DISPLAY_NUMBER" timeout 600 "$@" </dev/null >/dev/null 2>&1) &
    local pid=$!
    answer_startup_window "$pid"
    wait "$pid"
  fi
}

# A workload through zqserver: loaded from source by the start-up command
# (a procedure file), run, and the session ended; the program times its
# part from line 100 to line 800 with TIMER and writes the milliseconds.
zq_time() { # way workload
  local dir="$WORK/$1" best= t
  {
    sed 's/^800 END$/800 T1 = TIMER/' "$WORKLOADS/$2.zqs"
    printf '99 T0 = TIMER\n801 OPEN #9: "NAME=elapsed.txt,REPLACE,RECL=80", DISPLAY, OUTPUT\n'
    printf '802 PRINT #9: STR$((T1 - T0) * 1000)\n803 CLOSE #9:\n804 END\n'
  } >"$dir/w.zqs"
  printf 'LOAD w SOURCE\nRUN\nSYSTEM\n' >"$dir/go.prc"
  for _ in $(seq "$RUNS"); do
    rm -f "$dir/elapsed.txt"
    in_session "$1" ./zqserver "PROC go.prc"
    t=$(tr -d ' \r\n' <"$dir/elapsed.txt" 2>/dev/null)
    [ -z "$t" ] && continue
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  [ -n "$best" ] && printf '%.0f' "$best" || echo -
}

# Wall time of a command, best of RUNS, in ms (run in the work folder).
wall() {
  local s e t best=
  for _ in $(seq "$RUNS"); do
    s=$(date +%s%N)
    (cd "$WORK" && "$@" >/dev/null 2>&1)
    e=$(date +%s%N)
    t=$(((e - s) / 1000000))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

# In-process: bench_exec runs every workload, each in a process of its own.
declare -A INPROC
for _ in $(seq "$RUNS"); do
  while IFS=, read -r name _ _ real _; do
    name="${name//\"/}"; name="${name%%/*}"; name="${name#BM_}"
    [ -z "$real" ] && continue
    if [ -z "${INPROC[$name]:-}" ] || awk "BEGIN{exit !($real < ${INPROC[$name]})}"; then INPROC[$name]="$real"; fi
  done < <("$BUILD/bin/bench_exec" --benchmark_format=csv 2>/dev/null | grep '^"BM_')
done

ratio() { # a b
  if [ "$1" = - ] || [ "$2" = - ] || [ "$2" -le 0 ] 2>/dev/null; then echo -; else awk "BEGIN{printf \"%.2f\", $1/$2}"; fi
}

printf "%-22s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n" workload in-proc gui headless lua5.4 python3 yabasic \
  gui/lua yab/gui gui/inpr hdl/inpr
for f in "$WORKLOADS"/*.zqs; do
  w=$(basename "$f" .zqs)
  [ "$w" = RecordIO ] && continue
  inproc="${INPROC[$w]:-}"; inproc="${inproc%%.*}"; [ -z "$inproc" ] && inproc=-
  gui=$(zq_time gui "$w")
  headless=$(zq_time headless "$w")
  l=-; p=-; y=-
  [ -f "$WORKLOADS/$w.lua" ] && l=$(wall lua5.4 "$WORKLOADS/$w.lua")
  [ -f "$WORKLOADS/$w.py" ] && p=$(wall "$PYTHON" "$WORKLOADS/$w.py")
  [ -f "$WORKLOADS/$w.yab" ] && y=$(wall yabasic "$WORKLOADS/$w.yab")
  printf "%-22s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n" "$w" "$inproc" "$gui" "$headless" "$l" "$p" "$y" \
    "$(ratio "$gui" "$l")" "$(ratio "$y" "$gui")" "$(ratio "$gui" "$inproc")" "$(ratio "$headless" "$inproc")"
done
echo "(ms, best of $RUNS; Veltrane times its part from line 100 with TIMER, the others run whole, start-up included)"

# Record I/O: FORM records written and read back, beside Python's struct on
# a buffered file and SQLite inserting in one transaction and selecting.
echo
printf "%-22s %8s %8s %8s %8s %8s %10s %10s\n" workload in-proc gui headless struct sqlite gui/struct gui/sqlite
rgui=$(zq_time gui RecordIO)
rhdl=$(zq_time headless RecordIO)
rin="${INPROC[RecordIO]:-}"; rin="${rin%%.*}"; [ -z "$rin" ] && rin=-
rpy=$(wall "$PYTHON" "$WORKLOADS/RecordIO.py")
rsql=$(wall "$PYTHON" "$WORKLOADS/RecordIO.sql.py")
printf "%-22s %8s %8s %8s %8s %8s %10s %10s\n" RecordIO "$rin" "$rgui" "$rhdl" "$rpy" "$rsql" \
  "$(ratio "$rgui" "$rpy")" "$(ratio "$rgui" "$rsql")"

# Start-up without the GUI: zqserver to its first READY prompt, and straight
# out again (SYSTEM as the start-up command).
echo
printf 'start-up to READY and out, headless: %s ms\n' \
  "$(wall bash -c "cd '$WORK/headless' && ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG=/dev/null ./zqserver SYSTEM")"

#!/bin/bash
# Runs the executor workloads of bench/compare/workloads four ways -
# in-process (bench_exec), through zqserver with the terminal library on a
# virtual display (the path users run) and through zqserver with the
# scripted terminal (headless), and on the display polling the terminal
# rarely (rare) - beside Lua 5.4, Python 3 and yabasic, and
# the record I/O workload beside Python's struct and SQLite; checks that
# every run gives the workload's result, prints the times, the ratios, the
# load average and the start-up time. One command: bench/compare/run.sh
#
# BEFORE_BUILD=<build folder of another checkout> also runs that build's
# zqserver and terminal library on the display, in the same rounds, for a
# before/after column. ONLY=<regular expression> runs only the workloads
# whose names match it.
set -u
# Each time is the best of RUNS rounds (default 3); a round runs every way
# once, one after the other, each run a process of its own, so that the
# machine's other work falls on all of them alike and only ever adds time.
RUNS="${RUNS:-3}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
BEFORE="${BEFORE_BUILD:-}"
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
session() { # folder zqserver library
  mkdir -p "$1"
  cp "$2" "$1/zqserver"
  cp "$3" "$1/$LIBRARY_NAME"
  printf 'LOGGING 0, session.log\n' >"$1/zqconfig.sys"
}
session "$WORK/gui" "$BUILD/bin/zqserver" "$BUILD/bin/$LIBRARY_NAME"
session "$WORK/headless" "$BUILD/bin/zqserver" "$BUILD/tests/lang/zqscriptterm.so"
# The console polling the terminal rarely (every million lines): what the
# console's own polls cost shows against it.
session "$WORK/rare" "$BUILD/bin/zqserver" "$BUILD/bin/$LIBRARY_NAME"
printf 'BREAK 1000000\n' >>"$WORK/rare/zqconfig.sys"
if [ -n "$BEFORE" ]; then
  session "$WORK/before" "$BEFORE/bin/zqserver" "$(ls "$BEFORE"/bin/zqclientdll*-gui.so)"
fi
cat >"$WORK/headless/script.txt" <<'S'
on CHECK_VERSION_CALL reply int 1
on SESSIONID_CALL reply int 0 int 0 int 0
on CONFIGWAIT_CALL reply int 0
on KEYBOARD_CALL reply int 0
on LINPUT_CALL send ZQCLIENTCLOSE_CALL int 0
S

# The user's path needs a display: a virtual one of our own.
source "$ROOT/bench/virtual_display.sh"

# Runs a command in a session folder: headless or on the display.
in_session() { # way command...
  local way=$1
  shift
  if [ "$way" = headless ]; then
    (cd "$WORK/headless" && ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG=/dev/null timeout 600 "$@" </dev/null >/dev/null 2>&1)
  else
    (cd "$WORK/$way" && DISPLAY=":$DISPLAY_NUMBER" timeout 600 "$@" </dev/null >/dev/null 2>&1) &
    local pid=$!
    answer_startup_window "$pid"
    wait "$pid"
  fi
}

# The smaller of two times, "-" standing for none.
best_of() { # a b
  if [ "$1" = - ] || [ -z "$1" ]; then echo "${2:--}"
  elif [ "$2" = - ] || [ -z "$2" ]; then echo "$1"
  else awk "BEGIN{print ($1 < $2) ? \"$1\" : \"$2\"}"; fi
}

# A workload that writes a report writes it to report.txt in the folder it
# runs in: its checksum is part of the result, so every run's report must be
# the same bytes.
report_sum() { # folder
  [ -f "$1/report.txt" ] && md5sum <"$1/report.txt" | cut -d' ' -f1
}

# One run of a workload through zqserver: loaded from source by the
# start-up command (a procedure file), run, and the session ended; the
# program times its part from line 100 to line 800 with TIMER and writes
# the milliseconds, then the value its "REM RESULT expression" line names,
# which goes into $WORK/result.<way>. Prints the milliseconds or "-".
zq_once() { # way workload
  local dir="$WORK/$1" t expr
  expr=$(sed -n 's/^[0-9]* REM RESULT //p' "$WORKLOADS/$2.zqs")
  {
    sed 's/^800 END$/800 T1 = TIMER/' "$WORKLOADS/$2.zqs"
    printf '99 T0 = TIMER\n801 OPEN #9: "NAME=elapsed.txt,REPLACE,RECL=80", DISPLAY, OUTPUT\n'
    printf '802 PRINT #9: STR$((T1 - T0) * 1000)\n'
    [ -n "$expr" ] && printf '803 PRINT #9: %s\n' "$expr"
    printf '804 CLOSE #9:\n805 END\n'
  } >"$dir/w.zqs"
  printf 'LOAD w SOURCE\nRUN\nSYSTEM\n' >"$dir/go.prc"
  rm -f "$dir/elapsed.txt" "$dir/report.txt"
  in_session "$1" ./zqserver "PROC go.prc"
  t=$(head -1 "$dir/elapsed.txt" 2>/dev/null | tr -d ' \r\n')
  { sed -n 2p "$dir/elapsed.txt" 2>/dev/null | tr -d '\r'; report_sum "$dir"; } >"$WORK/result.$1"
  [ -n "$t" ] && printf '%.0f' "$t" || echo -
}

# Wall time of one run of a command in ms (run in the work folder); the
# last line it printed goes into $WORK/result.<name>.
wall_once() { # name command...
  local name=$1 s e
  shift
  rm -f "$WORK/report.txt"
  s=$(date +%s%N)
  (cd "$WORK" && "$@" >"$WORK/peer.out" 2>/dev/null)
  e=$(date +%s%N)
  { tail -1 "$WORK/peer.out"; report_sum "$WORK"; } >"$WORK/result.$name"
  echo $(((e - s) / 1000000))
}

# Whether every run of workload w gave the same result: "yes", "NO", or
# "-" for a workload without a RESULT line.
same_results() { # workload result-names...
  local w=$1 first= r name
  shift
  grep -q '^[0-9]* REM RESULT ' "$WORKLOADS/$w.zqs" || { echo -; return; }
  for name in "$@"; do
    r=$(cat "$WORK/result.$name" 2>/dev/null)
    [ -z "$first" ] && first="${r:-missing}"
    [ "$r" = "$first" ] || { echo NO; return; }
  done
  echo yes
}

ratio() { # a b
  if [ "$1" = - ] || [ "$2" = - ] || [ "$2" -le 0 ] 2>/dev/null; then echo -; else awk "BEGIN{printf \"%.2f\", $1/$2}"; fi
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), nice $(nice)"

# In-process: bench_exec runs every workload, each in a process of its own.
declare -A INPROC
for _ in $(seq "$RUNS"); do
  while IFS=, read -r name _ _ real _; do
    name="${name//\"/}"; name="${name%%/*}"; name="${name#BM_}"
    [ -z "$real" ] && continue
    if [ -z "${INPROC[$name]:-}" ] || awk "BEGIN{exit !($real < ${INPROC[$name]})}"; then INPROC[$name]="$real"; fi
  done < <("$BUILD/bin/bench_exec" --benchmark_format=csv --benchmark_filter="${ONLY:-.}" 2>/dev/null | grep '^"BM_')
done

# The ways a workload runs, by name: gui, headless, before (BEFORE_BUILD)
# and the peers that have the workload.
declare -A BEST
run_rounds() { # workload peers (name=file pairs)
  local w=$1 way t name
  shift
  BEST=()
  rm -f "$WORK"/result.*
  for _ in $(seq "$RUNS"); do
    for way in gui headless rare ${BEFORE:+before}; do
      t=$(zq_once "$way" "$w")
      BEST[$way]=$(best_of "${BEST[$way]:--}" "$t")
    done
    for pair in "$@"; do
      name=${pair%%=*}
      case $name in
        lua5.4) t=$(wall_once "$name" lua5.4 "${pair#*=}") ;;
        yabasic) t=$(wall_once "$name" yabasic "${pair#*=}") ;;
        *) t=$(wall_once "$name" "$PYTHON" "${pair#*=}") ;;
      esac
      BEST[$name]=$(best_of "${BEST[$name]:--}" "$t")
    done
  done
}

printf "%-22s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %5s" workload in-proc gui headless lua5.4 python3 \
  yabasic gui/lua gui/py yab/gui gui/inpr hdl/inpr gui/rare same
[ -n "$BEFORE" ] && printf " %8s %8s" before gui/bef
echo
for f in "$WORKLOADS"/*.zqs; do
  w=$(basename "$f" .zqs)
  [ "$w" = RecordIO ] && continue
  [[ $w =~ ${ONLY:-.} ]] || continue
  inproc="${INPROC[$w]:-}"; inproc="${inproc%%.*}"; [ -z "$inproc" ] && inproc=-
  peers=()
  [ -f "$WORKLOADS/$w.lua" ] && peers+=("lua5.4=$WORKLOADS/$w.lua")
  [ -f "$WORKLOADS/$w.py" ] && peers+=("python3=$WORKLOADS/$w.py")
  [ -f "$WORKLOADS/$w.yab" ] && peers+=("yabasic=$WORKLOADS/$w.yab")
  run_rounds "$w" "${peers[@]}"
  gui=${BEST[gui]}; headless=${BEST[headless]}
  l=${BEST[lua5.4]:--}; p=${BEST[python3]:--}; y=${BEST[yabasic]:--}
  names=(gui headless rare)
  for pair in "${peers[@]}"; do names+=("${pair%%=*}"); done
  printf "%-22s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %5s" "$w" "$inproc" "$gui" "$headless" "$l" "$p" \
    "$y" "$(ratio "$gui" "$l")" "$(ratio "$gui" "$p")" "$(ratio "$y" "$gui")" "$(ratio "$gui" "$inproc")" \
    "$(ratio "$headless" "$inproc")" "$(ratio "$gui" "${BEST[rare]}")" "$(same_results "$w" "${names[@]}")"
  [ -n "$BEFORE" ] && printf " %8s %8s" "${BEST[before]}" "$(ratio "$gui" "${BEST[before]}")"
  echo
done
echo "(ms, best of $RUNS interleaved rounds; Veltrane times its part from line 100 with TIMER, the others"
echo " run whole, start-up included; same: every run gave the workload's result)"

# Record I/O: FORM records written and read back, beside Python's struct on
# a buffered file and SQLite inserting in one transaction and selecting.
if [[ RecordIO =~ ${ONLY:-.} ]]; then
  echo
  printf "%-22s %8s %8s %8s %8s %8s %10s %10s %5s" workload in-proc gui headless struct sqlite gui/struct gui/sqlite \
    same
  [ -n "$BEFORE" ] && printf " %8s %8s" before gui/bef
  echo
  run_rounds RecordIO "struct=$WORKLOADS/RecordIO.py" "sqlite=$WORKLOADS/RecordIO.sql.py"
  rin="${INPROC[RecordIO]:-}"; rin="${rin%%.*}"; [ -z "$rin" ] && rin=-
  printf "%-22s %8s %8s %8s %8s %8s %10s %10s %5s" RecordIO "$rin" "${BEST[gui]}" "${BEST[headless]}" \
    "${BEST[struct]}" "${BEST[sqlite]}" "$(ratio "${BEST[gui]}" "${BEST[struct]}")" \
    "$(ratio "${BEST[gui]}" "${BEST[sqlite]}")" "$(same_results RecordIO gui headless rare struct sqlite)"
  [ -n "$BEFORE" ] && printf " %8s %8s" "${BEST[before]}" "$(ratio "${BEST[gui]}" "${BEST[before]}")"
  echo
fi

# Start-up without the GUI: zqserver to its first READY prompt, and straight
# out again (SYSTEM as the start-up command).
echo
startup=-
for _ in $(seq "$RUNS"); do
  startup=$(best_of "$startup" "$(wall_once startup bash -c "cd '$WORK/headless' && ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG=/dev/null ./zqserver SYSTEM")")
done
printf 'start-up to READY and out, headless: %s ms\n' "$startup"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

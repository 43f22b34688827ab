#!/bin/bash
# Resident memory of zqserver waiting at the READY prompt, without the GUI:
# the scripted terminal of tests/lang stands in for the terminal library and
# answers the start-up requests but never the prompt, so the server waits
# there. Prints the resident size (VmRSS) and its peak (VmHWM) in KB and
# whether they stay under 16 MB.
#
#   bench/exec_ready_memory.sh            (builds in build-bench, or $BUILD_DIR)
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
LIMIT_KB=16384

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
ninja -C "$BUILD" -j4 zqserver zqscriptterm >/dev/null || exit 1

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

LIBRARY="zqclientdll$(sed -n 's/.*ZQ_LIBRARY_VERSION="\?\([0-9a-z]*\).*/\1/p' "$BUILD/build.ninja" | head -1)-Linux-Release-gui.so"
[ "$LIBRARY" = "zqclientdll-Linux-Release-gui.so" ] && LIBRARY="zqclientdll432r-Linux-Release-gui.so"
cp "$BUILD/bin/zqserver" "$WORK/zqserver"
cp "$(find "$BUILD/tests/lang" -name 'zqscriptterm.so' | head -1)" "$WORK/$LIBRARY"
cat > "$WORK/script.txt" <<'S'
on CHECK_VERSION_CALL reply int 1
on SESSIONID_CALL reply int 0 int 0 int 0
on CONFIGWAIT_CALL reply int 0
on KEYBOARD_CALL reply int 0
S

cd "$WORK" || exit 1
ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG="$WORK/frames.log" ./zqserver </dev/null >out.txt 2>err.txt &
SERVER_PID=$!

# The first line-input request is the READY prompt.
for _ in $(seq 1 200); do
  grep -q "LINPUT_CALL" frames.log 2>/dev/null && break
  kill -0 "$SERVER_PID" 2>/dev/null || { echo "zqserver ended before the prompt"; cat err.txt; exit 1; }
  sleep 0.05
done
grep -q "LINPUT_CALL" frames.log 2>/dev/null || { echo "no READY prompt within 10 s"; exit 1; }
sleep 0.5

rss=$(awk '/^VmRSS:/{print $2}' "/proc/$SERVER_PID/status")
hwm=$(awk '/^VmHWM:/{print $2}' "/proc/$SERVER_PID/status")
verdict="under"
[ "$hwm" -ge "$LIMIT_KB" ] && verdict="OVER"
echo "zqserver at READY: resident ${rss} KB, peak ${hwm} KB (${verdict} the ${LIMIT_KB} KB limit)"
[ "$verdict" = "under" ]

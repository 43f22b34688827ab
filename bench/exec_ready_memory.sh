#!/bin/bash
# Peak resident memory of zqserver from start-up to the READY prompt,
# without the GUI: the scripted terminal of tests/lang stands in for the
# terminal library, answers the start-up requests and, at the first prompt,
# closes the session, so the process never does more than reach READY.
# Prints the peak resident size (KB, from /usr/bin/time) and whether it
# stays under 16 MB.
#
#   bench/exec_ready_memory.sh            (builds in build-bench, or $BUILD_DIR)
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
LIMIT_KB=16384

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
ninja -C "$BUILD" -j4 zqserver zqscriptterm >/dev/null || exit 1

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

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

cat >> "$WORK/script.txt" <<'S'
on LINPUT_CALL send ZQCLIENTCLOSE_CALL int 0
S

cd "$WORK" || exit 1
ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG="$WORK/frames.log" timeout 60 \
  /usr/bin/time -f "%M" -o "$WORK/peak.txt" ./zqserver </dev/null >out.txt 2>err.txt
grep -q "LINPUT_CALL" frames.log 2>/dev/null || { echo "zqserver never reached the READY prompt"; cat err.txt; exit 1; }
peak=$(tail -1 "$WORK/peak.txt")
verdict="under"
[ "$peak" -ge "$LIMIT_KB" ] && verdict="OVER"
echo "zqserver up to READY: peak resident ${peak} KB (${verdict} the ${LIMIT_KB} KB limit)"
[ "$verdict" = "under" ]

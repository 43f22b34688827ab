#!/usr/bin/env bash
# Builds a fuzz target with clang and libFuzzer into ./build-fuzz and runs it
# from a copy of its corpus: scripts/fuzz.sh <name> [seconds]
# Without a name it lists the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=$(cd fuzz && ls *.cpp | grep -v '^replay_driver' | sed 's/\.cpp$//')
if [ $# -eq 0 ]; then
  echo "Fuzz targets:"; echo "$targets" | sed 's/^/  /'
  echo "Run one with: scripts/fuzz.sh <name> [seconds]"
  exit 0
fi
name=$1
seconds=${2:-60}
scripts/deps.sh
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  # Every unit gets coverage, ASan and UBSan, so the fuzzer sees into the code
  # it calls; undefined behaviour stops the run like a crash.
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_LIBFUZZER=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
fi
cmake --build "$BUILD_DIR" --target "fuzz_$name" -j "${JOBS:-$(nproc)}"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp -r "fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
# The terminal's window targets need a display (fuzz/CMakeLists.txt lists them).
run=()
if grep -q "set(display_targets.*\b$name\b" fuzz/CMakeLists.txt; then
  run=(scripts/xvfb-test.sh)
fi
# A target's own libFuzzer flags, one a line (fuzz/<name>.options): a time
# limit per input that fits its speed, so a slow input is reported as such.
options=()
if [ -f "fuzz/$name.options" ]; then
  mapfile -t options < <(grep -v '^#' "fuzz/$name.options")
fi
"${run[@]}" "$BUILD_DIR/bin/fuzz_$name" -max_total_time="$seconds" "${options[@]}" "$corpus"

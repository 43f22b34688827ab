#!/usr/bin/env bash
# Builds fuzz targets with clang and libFuzzer into ./build-fuzz.
#   scripts/fuzz.sh <name> [seconds]    runs a target from a copy of its corpus
#   scripts/fuzz.sh merge [name...]     shrinks corpora (every target without
#                                       names), JOBS of them at once
# Without arguments it lists the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=$(cd fuzz && ls *.cpp | grep -v '^replay_driver' | sed 's/\.cpp$//')
if [ $# -eq 0 ]; then
  echo "Fuzz targets:"; echo "$targets" | sed 's/^/  /'
  echo "Run one with: scripts/fuzz.sh <name> [seconds]"
  echo "Shrink corpora with: scripts/fuzz.sh merge [name...]"
  exit 0
fi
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

# The command that runs target $1: the terminal's window targets need a
# display (fuzz/CMakeLists.txt lists them).
runner() {
  run=()
  if grep -q "set(display_targets.*\b$1\b" fuzz/CMakeLists.txt; then
    run=(scripts/xvfb-test.sh)
  fi
  run+=("$BUILD_DIR/bin/fuzz_$1")
}

# Replaces fuzz/corpus/$1 by the smallest set of its files that keeps the
# coverage the whole folder gives, plus every file named by hand. libFuzzer
# names a file by the SHA-1 of its contents; every other name was given by
# hand, to a seed or to the reproducer of a fault, and stays.
merge_corpus() {
  local name=$1 dir=fuzz/corpus/$1 work
  [ -d "$dir" ] || { echo "fuzz/corpus/$name does not exist" >&2; return 1; }
  work=$(mktemp -d)
  mkdir "$work/kept" "$work/generated"
  # In bulk: a corpus holds thousands of files.
  find "$dir" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' \
    -exec cp -t "$work/generated" {} +
  find "$dir" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' \
    -exec cp -t "$work/kept" {} +
  runner "$name"
  # Files already in the first folder count as covered: only what adds to
  # the named files' coverage comes over from the generated ones. Coverage
  # is the edges reached, not how often: with hit counts nearly every file
  # of a large target counts as new.
  "${run[@]}" -merge=1 -use_counters=0 -timeout=60 -detect_leaks=0 "$work/kept" "$work/generated" \
    >"$work/log" 2>&1 || { tail -n 20 "$work/log" >&2; rm -rf "$work"; return 1; }
  local before after
  before=$(find "$dir" -type f | wc -l)
  find "$dir" -type f -delete
  cp "$work/kept/." "$dir/" -r
  after=$(find "$dir" -type f | wc -l)
  echo "$name: $before -> $after files"
  rm -rf "$work"
}

if [ "$1" = merge ]; then
  shift
  names=("$@")
  [ ${#names[@]} -gt 0 ] || mapfile -t names <<<"$targets"
  cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" $(printf -- '--target fuzz_%s ' "${names[@]}")
  # One merge runs on one core: JOBS targets at once.
  failures=$(mktemp)
  for name in "${names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "${JOBS:-$(nproc)}" ]; do
      sleep 1
    done
    { merge_corpus "$name" || echo "$name" >>"$failures"; } &
  done
  wait
  if [ -s "$failures" ]; then
    echo "Merges that failed: $(tr '\n' ' ' <"$failures")" >&2
    rm -f "$failures"
    exit 1
  fi
  rm -f "$failures"
  exit 0
fi

name=$1
seconds=${2:-60}
cmake --build "$BUILD_DIR" --target "fuzz_$name" -j "${JOBS:-$(nproc)}"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp -r "fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
runner "$name"
# A target's own libFuzzer flags, one a line (fuzz/<name>.options): a time
# limit per input that fits its speed, so a slow input is reported as such.
options=()
if [ -f "fuzz/$name.options" ]; then
  mapfile -t options < <(grep -v '^#' "fuzz/$name.options")
fi
"${run[@]}" -max_total_time="$seconds" "${options[@]}" "$corpus"

#!/bin/sh
# The target ./run builds ("product") holds exactly what the product loads at
# run time: the interpreter, the terminal library, the combined program, the
# PDF library, the component library, the client/server programs
# (listener and terminal launcher), the debugger client and the command
# help file.
#   tests/product_targets.sh BUILD_DIR FILE...
set -eu
build=$1
shift
expected=$(for f in "$@"; do echo "bin/$f"; done | sort)
actual=$(ninja -C "$build" -t query product | sed -n 's/^    \(bin\/.*\)/\1/p' | sort)
if [ "$actual" != "$expected" ]; then
  echo "the product target builds:"; echo "$actual"
  echo "expected:"; echo "$expected"
  exit 1
fi
# The command help file is made by a custom target of the product.
ninja -C "$build" -t query product | grep -q '^    tools/zqhelpc/commandhelp$' &&
  ninja -C "$build" -t query tools/zqhelpc/commandhelp | grep -q '^    bin/qvcmd.qvh$' ||
  { echo "the product target does not make bin/qvcmd.qvh"; exit 1; }
grep -q '^scripts/build.sh product$' "$(dirname "$0")/../run" || { echo "./run does not build the product target"; exit 1; }

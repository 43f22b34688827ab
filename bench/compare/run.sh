#!/bin/bash
# Runs the executor workloads side by side with Lua 5.4, Python 3 and
# yabasic and prints the times and ratios. One command: bench/compare/run.sh
set -u
# Each time is the best of RUNS runs (default 3): the machine's other work
# only ever adds time.
RUNS="${RUNS:-3}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

need=()
command -v lua5.4 >/dev/null || need+=(lua5.4)
command -v yabasic >/dev/null || need+=(yabasic)
if [ ${#need[@]} -gt 0 ]; then
  (apt-get update -qq && apt-get install -y -qq "${need[@]}") >/dev/null 2>&1 || echo "could not install ${need[*]}"
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
ninja -C "$BUILD" -j4 bench_exec >/dev/null || exit 1

# Each Veltrane run is a process of its own, as the other interpreters'
# are: a run that the machine slows as a whole does not decide all of them.
declare -A ZQ
for _ in $(seq "$RUNS"); do
  while IFS=, read -r name _ _ real _; do
    name="${name//\"/}"; name="${name%%/*}"; name="${name#BM_}"
    [ -z "$real" ] && continue
    if [ -z "${ZQ[$name]:-}" ] || awk "BEGIN{exit !($real < ${ZQ[$name]})}"; then ZQ[$name]="$real"; fi
  done < <(/usr/bin/time -f "%M" -o "$WORK/zq.mem" "$BUILD/bin/bench_exec" --benchmark_format=csv 2>/dev/null |
             grep '^"BM_')
done

# The same workloads in the other languages.
cat > "$WORK/w.lua" <<'L'
local w = arg[1]
if w == "NumericLoop" then local s=0 for i=1,10000000 do s=s+i*2-1 end
elseif w == "StringBuilding" then local b="" local a for i=1,1000000 do a="ab".."cd"..b b=string.sub(a,2,4) end
elseif w == "NestedFor2D" then local m={} for i=1,1000 do local r={} m[i]=r for j=1,1000 do r[j]=i+j end end
elseif w == "GosubAndFunctionCalls" then local z=0 local function sub() z=z+1 end local function fna(x) return x+1 end
  for i=1,1000000 do sub() local y=fna(i) end
elseif w == "AidxMillion" then local b={} local x=12345 for i=1,1000000 do x=(x*1103515245+12345)%4294967296 b[i]=(x//256)%1000000 end
  local t0=os.clock() local idx={} for i=1,1000000 do idx[i]=i end
  table.sort(idx,function(p,q) if b[p]~=b[q] then return b[p]<b[q] end return p<q end)
end
L
cat > "$WORK/w.py" <<'P'
import sys
w = sys.argv[1]
if w == "NumericLoop":
    s = 0
    for i in range(1, 10000001): s = s + i * 2 - 1
elif w == "StringBuilding":
    b = ""
    for i in range(1000000):
        a = "ab" + "cd" + b; b = a[1:4]
elif w == "NestedFor2D":
    m = [[0] * 1001 for _ in range(1001)]
    for i in range(1, 1001):
        r = m[i]
        for j in range(1, 1001): r[j] = i + j
elif w == "GosubAndFunctionCalls":
    z = 0
    def sub():
        global z; z += 1
    def fna(x): return x + 1
    for i in range(1, 1000001):
        sub(); y = fna(i)
elif w == "AidxMillion":
    x = 12345; b = []
    for i in range(1000000):
        x = (x * 1103515245 + 12345) % 4294967296; b.append((x >> 8) % 1000000)
    idx = sorted(range(1000000), key=b.__getitem__)
P
yab() {
  case "$1" in
    NumericLoop) echo 's=0: for i=1 to 10000000: s=s+i*2-1: next i' ;;
    StringBuilding) echo 'b$="": for i=1 to 1000000: a$="ab"+"cd"+b$: b$=mid$(a$,2,3): next i' ;;
    NestedFor2D) echo 'dim m(1000,1000): for i=1 to 1000: for j=1 to 1000: m(i,j)=i+j: next j: next i' ;;
    GosubAndFunctionCalls) printf 'z=0\nfor i=1 to 1000000: gosub s: y=fna(i): next i\nend\nlabel s\nz=z+1\nreturn\nsub fna(x)\nreturn x+1\nend sub\n' ;;
    AidxMillion) echo '' ;;
  esac
}
timeit() {
  local s e t best=
  for _ in $(seq "$RUNS"); do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

printf "%-24s %10s %10s %10s %10s %10s %10s\n" workload veltrane lua5.4 python3 yabasic "vel/lua" "vel/yab"
for w in NumericLoop StringBuilding NestedFor2D GosubAndFunctionCalls AidxMillion; do
  z="${ZQ[$w]:-}"; z="${z%%.*}"
  l=$(command -v lua5.4 >/dev/null && timeit lua5.4 "$WORK/w.lua" "$w" || echo -)
  p=$(timeit python3 "$WORK/w.py" "$w")
  y=-
  if command -v yabasic >/dev/null && [ -n "$(yab "$w")" ]; then yab "$w" > "$WORK/w.yab"; y=$(timeit yabasic "$WORK/w.yab"); fi
  rl=-; ry=-
  [ -n "$z" ] && [ "$l" != - ] && [ "$l" -gt 0 ] && rl=$(awk "BEGIN{printf \"%.2f\", $z/$l}")
  [ -n "$z" ] && [ "$y" != - ] && [ "$y" -gt 0 ] && ry=$(awk "BEGIN{printf \"%.2f\", $z/$y}")
  printf "%-24s %10s %10s %10s %10s %10s %10s\n" "$w" "${z:--}" "$l" "$p" "$y" "$rl" "$ry"
done
echo "(best of $RUNS runs, in ms; Veltrane runs in-process through bench_exec, peak RSS $(cat "$WORK/zq.mem" 2>/dev/null || echo ?) KB for all workloads)"

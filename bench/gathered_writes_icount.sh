#!/bin/bash
# Instruction counts of 100,000-record write loops, one for each kind of
# file whose writes are gathered (display, internal, relative; NOSHR), and
# of 100,000 keyed READ KEY= of a shared file while another channel (a
# report) holds a gathered block, run whole by zqserver with the scripted
# terminal of tests/lang under callgrind, for each build folder given (this
# build and another, side by side). Each figure is the whole process less
# the same program doing it once, so start-up is taken off alike.
#
#   bench/gathered_writes_icount.sh [build folder] [other build folder...]
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
command -v valgrind >/dev/null || { echo "valgrind is needed"; exit 1; }
[ $# -gt 0 ] || set -- "$ROOT/build"
export ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG=/dev/null

declare -A OPEN WRITE
OPEN[display]='10 OPEN #1: "NAME=w.txt,RECL=16,REPLACE", DISPLAY, OUTPUT'
WRITE[display]='30 PRINT #1: STR$(I)'
OPEN[internal]='10 OPEN #1: "NAME=w.dat,RECL=16,REPLACE", INTERNAL, OUTPUT'
WRITE[internal]='30 WRITE #1, USING 90: STR$(I)'
OPEN[relative]='10 OPEN #1: "NAME=w.dat,RECL=16,REPLACE", INTERNAL, OUTPUT, RELATIVE'
WRITE[relative]='30 WRITE #1, USING 90, REC=I: STR$(I)'

printf '%-10s' kind
for build in "$@"; do printf ' %22s' "$(basename "$(dirname "$build")")/$(basename "$build")"; done
printf '\n'
# The keyed file is written first (1,000 records), then one report line
# starts a gathered block that stays while the reads go on (keyread); the
# same reads without that line are the level (keyalone).
KEYREAD_HEAD='10 OPEN #2: "NAME=k.dat,KFNAME=k.key,KPS=1,KLN=8,RECL=16,REPLACE,SHR", INTERNAL, OUTIN, KEYED
12 FOR I = 1 TO 1000
14 WRITE #2, USING 90: STR$(10000000 + I)
16 NEXT I
18 OPEN #1: "NAME=w.txt,RECL=16,REPLACE", DISPLAY, OUTPUT
19 PRINT #1: "HEAD"'
KEYREAD_BODY='25 K = I - 1000 * INT((I - 1) / 1000)
30 READ #2, USING 90, KEY=STR$(10000000 + K): A$'

for kind in display internal relative keyread keyalone; do
  printf '%-10s' "$kind"
  for build in "$@"; do
    (
      source "$ROOT/bench/headless_session.sh" "$build"
      printf 'LOAD w SOURCE\nRUN\nSYSTEM\n' >"$WORK/go.prc"
      count() { # records
        if [ "$kind" = keyread ] || [ "$kind" = keyalone ]; then
          # keyalone: the same reads without the report's block (the level)
          printf '%s\n20 FOR I = 1 TO %s\n%s\n40 NEXT I\n50 CLOSE #1:\n60 END\n90 FORM C 16\n' \
            "$(if [ "$kind" = keyalone ]; then echo "$KEYREAD_HEAD" | sed '/^19 /d'; else echo "$KEYREAD_HEAD"; fi)" \
            "$1" "$KEYREAD_BODY" >"$WORK/w.zqs"
        else
          printf '%s\n20 FOR I = 1 TO %s\n%s\n40 NEXT I\n50 CLOSE #1:\n60 END\n90 FORM C 16\n' \
            "${OPEN[$kind]}" "$1" "${WRITE[$kind]}" >"$WORK/w.zqs"
        fi
        (cd "$WORK" && valgrind --tool=callgrind --callgrind-out-file="$WORK/cg.out" ./zqserver "PROC go.prc" \
          </dev/null >/dev/null 2>&1)
        sed -n 's/^summary: //p' "$WORK/cg.out"
      }
      short=$(count 1)
      whole=$(count 100000)
      awk -v a="$whole" -v b="$short" 'BEGIN { printf " %18.1f M", (a - b) / 1e6 }'
    )
  done
  printf '\n'
done

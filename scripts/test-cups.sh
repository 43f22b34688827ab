#!/usr/bin/env bash
# A private CUPS scheduler for the printing tests, with its own configuration,
# spool and log folders under DIR and a socket at DIR/cups.sock.
#
#   scripts/test-cups.sh start DIR QUEUE...   starts cupsd and adds the queues
#   scripts/test-cups.sh stop DIR             stops it (only the one started here)
#
# Every queue is a raw queue on the "capture" backend, which keeps each job's
# bytes unchanged as DIR/jobs/QUEUE/job-N. The first queue is the default
# destination. Clients reach the scheduler with CUPS_SERVER=DIR/cups.sock.
set -euo pipefail

command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [QUEUE...]" >&2; exit 2; }

stop() {
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$dir/cupsd.pid"
  fi
}

if [ "$command" = stop ]; then
  stop
  exit 0
fi
[ "$command" = start ] || { echo "unknown command $command" >&2; exit 2; }
shift 2
command -v cupsd >/dev/null || { echo "cupsd is not installed" >&2; exit 3; }

dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
mkdir -p "$dir"/{conf/ppd,conf/ssl,spool/tmp,cache,state,log,bin/backend,jobs}
chmod 755 "$dir" "$dir/jobs"
# The scheduler's programs, with the capture backend beside the installed ones.
for entry in /usr/lib/cups/*; do
  name=$(basename "$entry")
  [ "$name" = backend ] || ln -sfn "$entry" "$dir/bin/$name"
done
for entry in /usr/lib/cups/backend/*; do
  ln -sfn "$entry" "$dir/bin/backend/$(basename "$entry")"
done
cat > "$dir/bin/backend/capture" <<'EOF'
#!/bin/sh
# Keeps a job's bytes in the folder its device URI names.
if [ $# -eq 0 ]; then echo 'file capture "Unknown" "Job capture"'; exit 0; fi
folder="${DEVICE_URI#capture:}"
if [ $# -ge 6 ]; then cat "$6" > "$folder/.job-$1"; else cat > "$folder/.job-$1"; fi
chmod 644 "$folder/.job-$1"
mv "$folder/.job-$1" "$folder/job-$1"
EOF
# Mode 0700 owned by root: the scheduler runs it as root, so it can write
# into any test folder.
chmod 700 "$dir/bin/backend/capture"

cat > "$dir/conf/cups-files.conf" <<EOF
ServerRoot $dir/conf
ServerBin $dir/bin
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Sandboxing Relaxed
EOF
cat > "$dir/conf/cupsd.conf" <<EOF
Listen $dir/cups.sock
LogLevel info
WebInterface No
Browsing Off
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF

stop
cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" >"$dir/log/stdout" 2>&1 &
echo $! > "$dir/cupsd.pid"
export CUPS_SERVER="$dir/cups.sock"
for _ in $(seq 100); do
  lpstat -r >/dev/null 2>&1 && break
  sleep 0.1
done
lpstat -r >/dev/null 2>&1 || { echo "cupsd did not start:" >&2; cat "$dir/log/stdout" "$dir/log/error_log" >&2 || true; stop; exit 4; }

first=""
for queue in "$@"; do
  mkdir -p "$dir/jobs/$queue"
  chmod 755 "$dir/jobs/$queue"
  lpadmin -p "$queue" -v "capture:$dir/jobs/$queue" -m raw -E 2>/dev/null
  [ -n "$first" ] || first=$queue
done
[ -z "$first" ] || lpadmin -d "$first"

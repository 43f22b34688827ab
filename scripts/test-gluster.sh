#!/usr/bin/env bash
# One GlusterFS volume mounted twice, for the tests of several hosts on one
# data folder: each mount stands for one host. glusterd and its brick run in
# a network namespace of their own with loopback only (the brick named by
# 127.0.0.2: glusterd will not take 127.0.0.1), with their working folder,
# sockets and logs under DIR; the two FUSE clients reach them from that
# namespace and mount at DIR/host1 and DIR/host2.
#
#   scripts/test-gluster.sh start DIR [VOLUME-OPTION=VALUE...]   prints nothing, 0 when both mounts are up
#   scripts/test-gluster.sh set DIR OPTION=VALUE...               sets options of the running volume
#   scripts/test-gluster.sh stop DIR                            unmounts and stops what start started
#
# The options are set on the volume before it starts (performance.stat-prefetch=off, ...).
set -euo pipefail

command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [OPTION=VALUE...]" >&2; exit 2; }

stop() {
  for host in host1 host2; do
    if mountpoint -q "$dir/$host" 2>/dev/null; then
      umount "$dir/$host" 2>/dev/null || umount -l "$dir/$host" 2>/dev/null || true
    fi
  done
  # Every process start made wrote its pid: the clients, glusterd, and the
  # brick (glusterd writes that one where it writes every brick's).
  escaped=$(printf %s "$dir/brick" | sed 's|^/||; s|/|-|g')
  brick="/var/run/gluster/vols/zqdata/127.0.0.2-$escaped.pid"
  [ -f "$brick" ] && cp "$brick" "$dir/pids/brick.pid" && rm -f "$brick"
  rm -f "/var/log/glusterfs/bricks/$escaped.log"
  for pidfile in "$dir"/pids/*.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile" 2>/dev/null || true)
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pidfile in "$dir"/pids/*.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile" 2>/dev/null || true)
    for _ in $(seq 50); do { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; } || break; sleep 0.1; done
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  done
  if [ -f "$dir/netns" ]; then
    ip netns del "$(cat "$dir/netns")" 2>/dev/null || true
    rm -f "$dir/netns"
  fi
}

if [ "$command" = stop ]; then
  stop
  exit 0
fi
cli() { nsenter --net="/run/netns/$(cat "$dir/netns")" gluster --glusterd-sock="$dir/glusterd.socket" --mode=script "$@"; }
if [ "$command" = set ]; then
  shift 2
  for option in "$@"; do
    cli volume set zqdata "${option%%=*}" "${option#*=}" >/dev/null
  done
  exit 0
fi
[ "$command" = start ] || { echo "unknown command $command" >&2; exit 2; }
shift 2
for program in glusterd glusterfs gluster nsenter; do
  command -v $program >/dev/null || { echo "$program is not installed" >&2; exit 3; }
done
[ -e /dev/fuse ] || { echo "the kernel has no FUSE (/dev/fuse)" >&2; exit 4; }

dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
mkdir -p "$dir"/{work,brick,host1,host2,log,pids}
# Hook scripts and option groups as the package installs them.
cp -r /var/lib/glusterd/groups /var/lib/glusterd/hooks "$dir/work/" 2>/dev/null || true
ns="zqgluster-$$-$RANDOM"
ip netns add "$ns"
echo "$ns" >"$dir/netns"
trap 'stop' ERR
in_ns() { nsenter --net="/run/netns/$ns" "$@"; }
in_ns ip link set lo up
in_ns ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true

cat >"$dir/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $dir/work
    option glusterd-sockfile $dir/glusterd.socket
    option transport-type socket
    option transport.socket.bind-address 127.0.0.2
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
in_ns glusterd -f "$dir/glusterd.vol" -p "$dir/pids/glusterd.pid" -l "$dir/log/glusterd.log"
for _ in $(seq 100); do cli volume list >/dev/null 2>&1 && break; sleep 0.1; done
cli volume create zqdata "127.0.0.2:$dir/brick" force >/dev/null
for option in "$@"; do
  cli volume set zqdata "${option%%=*}" "${option#*=}" >/dev/null
done
cli volume start zqdata >/dev/null
for host in host1 host2; do
  in_ns glusterfs --volfile-server=127.0.0.2 --volfile-id=zqdata --pid-file="$dir/pids/$host.pid" \
    --log-file="$dir/log/$host.log" "$dir/$host"
done
for host in host1 host2; do
  for _ in $(seq 100); do mountpoint -q "$dir/$host" && break; sleep 0.1; done
  mountpoint -q "$dir/$host" || { echo "$host did not mount; see $dir/log" >&2; stop; exit 5; }
done
# The brick answers once a file made through one mount shows through the other.
echo ready >"$dir/host1/.ready"
for _ in $(seq 100); do [ -f "$dir/host2/.ready" ] && break; sleep 0.1; done
rm -f "$dir/host1/.ready"

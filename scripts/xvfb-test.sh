#!/usr/bin/env bash
# Runs a command under a virtual X server of its own and returns its exit
# status:  scripts/xvfb-test.sh COMMAND [ARGUMENTS...]
#
# Xvfb chooses a free display itself (-displayfd) and tells us which, so
# suites started at once on one machine never race for a display number
# (xvfb-run -a picks a number from the lock files first and starts the
# server afterwards). The server accepts only the cookie in an auth file
# of our own, in a private temporary folder removed at the end. It does not
# reset when its last client leaves (-noreset): tests start one session
# after another, and each reset recompiles the keymap, which takes seconds
# on a busy machine while the next session connects.
#
# The command sees only the DejaVu faces (tests/fontconfig/fonts.conf), so
# what a test draws or prints does not depend on the fonts installed, and
# carets do not blink.
#
# A window manager (openbox) runs on the display as on a user's desktop:
# the command starts once the manager owns the screen (it has set
# _NET_SUPPORTING_WM_CHECK on the root window) and the manager is stopped
# at the end. ZQ_XVFB_WM=none leaves the display without one. The command
# finds the manager's process id in ZQ_XVFB_WM_PID (a test may pause it to
# play a window manager slow to map windows), and the X server's in
# ZQ_XVFB_PID (a benchmark reads what it costs).
#
# ZQ_XVFB_SCREEN sets the screen (default 1280x1024x24).
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
  exit 2
fi

screen="${ZQ_XVFB_SCREEN:-1280x1024x24}"
dir=$(mktemp -d "${TMPDIR:-/tmp}/zq-xvfb.XXXXXX") || exit 1
auth="$dir/Xauthority"
server=""
manager=""
wm="${ZQ_XVFB_WM:-openbox}"

clean_up() {
  if [ -n "$manager" ]; then
    kill "$manager" 2>/dev/null
    wait "$manager" 2>/dev/null
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap clean_up EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server loads every cookie of the file whatever display it names; the
# entry for the chosen display is added once it is known.
touch "$auth"
xauth -q -f "$auth" add :0 . "$cookie" || exit 1

# Two servers probing the same free display at the same moment: one of
# them ends without naming a display, and is started again.
display=""
for attempt in 1 2 3 4 5; do
  rm -f "$dir/displayfd"
  mkfifo "$dir/displayfd" || exit 1
  Xvfb -displayfd 3 -nolisten tcp -noreset -auth "$auth" -screen 0 "$screen" \
    3>"$dir/displayfd" 2>>"$dir/xvfb.log" &
  server=$!
  # Ends with the number once the server accepts connections, or empty
  # when the server ended first.
  read -r display <"$dir/displayfd"
  [ -n "$display" ] && break
  wait "$server" 2>/dev/null
  server=""
done
if [ -z "$display" ]; then
  echo "$0: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$auth" add ":$display" . "$cookie" || exit 1

# Starts the window manager and waits until it owns the screen.
start_manager() {
  DISPLAY=":$display" XAUTHORITY="$auth" "$wm" --sm-disable >"$dir/wm.log" 2>&1 &
  manager=$!
  local tries
  for tries in $(seq 1 300); do
    if DISPLAY=":$display" XAUTHORITY="$auth" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null |
      grep -q 'window id'; then
      return 0
    fi
    if ! kill -0 "$manager" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "$0: the window manager $wm did not take the screen:" >&2
  cat "$dir/wm.log" >&2
  return 1
}
if [ "$wm" != none ]; then
  start_manager || exit 1
fi

fonts="$(cd "$(dirname "$0")/.." && pwd)/tests/fontconfig/fonts.conf"
# Carets of text controls do not blink: two screenshots of a screen that
# did not change are alike whenever they are taken.
mkdir -p "$dir/xdg/gtk-3.0"
printf '[Settings]\ngtk-cursor-blink = false\n' >"$dir/xdg/gtk-3.0/settings.ini"
DISPLAY=":$display" XAUTHORITY="$auth" FONTCONFIG_FILE="$fonts" ZQ_XVFB_WM_PID="$manager" ZQ_XVFB_PID="$server" \
  XDG_CONFIG_DIRS="$dir/xdg${XDG_CONFIG_DIRS:+:$XDG_CONFIG_DIRS}" "$@"
status=$?
exit $status

# Sourced by the benchmarks that run the terminal on a virtual display of
# their own (the user's path). Needs WORK; starts Xvfb on a display number
# the server chooses itself (-displayfd) once it accepts connections, and
# sets XVFB_PID (the caller's exit trap stops it) and DISPLAY_NUMBER.
mkfifo "$WORK/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/displayfd" >/dev/null 2>&1 &
XVFB_PID=$!
read -r DISPLAY_NUMBER <"$WORK/displayfd"
[ -n "$DISPLAY_NUMBER" ] || { echo "Xvfb did not start" >&2; exit 1; }

# The start-up window waits for its OK button, as it does for a user: the
# smaller of the windows titled "Veltrane!", clicked where the button is.
answer_startup_window() { # pid of the session
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for _ in $(seq 400); do
    # A session that ended before its window showed has nothing to answer.
    kill -0 "$1" 2>/dev/null || return 1
    for id in $(DISPLAY=":$DISPLAY_NUMBER" xdotool search --onlyvisible --name '^Veltrane!$' 2>/dev/null); do
      eval "$(DISPLAY=":$DISPLAY_NUMBER" xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
      if [ "${WIDTH:-0}" -gt 0 ] && { [ "$WIDTH" -lt 600 ] || [ "$HEIGHT" -lt 400 ]; }; then
        sleep 0.2
        DISPLAY=":$DISPLAY_NUMBER" xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 24)) click 1
        return 0
      fi
    done
    sleep 0.05
  done
  return 1
}

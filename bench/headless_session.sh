# Sourced by the benchmarks that run zqserver headless. Sets ROOT, BUILD (the
# script's first argument, else BUILD_DIR, else build) and WORK, a scratch
# folder removed on exit that becomes the session's folder: zqserver beside
# the scripted terminal of tests/lang under the terminal library's name, a
# configuration that logs nothing, and script.txt, the terminal's answers to
# start-up that end the session at its first line input.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${BUILD_DIR:-$ROOT/build}}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
LIBRARY_NAME="$(basename "$(ls "$BUILD"/bin/zqclientdll*-gui.so)")"
cp "$BUILD/bin/zqserver" "$WORK/zqserver"
cp "$BUILD/tests/lang/zqscriptterm.so" "$WORK/$LIBRARY_NAME"
printf 'LOGGING 0, session.log\n' >"$WORK/zqconfig.sys"
cat >"$WORK/script.txt" <<'S'
on CHECK_VERSION_CALL reply int 1
on SESSIONID_CALL reply int 0 int 0 int 0
on CONFIGWAIT_CALL reply int 0
on KEYBOARD_CALL reply int 0
on LINPUT_CALL send ZQCLIENTCLOSE_CALL int 0
S

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those present.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libcurl4-openssl-dev unixodbc-dev libcups2-dev libcairo2-dev
  libmicrohttpd-dev libwxgtk3.2-dev libgtk-3-dev xvfb xauth libsqlite3-dev liblmdb-dev
  odbc-postgresql libsqliteodbc postgresql
  fonts-dejavu-core libfontconfig-dev
  # The toolkit's theme draws check marks and radio dots from SVG pictures.
  librsvg2-common
  libpoppler-glib-dev libgdk-pixbuf-2.0-dev poppler-utils
  xdotool libxtst-dev libxext-dev libxdo-dev libxfixes-dev openbox x11-utils
  cups-daemon cups-client
  libpam0g-dev
  python3 valgrind openssl curl strace
  # Several hosts on one data folder: one GlusterFS volume mounted twice, and
  # a small FUSE file system that refuses locks.
  glusterfs-server glusterfs-client fuse3 libfuse3-dev
  # Tests of a full disk make a small ext4 file system of their own.
  e2fsprogs
  wrk
)
# A check that found everything leaves a stamp naming the list; while the
# list and the package database are unchanged since, there is nothing to ask.
stamp="${XDG_CACHE_HOME:-$HOME/.cache}/veltrane/deps.stamp"
want="${PACKAGES[*]}"
status_db=/var/lib/dpkg/status
if [ -f "$stamp" ] && [ "$stamp" -nt "$status_db" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
# One query for the whole list: a package dpkg does not know is missing too.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { sub(/:.*/, "", $1); print $1 }' || true)
missing=()
for p in "${PACKAGES[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
mkdir -p "$(dirname "$stamp")" && printf '%s\n' "$want" >"$stamp" || true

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
  libpoppler-glib-dev libgdk-pixbuf-2.0-dev poppler-utils
  xdotool libxtst-dev libxdo-dev openbox x11-utils
  cups-daemon cups-client
  libpam0g-dev
  python3 valgrind openssl curl
  wrk
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

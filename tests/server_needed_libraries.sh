#!/bin/bash
# zqserver names no library of the database, HTTP client or web server
# services among the ones loaded at start: those open on first use.
set -u
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $1"; exit 1; }
echo "$needed"
if echo "$needed" | grep -E 'libcurl|libodbc|libmicrohttpd'; then
  echo "loaded at start although opened on first use"
  exit 1
fi

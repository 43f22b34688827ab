#!/bin/sh
# Fails unless the library's dynamic symbol table defines exactly the
# fourteen entry points of the terminal library.
set -eu
expected="connectToServer
enterClientMainLoop
exitClientMainLoop
getUpdatedClient
initClient
initTransferFunctions
processIdleEventsExport
processPendingEventsExport
receiveMessage
setCommandLineArguments
setPluginArguments
setUserName
startUpdatedVersion
transferMessage"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ:"
    printf '%s\n' "$actual" > /tmp/zq-exports-actual.$$
    printf '%s\n' "$expected" | diff - /tmp/zq-exports-actual.$$ || true
    rm -f /tmp/zq-exports-actual.$$
    exit 1
fi
echo "14 exports, nothing else"

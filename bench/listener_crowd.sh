#!/bin/bash
# The listener beside crowds of each shape: users tried against users let
# in, and the listener's processor time, for this build at the default
# places (256) and at 64, and for another build's programs beside it (its
# own default places), the runs taking turns.
#
#   bench/listener_crowd.sh BUILD_DIR [OTHER_BIN_DIR]
#
# Each run is the crowd test ListenerAttack.ACrowdSpreadOverManyNetworksLetsUsersIn
# with its knobs: 200 connections at once (ZQ_CROWD_CONNECTIONS), each at
# the login question until the listener ends it, the users 30 s after the
# crowd is at full strength (ZQ_CROWD_WARMUP_S). Shapes: see crowdShape in
# tests/listener/listener_attack_test.cpp; "hold14" is networks:512 with
# each handshake closed by the crowd after 14 s, just before the 15 s a
# place is kept. One line per run; the load average before and after.
set -u
build=${1:?usage: $0 BUILD_DIR [OTHER_BIN_DIR]}
other=${2:-}
test=$build/bin/test_listener
shapes=${ZQ_CROWD_SHAPES:-"networks:512 networks:64 networks:4096 networks:60000 cycling office hold14 fresh reused"}
for shape in $shapes; do
    hold=0
    crowd=$shape
    if [ "$shape" = hold14 ]; then
        hold=14000
        crowd=networks:512
    fi
    for run in this:256 this:64 ${other:+other:256}; do
        bin=""
        [ "${run%%:*}" = other ] && bin=$other
        before=$(cut -d' ' -f1 /proc/loadavg)
        line=$(ZQ_CROWD_SHAPE=$crowd ZQ_CROWD_HOLD_MS=$hold ZQ_CROWD_WARMUP_S=${ZQ_CROWD_WARMUP_S:-30} \
               ZQ_CROWD_HANDSHAKES=${run##*:} ZQ_BIN_DIR=$bin \
               timeout 300 "$test" --gtest_filter=ListenerAttack.ACrowdSpreadOverManyNetworksLetsUsersIn 2>&1 |
               grep -E '^crowd |^retrying user' | tr '\n' ' ')
        after=$(cut -d' ' -f1 /proc/loadavg)
        echo "$shape ${run%%:*} load $before-$after: $line"
    done
done

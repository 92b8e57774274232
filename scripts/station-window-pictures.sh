#!/bin/bash
# Pictures of the station window for the user guide: eight simulated instruments on a virtual 1024x768
# display (a bench PC's screen), one picture mid-batch and one at the end, after the instruments were taken
# off (their simulators ended). Usage: scripts/station-window-pictures.sh [BUILD] [OUT]
set -euo pipefail
build=${1:-build/debug}
out=${2:-docs}
work=$(mktemp -d /tmp/pwXXXX)
pids=()
sims=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
sim=$build/tools/sim/pagewright-sim
"$build/tools/fwu/pagewright-fwu" make "$work/rvk-2.4.fwu" --pages 64 --record-size 264 >/dev/null
start_sim() { "$sim" --file "$work/rvk-2.4.fwu" --quiet --baud 19200 --port "$@" >/dev/null 2>&1 & pids+=($!); sims+=($!); }
for slot in 1 2 3 4 5; do start_sim "rack-0$slot"; done
start_sim rack-06 --hw-minor 7
start_sim rack-07 --defective-after 20
start_sim rack-08
sleep 1
cat "$XDG_RUNTIME_DIR/serialcomm/rack-08" >/dev/null 2>&1 & pids+=($!) # another program holds slot 8
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 & pids+=($!)
sleep 1
DISPLAY=$display "$build/station/pagewright-station" --window --start --file "$work/rvk-2.4.fwu" \
    "$XDG_RUNTIME_DIR/serialcomm/rack-*" >/dev/null 2>&1 & pids+=($!)
sleep 6
DISPLAY=$display import -window root "$out/station-window-running.png"
sleep 14
# The batch is over: the instruments are taken off, and their ports go with them.
kill "${sims[@]}" 2>/dev/null || true
sleep 3
DISPLAY=$display import -window root "$out/station-window-end.png"

#!/usr/bin/env bash
# The station on real serial drivers: three ports of a QEMU guest at once (two emulated FTDI USB adapters
# and the 16550), each played by a simulated instrument on the host. In the guest
# (scripts/realport-station-guest.sh) one batch runs on the three ports, then a second in station mode
# with one adapter pulled mid-run and plugged back 3 s later. Passes when every run completed and was
# byte-exact on the host's side (the pulled port's too, after its pull); prints the run times of the two
# other ports against their times without the pull, as figures.
# Usage: scripts/realport-station.sh BUILD_DIR   (a build with pagewright-station, -sim and -fwu)
# Exit status: 0 passed, 1 failed, 77 the test bed cannot run here.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: realport-station.sh BUILD_DIR}" && pwd)
work=$build/realport
mkdir -p "$work"
rm -f "$work"/sim-*.log
"$build/tools/fwu/pagewright-fwu" make "$work/station.fwu" --pages 64 --record-size 264 >/dev/null || exit 1

PW_REALPORT_WIRING=host PW_REALPORT_GUEST="$src/scripts/realport-station-guest.sh" \
    "$src/scripts/realport.sh" "$build" &
bed=$!
# One instrument on each port's host side, once QEMU listens there. Runs follow each other; a request
# that goes unanswered (the adapter pulled) is repeated for long enough to outlast the pull.
sims=()
for port in ttyS1 usb0 usb1; do
    for _ in $(seq 1 600); do
        [[ -S $work/line-$port.sock ]] && break
        kill -0 "$bed" 2>/dev/null || break
        sleep 0.1
    done
    "$build/tools/sim/pagewright-sim" --file "$work/station.fwu" --line "$work/line-$port.sock" --quiet \
        --max-retries 100 >"$work/sim-$port.log" 2>&1 &
    sims+=($!)
done
wait "$bed"
status=$?
kill "${sims[@]}" 2>/dev/null
wait "${sims[@]}" 2>/dev/null
((status == 77)) && exit 77
# A run the simulator calls complete got every page as the file holds it. On the pulled adapter a page
# frame cut by the pull counts as wrong before it is asked for again; on the other two none may be.
echo "realport-station: the instruments' runs:"
for port in ttyS1 usb0 usb1; do
    complete=$(grep -c '^run complete' "$work/sim-$port.log")
    wrong=$(grep -o 'pages wrong [0-9]*' "$work/sim-$port.log" | awk '{n += $3} END {print n + 0}')
    echo "  $port: $complete complete, $wrong pages wrong"
    if ((complete < 2)) || { [[ $port != usb0 ]] && ((wrong > 0)); }; then
        status=1
    fi
done
exit "$status"

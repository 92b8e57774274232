#!/usr/bin/env bash
# A whole update run on Windows: pagewright-station.exe under Wine updates the simulated instrument
# (pagewright-sim of the Linux build) through COM7 of the test prefix, mapped to the simulator's
# pseudo-terminal. It passes when the station ends with status 0 and reports the run complete, and the
# simulator, which compares every page frame it gets with the update file's page byte for byte and ends
# with 0 only when all were right, reports every page served correctly.
# Usage: StationRunTest.sh STATION_EXE REPORT_XML (PW_HOST_TOOLS and WINEPREFIX: see SimOnComPort.sh)
set -uo pipefail
station=$1
report=$2
suite=StationRun
case=WholeUpdateIsByteExact
here=$(cd "$(dirname "$0")" && pwd)
pages=32
source "$here/SimOnComPort.sh"

start_sim com7 "$pages"
timeout 120 bash "$here/../../scripts/wine-run.sh" "$station" --file "Z:$work/com7/fw.fwu" --json --silence 20 COM7 \
    >"$work/station.out" 2>"$work/station.err"
status=$?
echo "station: exit status $status"
sed 's/^/    /' "$work/station.out"
tail -20 "$work/station.err" | sed 's/^/    /'
expect_every_page_right com7 "$pages"
outcome=$(grep '"event":"outcome"' "$work/station.out" | tail -1)
[[ $status == 0 ]] || fail "the station ended with status $status"
[[ $outcome == *'"outcome":"complete"'* ]] || fail "the station did not report the run complete: ${outcome:-no outcome}"
write_report passed ""

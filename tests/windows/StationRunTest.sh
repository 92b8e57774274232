#!/usr/bin/env bash
# A whole update run on Windows: pagewright-station.exe under Wine updates the simulated instrument
# (pagewright-sim of the Linux build) through COM7 of the test prefix, mapped to the simulator's
# pseudo-terminal. It passes when the station ends with status 0 and reports the run complete, and the
# simulator, which compares every page frame it gets with the update file's page byte for byte and ends
# with 0 only when all were right, reports every page served correctly.
# Usage: StationRunTest.sh STATION_EXE REPORT_XML
# PW_HOST_TOOLS names the Linux build's folder with tools/sim/pagewright-sim and tools/fwu/pagewright-fwu,
# WINEPREFIX the tests' prefix (scripts/windows-test.sh gives both). The result is written to REPORT_XML
# as GoogleTest writes its own, for the stage's count. Exit status 77: skipped, with the reason.
set -uo pipefail
station=$1
report=$2
here=$(cd "$(dirname "$0")" && pwd)
pages=32

write_report() { # result message
    local result=$1 message=$2 failures=0
    [[ $result == failed ]] && failures=1
    message=${message//&/&amp;}
    message=${message//\"/&quot;}
    message=${message//</&lt;}
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo "<testsuites tests=\"1\" failures=\"$failures\" name=\"AllTests\">"
        echo "  <testsuite name=\"StationRun\" tests=\"1\" failures=\"$failures\">"
        case $result in
            passed) echo '    <testcase name="WholeUpdateIsByteExact" result="completed" classname="StationRun"/>' ;;
            skipped)
                echo '    <testcase name="WholeUpdateIsByteExact" result="skipped" classname="StationRun">'
                echo "      <skipped message=\"$message\"/>"
                echo '    </testcase>'
                ;;
            failed)
                echo '    <testcase name="WholeUpdateIsByteExact" result="completed" classname="StationRun">'
                echo "      <failure message=\"$message\"/>"
                echo '    </testcase>'
                ;;
        esac
        echo '  </testsuite>'
        echo '</testsuites>'
    } >"$report"
}
skip() {
    echo "skipped: $*"
    write_report skipped "$*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    write_report failed "$*"
    exit 1
}

tools=${PW_HOST_TOOLS:-}
if [[ -z $tools || ! -x $tools/tools/sim/pagewright-sim || -z ${WINEPREFIX:-} ]]; then
    skip "no simulator of the Linux build or no Wine prefix (scripts/windows-test.sh gives both)"
fi
work=$(mktemp -d)
sim_pid=
cleanup() {
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
    rm -f "$WINEPREFIX/dosdevices/com7"
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run
"$tools/tools/fwu/pagewright-fwu" make "$work/fw.fwu" --pages "$pages" --record-size 264 >"$work/fwu.log" 2>&1 ||
    fail "the update file could not be made: $(tail -1 "$work/fwu.log")"
"$tools/tools/sim/pagewright-sim" --file "$work/fw.fwu" --port station --once --quiet \
    --report "$work/sim.json" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    [[ -e $work/run/serialcomm/station ]] && break
    sleep 0.05
done
line=$(readlink -f "$work/run/serialcomm/station") || fail "the simulator published no port: $(cat "$work/sim.log")"
ln -sfn "$line" "$WINEPREFIX/dosdevices/com7"

timeout 120 bash "$here/../../scripts/wine-run.sh" "$station" --file "Z:$work/fw.fwu" --json --silence 20 COM7 \
    >"$work/station.out" 2>"$work/station.err"
status=$?
wait "$sim_pid"
sim_status=$?
sim_pid=

echo "station: exit status $status"
sed 's/^/    /' "$work/station.out"
tail -20 "$work/station.err" | sed 's/^/    /'
echo "simulator: exit status $sim_status"
sed 's/^/    /' "$work/sim.json" 2>/dev/null
outcome=$(grep '"event":"outcome"' "$work/station.out" | tail -1)
[[ $status == 0 ]] || fail "the station ended with status $status"
[[ $outcome == *'"outcome":"complete"'* ]] || fail "the station did not report the run complete: ${outcome:-no outcome}"
[[ $sim_status == 0 ]] || fail "the simulator ended with status $sim_status: not every page came right"
grep -q "\"pages_correct\": $pages," "$work/sim.json" ||
    fail "the simulator did not get all $pages pages right"
write_report passed ""

#!/usr/bin/env bash
# A whole update run of the window on Windows: WindowRunWineTest.exe under Wine drives the main window,
# which lists the machine's ports from the registry, through COM8, registered in the prefix's registry as
# a serial port and mapped to the simulator's pseudo-terminal. It passes when the window test passes
# (it reads the boxes back) and the simulator got every page byte for byte. The same program checks that
# the open window's port list follows ports registered and unregistered, and the station window updates
# the instrument played on COM9 the same way.
# Usage: WindowRunTest.sh TEST_EXE REPORT_XML (PW_HOST_TOOLS and WINEPREFIX: see SimOnComPort.sh;
# PW_QT_WINDOWS the folder of Qt for Windows)
set -uo pipefail
test_exe=$1
report=$2
suite=WindowRunUnderWine
case=UpdatesTheInstrumentOnARegisteredPort
here=$(cd "$(dirname "$0")" && pwd)
pages=48
source "$here/SimOnComPort.sh"
[[ -n ${PW_QT_WINDOWS:-} ]] || skip "no Qt for Windows (PW_QT_WINDOWS)"

reg() {
    bash "$here/../../scripts/wine-run.sh" reg "$@" >/dev/null 2>&1
}
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
start_sim com8 "$pages" --baud 1000000 --power-on-delay 100
start_sim com9 "$pages" --baud 1000000 --power-on-delay 100
reg add "$key" /v '\Device\PagewrightSim8' /t REG_SZ /d COM8 /f || fail "COM8 could not be registered"
trap 'reg delete "$key" /v "\\Device\\PagewrightSim8" /f; finish_sim' EXIT

windows_work="Z:${work//\//\\}"
PW_WINE_PORT=COM8 PW_WINE_FILE="$windows_work\\com8\\fw.fwu" PW_WINE_DIR="$windows_work" \
    PW_WINE_STATION_PORT=COM9 PW_WINE_STATION_FILE="$windows_work\\com9\\fw.fwu" PW_WINE_PAGES=$pages \
    QT_PLUGIN_PATH="Z:${PW_QT_WINDOWS//\//\\}\\plugins" \
    timeout 150 bash "$here/../../scripts/wine-run.sh" "$test_exe" --gtest_output="xml:$report" \
    >"$work/window.out" 2>&1
status=$?
grep -v '^wine: Read access denied' "$work/window.out" | sed 's/^/    /'
if [[ $status != 0 ]]; then
    # The report the test wrote says what failed; one it could not write is made here.
    grep -q '<testsuites' "$report" 2>/dev/null || fail "the window test ended with status $status"
    exit 1
fi
expect_every_page_right com8 "$pages"
expect_every_page_right com9 "$pages"

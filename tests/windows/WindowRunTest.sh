#!/usr/bin/env bash
# A whole update run of the window on Windows: WindowRunWineTest.exe under Wine drives the main window,
# which lists the machine's ports from the registry, through COM8, registered in the prefix's registry as
# a serial port and mapped to the simulator's pseudo-terminal. It passes when the window test passes
# (it reads the boxes back) and the simulator got every page byte for byte. The same program checks that
# the open window's port list follows ports registered and unregistered, and the station window updates
# the instrument played on COM9 the same way, and the window updates the one on COM11 from a file named
# outside the code page, chosen in its file dialog. Then, in a program of its own on the Windows platform's
# windows, the end of the session in the middle of a run on COM10.
# Usage: WindowRunTest.sh TEST_EXE REPORT_XML (PW_HOST_TOOLS and WINEPREFIX: see SimOnComPort.sh;
# PW_QT_WINDOWS the folder of Qt for Windows; DISPLAY: an X display, or none and Xvfb is started for
# the test)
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

# The Windows platform's windows show on a display: a virtual one unless the caller gives one. Every
# Wine program of the test runs on it, the first as well: Wine's desktop, made by the first program
# that shows a window and kept for a few seconds after the last one ends, takes that program's display,
# and on a desktop made without one a window's box never goes away when answered.
xvfb_pid=
finish() {
    reg delete "$key" /v '\Device\PagewrightSim8' /f
    reg delete "$key" /v '\Device\PagewrightSim10' /f
    reg delete "$key" /v '\Device\PagewrightSim11' /f
    if [[ -n $xvfb_pid ]]; then
        # Wine's own processes on this display go first, so that none of them outlives it.
        /usr/lib/wine/wineserver -k >/dev/null 2>&1
        kill "$xvfb_pid" 2>/dev/null
    fi
    finish_sim
}
trap finish EXIT
if [[ -z ${DISPLAY:-} ]]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r -t 20 xvfb_line <&3 || fail "Xvfb did not start"
    xvfb_pid=${xvfb_line#pid }
    read -r -t 20 display <&3 || fail "Xvfb gave no display"
    export DISPLAY=:$display
fi

start_sim com8 "$pages" --baud 1000000 --power-on-delay 100
start_sim com9 "$pages" --baud 1000000 --power-on-delay 100
start_sim com10 "$pages" --baud 115200 --power-on-delay 100
start_sim com11 "$pages" --baud 1000000 --power-on-delay 100
reg add "$key" /v '\Device\PagewrightSim8' /t REG_SZ /d COM8 /f || fail "COM8 could not be registered"
reg add "$key" /v '\Device\PagewrightSim10' /t REG_SZ /d COM10 /f || fail "COM10 could not be registered"
reg add "$key" /v '\Device\PagewrightSim11' /t REG_SZ /d COM11 /f || fail "COM11 could not be registered"

windows_work="Z:${work//\//\\}"
PW_WINE_PORT=COM8 PW_WINE_FILE="$windows_work\\com8\\fw.fwu" PW_WINE_DIR="$windows_work" \
    PW_WINE_STATION_PORT=COM9 PW_WINE_STATION_FILE="$windows_work\\com9\\fw.fwu" PW_WINE_PAGES=$pages \
    PW_WINE_NAMES_PORT=COM11 PW_WINE_NAMES_FILE="$windows_work\\com11\\fw.fwu" \
    QT_PLUGIN_PATH="Z:${PW_QT_WINDOWS//\//\\}\\plugins" \
    timeout 150 bash "$here/../../scripts/wine-run.sh" "$test_exe" --gtest_output="xml:$report" \
    --gtest_filter='-*LogOff*' >"$work/window.out" 2>&1
status=$?
grep -v '^wine: Read access denied' "$work/window.out" | sed 's/^/    /'
if [[ $status != 0 ]]; then
    # The report the test wrote says what failed; one it could not write is made here.
    grep -q '<testsuites' "$report" 2>/dev/null || fail "the window test ended with status $status"
    exit 1
fi

session_report=${report%.xml}-session.xml
PW_WINE_SESSION_PORT=COM10 PW_WINE_SESSION_FILE="$windows_work\\com10\\fw.fwu" PW_WINE_DIR="$windows_work" \
    QT_PLUGIN_PATH="Z:${PW_QT_WINDOWS//\//\\}\\plugins" \
    timeout 150 bash "$here/../../scripts/wine-run.sh" "$test_exe" --gtest_output="xml:$session_report" \
    --gtest_filter='*LogOff*' -platform windows >"$work/session.out" 2>&1
status=$?
grep -v '^wine: Read access denied' "$work/session.out" | sed 's/^/    /'
if [[ $status != 0 ]]; then
    grep -q '<testsuites' "$session_report" 2>/dev/null || fail "the log-off test ended with status $status"
    exit 1
fi
expect_every_page_right com8 "$pages"
expect_every_page_right com9 "$pages"
expect_every_page_right com11 "$pages"

#!/usr/bin/env bash
# The Windows installer under Wine: installs silently, the installed program starts and shows its
# window (a picture of the screen is kept), closes when asked as Windows asks a program to close and
# then has written its settings, and the uninstaller removes every file it installed, the Start-menu
# entries and the uninstall key, leaving the settings and with them their folder.
# Usage: InstallerTest.sh SETUP_EXE REPORT_XML SCREENSHOT_PNG (WINEPREFIX: the tests' prefix; DISPLAY: an
# X display, or none and Xvfb is started for the test, and Wine's processes end with it)
set -uo pipefail
setup=$1
report=$2
screenshot=$3
suite=Installer
case=InstallsStartsAndUninstalls
here=$(cd "$(dirname "$0")" && pwd)
wine=(bash "$here/../../scripts/wine-run.sh")

source "$here/TestReport.sh"
[[ -f $setup && -n ${WINEPREFIX:-} ]] || fail "no installer ($setup) or no Wine prefix"

xvfb_pid=
program_pid=
finish() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
    if [[ -n $xvfb_pid ]]; then
        # Wine's own processes on this display go first, so that none of them outlives it.
        /usr/lib/wine/wineserver -k >/dev/null 2>&1
        kill "$xvfb_pid" 2>/dev/null
    fi
}
trap finish EXIT
if [[ -z ${DISPLAY:-} ]]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r -t 20 xvfb_line <&3 || fail "Xvfb did not start"
    xvfb_pid=${xvfb_line#pid }
    read -r -t 20 display <&3 || fail "Xvfb gave no display"
    export DISPLAY=:$display
fi

folder="$WINEPREFIX/drive_c/Program Files/Pagewright"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pagewright'

timeout 120 "${wine[@]}" "Z:${setup//\//\\}" /S || fail "the installer ended with status $?"
for file in pagewright.exe pagewright-station.exe pagewright-station-window.exe pagewright-fwu.exe pagewright-record.exe \
            Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll libstdc++-6.dll uninstall.exe; do
    [[ -f $folder/$file ]] || fail "the installer did not install $file"
done
[[ -f "$menu/RVK-318 Pagewright.lnk" ]] || fail "no Start-menu entry for the program"
[[ -f "$menu/RVK-318 Pagewright Station.lnk" ]] || fail "no Start-menu entry for the station"
"${wine[@]}" reg query "$key" /v DisplayVersion >/dev/null 2>&1 || fail "no uninstall key"
installed=$(find "$folder" -type f | wc -l)
echo "installed: $installed files, $(du -sh "$folder" | cut -f1)"

# The installed program alone, with nothing of the build on its path: it must carry all it needs. Its
# settings choose no port, so that it opens none of those Wine maps to the machine's own serial devices.
printf '[Common]\r\nPortIndex=-1\r\n' >"$folder/pagewright.ini"
WINEPATH= "${wine[@]}" 'C:\Program Files\Pagewright\pagewright.exe' >/dev/null 2>&1 &
program_pid=$!
shown=0
for _ in $(seq 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"RVK-318 Pagewright"'; then
        shown=1
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || fail "the installed program ended at its start"
    sleep 0.1
done
((shown)) || fail "the installed program showed no window titled RVK-318 Pagewright"
sleep 1 # its first paint
import -window root "$screenshot" 2>/dev/null && echo "screenshot: $screenshot"

# Closed as Windows asks a program to close (taskkill without /F sends the window WM_CLOSE).
"${wine[@]}" taskkill /IM pagewright.exe >/dev/null 2>&1
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not close when asked"
wait "$program_pid"
program_pid=
grep -q '^FileName=' "$folder/pagewright.ini" || fail "the program wrote no settings beside itself at its close"

# The uninstaller runs from a copy of itself in the temporary folder and returns at once: wait for it.
timeout 60 "${wine[@]}" 'C:\Program Files\Pagewright\uninstall.exe' /S || fail "the uninstaller ended with status $?"
for _ in $(seq 300); do
    [[ -f $folder/uninstall.exe ]] || break
    sleep 0.1
done
left=$(cd "$folder" 2>/dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[[ $left == "pagewright.ini " ]] || fail "after uninstalling, the program's folder holds: ${left:-nothing}"
[[ -e "$menu/RVK-318 Pagewright.lnk" || -e "$menu/RVK-318 Pagewright Station.lnk" ]] &&
    fail "the uninstaller left a Start-menu entry"
"${wine[@]}" reg query "$key" >/dev/null 2>&1 && fail "the uninstaller left its key"
echo "uninstalled: the settings file stays, nothing else"
write_report passed ""

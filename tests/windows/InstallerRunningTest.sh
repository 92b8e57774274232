#!/usr/bin/env bash
# The installer and the uninstaller while a program of the installation runs, under Wine: made from the
# installer's own script with the command-line station alone as its files (so that it needs no Qt), it
# installs into a folder of its own; while the installed station runs, the installer and the uninstaller,
# silent, end with status 2 and change nothing (no file replaced or removed, the uninstall key kept); once
# it has ended, the uninstaller removes the installation.
# Usage: InstallerRunningTest.sh STATION_EXE FWU_EXE REPORT_XML (WINEPREFIX: the tests' prefix)
set -uo pipefail
station=$1
fwu=$2
report=$3
suite=InstallerWhileRunning
case=RefusesAndChangesNothing
here=$(cd "$(dirname "$0")" && pwd)
wine=(bash "$here/../../scripts/wine-run.sh")

source "$here/TestReport.sh"
[[ -n ${WINEPREFIX:-} ]] || skip "no Wine prefix (scripts/windows-test.sh gives one)"
command -v makensis >/dev/null || skip "no makensis (the Debian package nsis)"
command -v convert >/dev/null || skip "no convert (imagemagick) to make the installer's icon"

work=$(mktemp -d)
station_pid=
folder="$WINEPREFIX/drive_c/pwtest-running"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pagewright'
finish() {
    [[ -n $station_pid ]] && kill "$station_pid" 2>/dev/null
    # A test that failed before its uninstall leaves no installation behind for the tests after it.
    [[ -d $folder ]] && "${wine[@]}" reg delete "$key" /f >/dev/null 2>&1
    rm -rf "$work" "$folder"
}
trap finish EXIT

stage=$work/stage
mkdir -p "$stage"
cp "$station" "$stage/pagewright-station.exe"
printf '!insertmacro PagewrightFile "" "pagewright-station.exe" "%s"\n' "$stage/pagewright-station.exe" \
    >"$stage/files.nsh"
printf 'Delete "$INSTDIR\\pagewright-station.exe"\n' >"$stage/unfiles.nsh"
convert -size 32x32 xc:navy "$work/icon.ico" || fail "the icon could not be made"
makensis -V2 -DVERSION=0.0.1 -DSTAGE="$stage" -DICON="$work/icon.ico" -DOUTFILE="$work/pw-setup.exe" \
    "$here/../../packaging/windows/pagewright.nsi" >"$work/makensis.log" 2>&1 ||
    fail "the installer could not be made: $(tail -3 "$work/makensis.log")"
setup="Z:${work//\//\\}\\pw-setup.exe"

# A folder without a blank: /D= and _?= take the rest of the command line as it is, and Wine would quote it.
timeout 120 "${wine[@]}" "$setup" /S '/D=C:\pwtest-running' || fail "the installer ended with status $?"
[[ -f $folder/pagewright-station.exe && -f $folder/uninstall.exe ]] || fail "the installer installed nothing"

# The installed station, serving a port that is not there, runs until it is ended.
timeout 60 "${wine[@]}" "$fwu" make "Z:${work//\//\\}\\fw.fwu" --pages 2 >"$work/fwu.log" 2>&1 ||
    fail "the update file could not be made: $(tail -1 "$work/fwu.log")"
"${wine[@]}" 'C:\pwtest-running\pagewright-station.exe' --watch --file "Z:${work//\//\\}\\fw.fwu" COM99 \
    >"$work/station.log" 2>&1 &
station_pid=$!
for _ in $(seq 100); do
    "${wine[@]}" tasklist 2>/dev/null | grep -qi pagewright-station && break
    kill -0 "$station_pid" 2>/dev/null || fail "the installed station ended at its start: $(cat "$work/station.log")"
    sleep 0.2
done
state() {
    (cd "$folder" && find . -type f -exec md5sum {} + | sort)
}
before=$(state)
timeout 120 "${wine[@]}" "$setup" /S '/D=C:\pwtest-running'
status=$?
[[ $status == 2 ]] || fail "the installer ended with status $status while the station ran (2 expected)"
timeout 60 "${wine[@]}" 'C:\pwtest-running\uninstall.exe' /S '_?=C:\pwtest-running'
status=$?
[[ $status == 2 ]] || fail "the uninstaller ended with status $status while the station ran (2 expected)"
[[ $(state) == "$before" ]] || fail "the installer or the uninstaller changed the files of the running station"
"${wine[@]}" reg query "$key" /v DisplayVersion >/dev/null 2>&1 || fail "the uninstaller removed the uninstall key"

kill "$station_pid" 2>/dev/null
wait "$station_pid" 2>/dev/null
station_pid=
timeout 60 "${wine[@]}" 'C:\pwtest-running\uninstall.exe' /S '_?=C:\pwtest-running' ||
    fail "the uninstaller ended with status $? once the station had ended"
[[ -f $folder/pagewright-station.exe ]] && fail "the uninstaller left the station once it had ended"
"${wine[@]}" reg query "$key" >/dev/null 2>&1 && fail "the uninstaller left its key"
write_report passed ""

#!/usr/bin/env bash
# Names outside the system's code page on Windows: a user whose profile folder holds "Jürgen", "Łódź" and
# "測試", and an update file named "Прошивка" in such a folder. pagewright-station.exe under Wine updates
# the simulated instrument on COM10 from that file, and its run record, kept in the profile's local
# application-data folder, names the file byte for byte. Passes when the run completes, every page came
# right, and the record's line holds the file's full name in UTF-8.
# Usage: StationWideNamesTest.sh STATION_EXE REPORT_XML (PW_HOST_TOOLS and WINEPREFIX: see SimOnComPort.sh)
set -uo pipefail
station=$1
report=$2
suite=StationWideNames
case=ProfileAndUpdateFileOutsideTheCodePage
here=$(cd "$(dirname "$0")" && pwd)
pages=8
source "$here/SimOnComPort.sh"

start_sim com10 "$pages"
folder="$work/測試 Łódź"
file="$folder/Прошивка Jürgen.fwu"
profile="$work/Jürgen Łódź 測試"
mkdir -p "$folder" "$profile/AppData/Local" && cp "$work/com10/fw.fwu" "$file" || fail "the update file could not be placed"
# The user's local application-data folder is the profile's, as the shell names it (Wine sets USERPROFILE
# itself, so the shell's own value is set, and set back at the end); the command line reaches Wine in
# UTF-8 whatever the caller's locale.
windows_file="Z:${file//\//\\}"
local_data="Z:${profile//\//\\}\\AppData\\Local"
shell_folders='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
wine=/usr/lib/wine/wine64
before=$("$wine" reg query "$shell_folders" /v "Local AppData" 2>/dev/null | sed -n 's/.*REG_EXPAND_SZ *//p' | tr -d '\r')
restore_folders() {
    "$wine" reg add "$shell_folders" /v "Local AppData" /t REG_EXPAND_SZ /d "${before:-%USERPROFILE%\AppData\Local}" /f \
        >/dev/null 2>&1
    finish_sim
}
trap restore_folders EXIT
# A registry file in UTF-16, as the registry editor reads names outside the code page.
{
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n' "$shell_folders"
    printf '"Local AppData"="%s"\r\n' "${local_data//\\/\\\\}"
} | iconv -f UTF-8 -t UTF-16 >"$work/folders.reg" || fail "the registry file could not be made"
"$wine" reg import "Z:${work//\//\\}\\folders.reg" >"$work/reg.log" 2>&1 ||
    fail "the profile's folder could not be set: $(cat "$work/reg.log")"
LC_ALL=C.UTF-8 timeout 120 bash "$here/../../scripts/wine-run.sh" "$station" \
    --file "$windows_file" --json --silence 20 COM10 >"$work/station.out" 2>"$work/station.err"
status=$?
echo "station: exit status $status"
sed 's/^/    /' "$work/station.out"
tail -20 "$work/station.err" | sed 's/^/    /'
# A station that refused the file leaves the simulator waiting for a run: nothing to wait for then.
[[ $status == 0 ]] || fail "the station ended with status $status"
expect_every_page_right com10 "$pages"
outcome=$(grep '"event":"outcome"' "$work/station.out" | tail -1)
[[ $outcome == *'"outcome":"complete"'* ]] || fail "the station did not report the run complete: ${outcome:-no outcome}"
record="$profile/AppData/Local/pagewright/runs.csv"
[[ -f $record ]] || fail "no run record in the profile's folder ($(find "$profile" -type f | head -5 | tr '\n' ' '))"
sed 's/^/    /' "$record"
grep -qF "$windows_file" "$record" || fail "the record does not name the update file $windows_file byte for byte"
write_report passed ""

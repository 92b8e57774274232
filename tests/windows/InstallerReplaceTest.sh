#!/usr/bin/env bash
# An installation over an earlier one under Wine replaces every file or none. The installer, made from the
# installer's own script with three files (so that it needs no Qt), installs into a folder of its own;
# each installed file then gets a mark at its end, standing for an earlier version. While another
# program holds the middle file open, shared with nobody, the installer, silent, ends with status 2: every
# file still bears its mark (none was replaced, not even the one before it), no folder of its work is
# left, the uninstall key stays and the installed station still starts. Once the file is let go, the
# installer replaces all three.
# Usage: InstallerReplaceTest.sh STATION_EXE FWU_EXE HOLD_EXE REPORT_XML (WINEPREFIX: the tests' prefix)
set -uo pipefail
station=$1
fwu=$2
hold=$3
report=$4
suite=InstallerOverAnEarlierOne
case=ReplacesEveryFileOrNone
here=$(cd "$(dirname "$0")" && pwd)
wine=(bash "$here/../../scripts/wine-run.sh")

source "$here/TestReport.sh"
[[ -n ${WINEPREFIX:-} ]] || skip "no Wine prefix (scripts/windows-test.sh gives one)"
command -v makensis >/dev/null || skip "no makensis (the Debian package nsis)"
command -v convert >/dev/null || skip "no convert (imagemagick) to make the installer's icon"

work=$(mktemp -d)
hold_pid=
folder="$WINEPREFIX/drive_c/pwtest-replace"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pagewright'
finish() {
    if [[ -n $hold_pid ]]; then
        exec 4>&-
        kill "$hold_pid" 2>/dev/null
    fi
    # A test that failed before its uninstall leaves no installation behind for the tests after it.
    [[ -d $folder ]] && "${wine[@]}" reg delete "$key" /f >/dev/null 2>&1
    rm -rf "$work" "$folder"
}
trap finish EXIT

stage=$work/stage
mkdir -p "$stage"
cp "$station" "$stage/pagewright-station.exe"
cp "$fwu" "$stage/pagewright-fwu.exe"
printf 'RVK-318 Pagewright\r\n' >"$stage/copyright.txt"
files=(copyright.txt pagewright-fwu.exe pagewright-station.exe)
for file in "${files[@]}"; do
    printf '!insertmacro PagewrightFile "" "%s" "%s"\n' "$file" "$stage/$file"
done >"$stage/files.nsh"
for file in "${files[@]}"; do
    printf 'Delete "$INSTDIR\\%s"\n' "$file"
done >"$stage/unfiles.nsh"
convert -size 32x32 xc:navy "$work/icon.ico" || fail "the icon could not be made"
makensis -V2 -DVERSION=0.0.1 -DSTAGE="$stage" -DICON="$work/icon.ico" -DOUTFILE="$work/pw-setup.exe" \
    "$here/../../packaging/windows/pagewright.nsi" >"$work/makensis.log" 2>&1 ||
    fail "the installer could not be made: $(tail -3 "$work/makensis.log")"
setup="Z:${work//\//\\}\\pw-setup.exe"
install() {
    # A folder without a blank: /D= takes the rest of the command line as it is, and Wine would quote it.
    timeout 120 "${wine[@]}" "$setup" /S '/D=C:\pwtest-replace'
}

install || fail "the installer ended with status $? on an empty folder"
for file in "${files[@]}"; do
    [[ -f $folder/$file ]] || fail "the installer did not install $file"
    printf 'earlier version\n' >>"$folder/$file"
done
state() {
    (cd "$folder" && find . -type f -exec md5sum {} + | sort -k2)
}
before=$(state)

# The middle file held: the first one would be replaced before it, the last one after it.
exec 4> >(exec "${wine[@]}" "$hold" 'C:\pwtest-replace\pagewright-fwu.exe' >"$work/hold.log" 2>&1)
hold_pid=$!
for _ in $(seq 100); do
    grep -q held "$work/hold.log" && break
    sleep 0.1
done
grep -q held "$work/hold.log" || fail "the file could not be held: $(cat "$work/hold.log")"
install
status=$?
if [[ $(state) != "$before" ]]; then
    diff <(echo "$before") <(state) | sed 's/^/    /'
    fail "the installer changed the installation though it could not replace every file (status $status)"
fi
[[ $status == 2 ]] || fail "the installer ended with status $status while a file was held (2 expected)"
timeout 60 "${wine[@]}" 'C:\pwtest-replace\pagewright-station.exe' --version >"$work/version.log" 2>&1 ||
    fail "the earlier installation's station does not start any more: $(cat "$work/version.log")"
"${wine[@]}" reg query "$key" /v DisplayVersion >/dev/null 2>&1 || fail "the failed installation removed the uninstall key"

exec 4>&-
wait "$hold_pid" 2>/dev/null
hold_pid=
install || fail "the installer ended with status $? once the file was let go"
for file in "${files[@]}"; do
    cmp -s "$stage/$file" "$folder/$file" || fail "$file was not replaced once the file was let go"
done
leftover=$(cd "$folder" && find . -mindepth 1 -type d)
[[ -z $leftover ]] || fail "the installer left folders of its work: $leftover"
timeout 60 "${wine[@]}" 'C:\pwtest-replace\uninstall.exe' /S '_?=C:\pwtest-replace' ||
    fail "the uninstaller ended with status $?"
write_report passed ""

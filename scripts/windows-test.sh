#!/usr/bin/env bash
# The Windows build's tests under Wine: cross-builds the program, the station, the tools and the tests
# with Qt for Windows (preset windows; scripts/windows-qt.sh makes Qt when its cache lacks it), and runs
# the test programs under Wine in a prefix of the tests' own: the layers that touch no port, the link's
# tests against a pair of COM ports joined back to back, whole update runs of the station and of the
# window against the simulator on a COM port, and the installer (scripts/windows.sh) installed, started
# and removed again. Where Qt for Windows cannot be made, the build without it (preset windows-core)
# runs all but the window and the installer. Ends with one line: how many test cases ran, passed,
# failed and were skipped, and the time.
# A machine that cannot get the cross compiler or Wine from its archive skips the stage with the reason
# (exit 0); a test that fails fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
skip() {
    echo "=== windows: skipped: $*"
    exit 0
}
bash scripts/deps.sh g++-mingw-w64-x86-64-posix wine64 libgtest-dev xvfb x11-utils imagemagick nsis ||
    skip "the cross compiler or Wine could not be installed"
[[ -x /usr/lib/wine/wine64 ]] || skip "Wine has no 64-bit loader at /usr/lib/wine/wine64"

mkdir -p build
if qt=$(bash scripts/windows-qt.sh 2>build/windows-qt.log); then
    preset=windows
    export PW_QT_WINDOWS=$qt
    cmake --preset windows -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" >/dev/null
else
    tail -20 build/windows-qt.log | sed 's/^/    /'
    echo "=== windows: Qt for Windows could not be made (the end of its log above): the window's tests and the installer are left out"
    preset=windows-core
    cmake --preset windows-core >/dev/null
fi
build=build/$preset
cmake --build --preset "$preset" -j "$(nproc)"

# One display for every Wine program of the stage, a virtual one unless the caller gives one: Wine's
# desktop takes the display of the program that made it and outlives the last program by a few seconds,
# so a test that shows the Windows platform's windows must not find a desktop a program without a
# display made.
xvfb_pid=
if [[ -z ${DISPLAY:-} ]]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    if ! read -r -t 20 xvfb_line <&3 || ! xvfb_pid=${xvfb_line#pid } || ! read -r -t 20 display <&3; then
        echo "=== windows: Xvfb gave no display for the Wine programs" >&2
        exit 1
    fi
    export DISPLAY=:$display
fi
helpers=()
finish() {
    for pid in "${helpers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
}
trap finish EXIT

# A prefix of the tests' own, made afresh, so nothing of another run or of the user's own prefix counts.
export WINEPREFIX=$PWD/$build/wineprefix
rm -rf "$WINEPREFIX" "$build"/tests/windows/*.xml "$build/Testing/Temporary/LastTestsFailed.log"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if ! timeout 300 /usr/lib/wine/wine64 wineboot -i >"$build/wineboot.log" 2>&1; then
    sed 's/^/    /' "$build/wineboot.log" | tail -20
    skip "Wine could not make its prefix (wineboot failed; its log above)"
fi
# A program that crashes ends with its report on standard error, as without a display, instead of
# waiting for somebody to close Wine's crash window.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 || true
# Wine maps the machine's own serial devices as COM ports of the prefix, each time it starts (COM1 to
# /dev/ttyS0, the virtual machine's console here), and no setting of the prefix stops it: the tests open
# only the COM ports mapped below and by themselves, and match patterns only against names of their own.
# One Wine server for all the test programs, ended with the stage, and the helpers below with it.
/usr/lib/wine/wineserver -p 2>/dev/null || true

# What the tests on COM ports take from the Linux build: pty-link, whose two pseudo-terminals joined back
# to back are mapped as COM5 (the port under test) and COM6 (the instrument's end) for the link tests;
# the simulator and the update-file tool for the whole update run (COM7, mapped by that test). Without
# them those tests skip and say why.
host=build/debug
if cmake --preset debug >/dev/null &&
    cmake --build --preset debug -j "$(nproc)" --target pty-link pagewright-sim pagewright-fwu \
        >"$build/host-build.log" 2>&1; then
    export PW_HOST_TOOLS=$PWD/$host
    "$host/tests/support/pty-link" >"$build/pty-link.txt" &
    helpers+=($!)
    for _ in $(seq 50); do
        (($(wc -l <"$build/pty-link.txt") >= 2)) && break
        sleep 0.1
    done
    if (($(wc -l <"$build/pty-link.txt") >= 2)); then
        ln -sfn "$(sed -n 1p "$build/pty-link.txt")" "$WINEPREFIX/dosdevices/com5"
        ln -sfn "$(sed -n 2p "$build/pty-link.txt")" "$WINEPREFIX/dosdevices/com6"
        export PW_TEST_COM_PORT=COM5 PW_TEST_COM_PEER=COM6
    else
        echo "=== windows: pty-link gave no pair of pseudo-terminals; the link tests on COM ports skip"
    fi
else
    tail -20 "$build/host-build.log" | sed 's/^/    /'
    echo "=== windows: the Linux build's helpers could not be built (its log above); the COM-port tests skip"
fi

status=0 unreported=()
ctest --preset "$preset" -j 2 || status=$?

# The installer, made as scripts/windows.sh makes it for a user, installed, started and removed again.
if [[ $preset == windows ]]; then
    echo "=== windows: the installer"
    if setup=$(bash scripts/windows.sh 2>"$build/installer.log"); then
        timeout 300 bash tests/windows/InstallerTest.sh "$PWD/$setup" "$build/tests/windows/InstallerTest.xml" \
            "$build/pagewright-under-wine.png" || { status=1; unreported+=(InstallerTest); }
    else
        tail -20 "$build/installer.log" | sed 's/^/    /'
        echo "=== windows: the installer could not be made (the end of its log above)"
        status=1
    fi
fi

# The counts of the test cases, from GoogleTest's reports (the whole update run writes one alike); a
# program that reports nothing (the stored fuzz inputs' replays) counts as one case.
ran=0 failed=0 skipped=0
for xml in "$build"/tests/windows/*.xml; do
    [[ -f $xml ]] || continue
    tests=$(sed -n 's/.*<testsuites tests="\([0-9]*\)".*/\1/p' "$xml" | head -1)
    fails=$(sed -n 's/.*<testsuites[^>]* failures="\([0-9]*\)".*/\1/p' "$xml" | head -1)
    ran=$((ran + ${tests:-0}))
    failed=$((failed + ${fails:-0}))
    skipped=$((skipped + $(grep -c 'result="skipped"' "$xml" || true)))
    # Each skipped case once, with the reason it gave (without the source line GoogleTest puts before it).
    grep -A1 'result="skipped"' "$xml" |
        sed -n 's/.*<testcase name="\([^"]*\)".* classname="\([^"]*\)".*/\2.\1/p; s/.*<skipped message="\([^"]*\)".*/\1/p' |
        sed 's/^[^ ]*&#x0A;//' | paste - - | sed 's/^\([^\t]*\)\t/    skipped: \1: /' || true
done
replays=$(ctest --preset "$preset" -N -R _replay | sed -n 's/^Total Tests: //p')
ran=$((ran + ${replays:-0}))
# A program that failed without a report telling it (killed at its time limit, crashed before writing it,
# a replay) counts as one failed case, so that the count never says less than the status.
if [[ $status != 0 ]]; then
    while IFS=: read -r _ name; do
        xml=$build/tests/windows/$name.xml
        if [[ -f $xml ]] && ! grep -q '<testsuites[^>]* failures="0"' "$xml"; then
            continue
        fi
        [[ -f $xml || $name == *_replay ]] || ran=$((ran + 1))
        failed=$((failed + 1))
        echo "    failed without a report of the failure: $name (see ctest's output above)"
    done < <(cat "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null; ((${#unreported[@]} == 0)) || printf '0:%s\n' "${unreported[@]}")
fi
echo "=== windows: $((ran - failed - skipped)) passed, $failed failed, $skipped skipped, of $ran test cases" \
     "in $((SECONDS - start)) s (under Wine)"
exit "$status"

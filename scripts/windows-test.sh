#!/usr/bin/env bash
# The Windows build's tests under Wine: cross-builds the layers that touch no port and the Windows ways
# of the platform (preset windows-core, which needs no Qt for Windows), and runs their test programs
# under Wine in a prefix of the tests' own. Ends with one line: how many test cases ran, passed, failed
# and were skipped, and the time.
# A machine that cannot get the cross compiler or Wine from its archive skips the stage with the reason
# (exit 0); a test that fails fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
skip() {
    echo "=== windows: skipped: $*"
    exit 0
}
bash scripts/deps.sh g++-mingw-w64-x86-64-posix wine64 libgtest-dev ||
    skip "the cross compiler or Wine could not be installed"
[[ -x /usr/lib/wine/wine64 ]] || skip "Wine has no 64-bit loader at /usr/lib/wine/wine64"

build=build/windows-core
cmake --preset windows-core >/dev/null
cmake --build --preset windows-core -j "$(nproc)"

# A prefix of the tests' own, made afresh, so nothing of another run or of the user's own prefix counts.
export WINEPREFIX=$PWD/$build/wineprefix
rm -rf "$WINEPREFIX" "$build"/tests/windows/*.xml
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if ! timeout 300 /usr/lib/wine/wine64 wineboot -i >"$build/wineboot.log" 2>&1; then
    sed 's/^/    /' "$build/wineboot.log" | tail -20
    skip "Wine could not make its prefix (wineboot failed; its log above)"
fi
# One Wine server for all the test programs, ended with the stage.
/usr/lib/wine/wineserver -p 2>/dev/null || true
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

status=0
ctest --preset windows-core -j 2 || status=$?

# The counts of the test cases, from GoogleTest's reports; a program that reports nothing (the stored
# fuzz inputs' replays) counts as one case.
ran=0 failed=0 skipped=0
for xml in "$build"/tests/windows/*.xml; do
    [[ -f $xml ]] || continue
    tests=$(sed -n 's/.*<testsuites tests="\([0-9]*\)".*/\1/p' "$xml" | head -1)
    fails=$(sed -n 's/.*<testsuites[^>]* failures="\([0-9]*\)".*/\1/p' "$xml" | head -1)
    ran=$((ran + ${tests:-0}))
    failed=$((failed + ${fails:-0}))
    skipped=$((skipped + $(grep -c 'result="skipped"' "$xml" || true)))
    grep -A1 'result="skipped"' "$xml" | sed -n 's/.*<skipped message="\([^"]*\)".*/    skipped: \1/p' || true
done
replays=$(ctest --preset windows-core -N -R _replay | sed -n 's/^Total Tests: //p')
ran=$((ran + ${replays:-0}))
echo "=== windows: $((ran - failed - skipped)) passed, $failed failed, $skipped skipped, of $ran test cases" \
     "in $((SECONDS - start)) s (under Wine)"
exit "$status"

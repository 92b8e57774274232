#!/usr/bin/env bash
# The project's one test command: installs what is missing, builds, and runs every test in the debug
# build (with the tests on real serial drivers in a QEMU guest, label realport), again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded layers (platform, link), the station and the run's
# logic (run, no Qt) under ThreadSanitizer, and everything but the end-to-end runs in the optimised
# release build, whose -O3 warnings differ from the debug build's.
# PW_TEST_PRESETS narrows it (e.g. PW_TEST_PRESETS=debug for a quick local run).
# Each preset ends with one line: how many tests passed, failed and were skipped, and the time; a skipped
# test's reason is listed above that line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The real-serial-driver test bed (a QEMU guest): when its packages cannot be installed, its test
# reports itself skipped with the reason.
scripts/deps.sh qemu-system-x86 busybox-static cpio ||
    echo "=== the real-port test bed's packages could not be installed; its test will be skipped"
jobs=$(nproc)
presets=${PW_TEST_PRESETS:-"debug asan tsan release"}

# The reasons the skipped tests gave, from CTest's log of the run just made.
skip_reasons() {
    local log="build/$1/Testing/Temporary/LastTest.log"
    [[ -f $log ]] || return 0
    awk '/^\[ RUN      \]/ { name = $4 }
         /: Skipped$/ { getline reason; print "    skipped " name ": " reason }' "$log"
}

for preset in $presets; do
    echo "=== $preset: configure, build, test"
    start=$SECONDS
    case $preset in
        # The debug build also runs the tests on real serial drivers, in one boot of a QEMU guest.
        debug) cmake --preset "$preset" -DPW_REALPORT_TESTS=ON >/dev/null ;;
        *) cmake --preset "$preset" >/dev/null ;;
    esac
    cmake --build --preset "$preset" -j "$jobs"
    selection=()
    case $preset in
        tsan) selection=(-L "platform|link|run|station") ;;
        release) selection=(-LE e2e) ;;
    esac
    output=$(mktemp)
    status=0
    ctest --preset "$preset" -j "$jobs" "${selection[@]}" | tee "$output" || status=$?
    total=$(sed -n 's/.* failed out of \([0-9]*\)$/\1/p' "$output")
    failed=$(sed -n 's/.*, \([0-9]*\) tests\{0,1\} failed out of .*/\1/p' "$output")
    skipped=$(grep -c '(Skipped)$' "$output" || true)
    disabled=$(grep -c '(Disabled)$' "$output" || true)
    rm -f "$output"
    skip_reasons "$preset"
    if [[ $preset == debug && -f build/debug/realport/skipped ]]; then
        echo "    skipped RealPort.GuestTests: $(cat build/debug/realport/skipped)"
    fi
    echo "=== $preset: $((${total:-0} - ${failed:-0} - skipped)) passed, ${failed:-?} failed, $skipped skipped," \
         "$disabled disabled, of ${total:-?} tests in $((SECONDS - start)) s"
    if ((status != 0)); then
        exit "$status"
    fi
done

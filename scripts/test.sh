#!/usr/bin/env bash
# The project's one test command: installs what is missing, builds, and runs every test in the debug
# build (with the tests on real serial drivers in a QEMU guest, label realport), again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded layers (platform, link), the station and the run's
# logic (run, no Qt) under ThreadSanitizer, and everything but the end-to-end runs in the optimised
# release build, whose -O3 warnings differ from the debug build's; last the Windows build's tests under
# Wine (scripts/windows-test.sh: with Qt for Windows, made on the first run; the layers, the link on COM
# ports, whole update runs of the station and the window, the installer).
# PW_TEST_PRESETS narrows it (e.g. PW_TEST_PRESETS=debug for a quick local run); PW_TEST_REALPORT=0 leaves
# the QEMU guest out.
# Each preset ends with one line: how many tests passed, failed and were skipped, and the time; the
# skipped tests are listed above that line, each once with the reason it gave.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
realport=${PW_TEST_REALPORT:-1}
# The real-serial-driver test bed (a QEMU guest): when its packages cannot be installed, its test
# reports itself skipped with the reason.
if [[ $realport != 0 ]]; then
    scripts/deps.sh qemu-system-x86 busybox-static cpio ||
        echo "=== the real-port test bed's packages could not be installed; its test will be skipped"
fi
jobs=$(nproc)
presets=${PW_TEST_PRESETS:-"debug asan tsan release windows"}

# CTest's run as it goes, without its closing list of the tests that did not run: the skipped ones are
# listed once, with their reasons, by list_skips.
without_skip_list() {
    awk '/^The following tests did not run:$/ { block = 1; header = $0; next }
         block && /^\t/ {
             if (/ \(Skipped\)$/) next
             if (header != "") { print header; header = "" }
         }
         !/^\t/ { block = 0; header = "" }
         { print; fflush() }'
}

# The tests CTest skipped in the run of preset $1 whose output is in $2, one line each with the reason
# the test gave (from CTest's log of that run).
list_skips() {
    local log="build/$1/Testing/Temporary/LastTest.log"
    [[ -f $log ]] || log=/dev/null
    awk 'FNR == NR {
             if ($0 ~ /^\t *[0-9]+ - .* \(Skipped\)$/) {
                 name = $0
                 sub(/^\t *[0-9]+ - /, "", name)
                 sub(/ \(Skipped\)$/, "", name)
                 order[++count] = name
             }
             next
         }
         /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); next }
         /: Skipped$/ { if ((getline line) > 0 && !(test in reason)) reason[test] = line; next }
         /^SKIPPED: / { if (!(test in reason)) reason[test] = substr($0, 10); next }
         END {
             for (i = 1; i <= count; ++i) {
                 why = reason[order[i]]
                 print "    " order[i] ": " (why != "" ? why : "(the test gave no reason)")
             }
         }' "$2" "$log"
}

for preset in $presets; do
    if [[ $preset == windows ]]; then
        echo "=== windows: cross-build, test under Wine"
        bash scripts/windows-test.sh
        continue
    fi
    echo "=== $preset: configure, build, test"
    start=$SECONDS
    case $preset in
        # The debug build also runs the tests on real serial drivers, in one boot of a QEMU guest.
        debug)
            cmake --preset "$preset" -DPW_REALPORT_TESTS="$([[ $realport != 0 ]] && echo ON || echo OFF)" \
                >/dev/null
            ;;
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
    ctest --preset "$preset" -j "$jobs" "${selection[@]}" | tee "$output" | without_skip_list || status=$?
    total=$(sed -n 's/.* failed out of \([0-9]*\)$/\1/p' "$output")
    failed=$(sed -n 's/.*, \([0-9]*\) tests\{0,1\} failed out of .*/\1/p' "$output")
    disabled=$(grep -c '(Disabled)$' "$output" || true)
    # One list and its count, from the same lines.
    skips=$(list_skips "$preset" "$output")
    skipped=$(grep -c . <<<"$skips" || true)
    rm -f "$output"
    if ((skipped > 0)); then
        echo "=== $preset: $skipped skipped:"
        echo "$skips"
    fi
    echo "=== $preset: $((${total:-0} - ${failed:-0} - skipped)) passed, ${failed:-?} failed, $skipped skipped," \
         "$disabled disabled, of ${total:-?} tests in $((SECONDS - start)) s"
    if ((status != 0)); then
        exit "$status"
    fi
done

#!/usr/bin/env bash
# Builds the end-to-end test program and runs the tests FILTER selects in it, with the window offscreen;
# the shared part of scripts/soak.sh and scripts/perf-run.sh.
# Usage: scripts/e2e-test.sh PRESET FILTER [GoogleTest option...]
# PW_BUILD_DIR names an existing build folder to use instead of configuring and building PRESET.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# < 2)); then
    echo "Usage: scripts/e2e-test.sh PRESET FILTER [GoogleTest option...]" >&2
    exit 2
fi
preset=$1
filter=$2
shift 2
if [[ -n "${PW_BUILD_DIR:-}" ]]; then
    build=$PW_BUILD_DIR
    cmake --build "$build" -j "${PW_JOBS:-2}" --target E2eTest
else
    build="$PWD/build/$preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "${PW_JOBS:-2}" --target E2eTest
fi
export QT_QPA_PLATFORM=offscreen
exec "$build/tests/e2e/E2eTest" --gtest_filter="$filter" "$@"

#!/usr/bin/env bash
# One full-size update run at the instrument's line rate (256 pages of 256 data bytes, 115200 baud) through
# the program (offscreen) and the simulated instrument; prints the run time against the line-limited time,
# the host's turnaround and the program's CPU time.
# Usage: scripts/perf-run.sh   (PW_BUILD_DIR: an existing build folder; default: the release preset)
set -euo pipefail
exec "$(dirname "$0")/e2e-test.sh" release 'Perf.*' --gtest_also_run_disabled_tests

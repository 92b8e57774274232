#!/usr/bin/env bash
# One full-size update run at the instrument's line rate (256 pages of 256 data bytes, 115200 baud) through
# the program (offscreen) and the simulated instrument; prints the run time against the line-limited time,
# the host's turnaround and the program's CPU time; once with the frame trace off and once with it on.
# The trace of each run with it on is kept in a folder of its own, named in the output.
# Usage: scripts/perf-run.sh   (PW_BUILD_DIR: an existing build folder; default: the release preset;
#                               PW_PERF_REPEAT: how many times to run the pair, alternating; default 1;
#                               PW_PERF_TRACE_DIR: the folder for the traces; default: a new one in /tmp)
set -euo pipefail
PW_PERF_TRACE_DIR=${PW_PERF_TRACE_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pagewright-perf-XXXXXX")}
export PW_PERF_TRACE_DIR
exec "$(dirname "$0")/e2e-test.sh" release 'Perf.*' --gtest_also_run_disabled_tests \
    --gtest_repeat="${PW_PERF_REPEAT:-1}"

#!/usr/bin/env bash
# Soak: RUNS complete update runs in a row in one window against one simulated instrument, with the
# program's threads, open descriptors and resident memory compared before and after.
# Usage: scripts/soak.sh [RUNS]   (default 300)
# PW_BUILD_DIR names an existing build folder to use; without it the debug preset is configured and built.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-300}
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "Usage: scripts/soak.sh [RUNS]   (RUNS: a whole number of runs, 1 or more)" >&2
    exit 2
fi
PW_SOAK_RUNS=$runs exec scripts/e2e-test.sh debug 'Soak.ManyRuns'

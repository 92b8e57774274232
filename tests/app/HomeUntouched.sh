#!/usr/bin/env bash
# Runs a test program with a home folder of its own and no XDG folders set, as a user's shell would start
# it, and fails when the program left anything in that home: no test may touch the user's own files
# (settings, the file dialog's history, run records, caches).
# Usage: HomeUntouched.sh TEST_PROGRAM [ARGS...]
set -uo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$home" "$@" >"$home.log" 2>&1
status=$?
left=$(cd "$home" && find . -mindepth 1 | head -20)
if ((status != 0)); then
    cat "$home.log"
fi
rm -f "$home.log"
if [[ -n $left ]]; then
    echo "the tests wrote into the user's home folder:"
    echo "$left"
    exit 1
fi
exit "$status"

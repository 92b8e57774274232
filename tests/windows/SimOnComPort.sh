# Sourced by the Windows tests that update the simulated instrument under Wine (StationRunTest.sh,
# WindowRunTest.sh): the simulator of the Linux build on a pseudo-terminal mapped as a COM port of the
# test prefix, and the test's result reported as TestReport.sh writes it (the sourcing script sets
# `report`, `suite` and `case` first).
# PW_HOST_TOOLS names the Linux build's folder with tools/sim/pagewright-sim and tools/fwu/pagewright-fwu,
# WINEPREFIX the tests' prefix (scripts/windows-test.sh gives both). Exit status 77: skipped, with the
# reason.

source "$(dirname "${BASH_SOURCE[0]}")/TestReport.sh"

tools=${PW_HOST_TOOLS:-}
if [[ -z $tools || ! -x $tools/tools/sim/pagewright-sim || -z ${WINEPREFIX:-} ]]; then
    skip "no simulator of the Linux build or no Wine prefix (scripts/windows-test.sh gives both)"
fi
work=$(mktemp -d)
sims=()
coms=()
finish_sim() {
    for pid in "${sims[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for com in "${coms[@]}"; do
        rm -f "$WINEPREFIX/dosdevices/$com"
    done
    rm -rf "$work"
}
trap finish_sim EXIT

# Makes the update file $work/<com>/fw.fwu of `pages` pages and starts a simulator on it, published as a
# port whose pseudo-terminal is mapped as COM port `com` (com7, ...) of the prefix. Further arguments go
# to the simulator. Each COM port has a simulator and a folder of its own.
declare -A sim_of
start_sim() { # com pages [simulator options...]
    local com=$1 pages=$2
    shift 2
    local dir=$work/$com
    mkdir -p "$dir" && mkdir -m 700 "$dir/run"
    "$tools/tools/fwu/pagewright-fwu" make "$dir/fw.fwu" --pages "$pages" --record-size 264 \
        >"$dir/fwu.log" 2>&1 || fail "the update file could not be made: $(tail -1 "$dir/fwu.log")"
    XDG_RUNTIME_DIR=$dir/run "$tools/tools/sim/pagewright-sim" --file "$dir/fw.fwu" --port sim --once \
        --quiet --report "$dir/sim.json" "$@" >"$dir/sim.log" 2>&1 &
    sims+=($!)
    sim_of[$com]=$!
    for _ in $(seq 100); do
        [[ -e $dir/run/serialcomm/sim ]] && break
        sleep 0.05
    done
    local line
    line=$(readlink -f "$dir/run/serialcomm/sim") || fail "the simulator published no port: $(cat "$dir/sim.log")"
    coms+=("$com")
    ln -sfn "$line" "$WINEPREFIX/dosdevices/$com"
}

# Waits for the end of the simulator on `com` and fails unless it ended with 0, which it does only when
# every page frame it got was the update file's page byte for byte, and reported all `pages` pages right.
expect_every_page_right() { # com pages
    local com=$1 pages=$2 status
    wait "${sim_of[$com]}"
    status=$?
    echo "simulator on $com: exit status $status"
    sed 's/^/    /' "$work/$com/sim.json" 2>/dev/null
    [[ $status == 0 ]] || fail "the simulator on $com ended with status $status: not every page came right"
    grep -q "\"pages_correct\": $pages," "$work/$com/sim.json" ||
        fail "the simulator on $com did not get all $pages pages right"
}

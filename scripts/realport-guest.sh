#!/usr/bin/env bash
# Runs inside the real-port test bed's guest (see scripts/realport.sh), on the host's files: the
# platform and link tests on both real ports, and whole update runs of the program against the
# simulator, each port under test wired to the other one. Writes `result` (pass or fail) and `summary`
# into OUT_DIR.
# Usage: realport-guest.sh BUILD_DIR OUT_DIR
set -u
build=$1
out=$2
export HOME=/tmp QT_QPA_PLATFORM=offscreen TMPDIR=/tmp
mkdir -p -m 0700 /tmp/runtime && export XDG_RUNTIME_DIR=/tmp/runtime

# The USB adapter shows up once the bus has been enumerated.
for _ in $(seq 1 600); do
    [[ -e /dev/ttyUSB0 ]] && break
    sleep 0.1
done
echo "realport: ports $(ls /dev/ttyUSB0 /dev/ttyS1 2>&1 | tr '\n' ' ')at $(cut -d' ' -f1 /proc/uptime) s"

failed=0
summary=$out/summary
: >"$summary"
# Runs one test program; its counts go to the summary.
run() {
    local label=$1
    shift
    local log=$out/$label.log start=$SECONDS
    "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    local passed failed_count skipped
    passed=$(grep -o '\[  PASSED  \] [0-9]*' "$log" | grep -o '[0-9]*$')
    failed_count=$(grep -c '^\[  FAILED  \] .*(' "$log")
    skipped=$(grep -o '\[  SKIPPED \] [0-9]* test' "$log" | grep -o '[0-9]*' | head -1)
    printf '%-28s passed %s, failed %s, skipped %s, %s s%s\n' "$label" "${passed:-0}" "$failed_count" \
        "${skipped:-0}" "$((SECONDS - start))" "$( ((status == 0)) || echo " (exit $status)")" >>"$summary"
    ((status == 0)) || failed=1
}

# The line's hang-up can be made on the 16550 only: the adapter's run leaves that test out.
run port-ttyUSB0 env PW_REALPORT_DEVICE=/dev/ttyUSB0 PW_REALPORT_PEER=/dev/ttyS1 "$build/tests/realport/RealPortTest" \
    --gtest_filter=-RealPortTest.HangUpOfTheLineIsAVanishedDevice
run port-ttyS1 env PW_REALPORT_DEVICE=/dev/ttyS1 PW_REALPORT_PEER=/dev/ttyUSB0 PW_REALPORT_HANGUP=1 \
    "$build/tests/realport/RealPortTest"
if [[ -x $build/tests/realport/RealPortRunTest ]]; then
    run update-ttyUSB0 env PW_REALPORT_DEVICE=/dev/ttyUSB0 PW_REALPORT_PEER=/dev/ttyS1 PW_REALPORT_PULL=1 \
        "$build/tests/realport/RealPortRunTest"
    run update-ttyS1 env PW_REALPORT_DEVICE=/dev/ttyS1 PW_REALPORT_PEER=/dev/ttyUSB0 \
        "$build/tests/realport/RealPortRunTest" --gtest_filter=RealPortRun.WholeUpdateIsByteExact
fi
grep -h '^realport:' "$out"/*.log >>"$summary" 2>/dev/null
cat "$summary"
if ((failed)); then echo fail >"$out/result"; else echo pass >"$out/result"; fi

#!/usr/bin/env bash
# Runs inside the real-port test bed's guest for scripts/realport-station.sh: pagewright-station on
# /dev/ttyUSB0, /dev/ttyUSB1 and /dev/ttyS1 at once, first one batch, then station mode with ttyUSB0's
# adapter pulled mid-run and plugged back 3 s later (two batches without the pull come first, the
# second showing how much run times vary here). Writes `result` and `summary` into OUT_DIR.
# Usage: realport-station-guest.sh BUILD_DIR OUT_DIR
set -u
build=$1
out=$2
export HOME=/tmp TMPDIR=/tmp XDG_STATE_HOME=/tmp/state
mkdir -p -m 0700 /tmp/runtime && export XDG_RUNTIME_DIR=/tmp/runtime
station=$build/station/pagewright-station
file=$build/realport/station.fwu
ports=(/dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyS1)
for _ in $(seq 1 600); do
    [[ -e /dev/ttyUSB0 && -e /dev/ttyUSB1 ]] && break
    sleep 0.1
done
echo "realport: ports $(ls "${ports[@]}" 2>&1 | tr '\n' ' ')at $(cut -d' ' -f1 /proc/uptime) s"

summary=$out/summary
: >"$summary"
failed=0
# One batch, nothing pulled; then another, to show how much run times vary here without a pull.
for batch in 1 2; do
    "$station" --file "$file" --port-wait 60 "${ports[@]}" >/tmp/batch$batch.log 2>&1
    status=$?
    cp /tmp/batch$batch.log "$out/"
    echo "station batch $batch: exit $status" | tee -a "$summary"
    ((status == 0)) || failed=1
done

# Station mode; ttyUSB0 is pulled once its run is a quarter through.
# Its lines go to the guest's own memory, not to the host's folder, whose every write is slow here.
"$station" --watch --json --file "$file" --port-wait 60 "${ports[@]}" >/tmp/watch.json 2>"$out/watch.err" &
watch=$!
pulled=0
for _ in $(seq 1 3000); do
    if ((pulled == 0)) && grep -q '"slot":"/dev/ttyUSB0".*"event":"progress","page":1[6-9]' /tmp/watch.json; then
        echo "@@realport pull"
        sleep 3
        echo "@@realport plug"
        pulled=1
    fi
    (($(grep -c '"event":"outcome"' /tmp/watch.json) >= 3)) && break
    sleep 0.1
done
kill -TERM "$watch"
wait "$watch"
cp /tmp/watch.json "$out/watch.json"
echo "station mode: pulled $pulled, outcomes: $(grep -o '"slot":"[^"]*".*"outcome":"[^"]*"' "$out/watch.json" |
    sed 's/"port".*"outcome"/ /' | tr '\n' ';')" | tee -a "$summary"
cp /tmp/state/pagewright/runs.csv "$out/runs.csv" 2>/dev/null
# Every run complete. The run times are figures to read against the second batch's (how much they vary
# here), not a limit: a guest emulated on a shared machine keeps no time.
python3 - "$out/runs.csv" >>"$summary" <<'PY' || failed=1
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
batches = list(dict.fromkeys(r["station_run"] for r in rows))
first = {r["slot"]: float(r["duration_s"]) for r in rows if r["station_run"] == batches[0]}
again = {r["slot"]: float(r["duration_s"]) for r in rows if len(batches) > 1 and r["station_run"] == batches[1]}
second = [r for r in rows if len(batches) > 2 and r["station_run"] == batches[2]]
ok = len(batches) == 3 and len(first) == 3 and len(second) == 3 and all(r["outcome"] == "complete" for r in rows)
for slot, seconds in again.items():
    print(f"{slot}: {first.get(slot)} s in the first batch, {seconds} s in the second ({seconds / first[slot]:.3f})")
for r in second:
    ratio = float(r["duration_s"]) / first.get(r["slot"], float("nan"))
    pulled = r["slot"] == "/dev/ttyUSB0"
    print(f"{r['slot']}: {first.get(r['slot'])} s without the pull, {r['duration_s']} s in station mode"
          f" ({ratio:.3f}){' (pulled)' if pulled else ''}, {r['outcome']}")

sys.exit(0 if ok else 1)
PY
cat "$summary"
if ((failed)); then echo fail >"$out/result"; else echo pass >"$out/result"; fi

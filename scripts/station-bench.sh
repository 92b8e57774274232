#!/usr/bin/env bash
# The station under load: 1, 8 and 16 simulated instruments at once, full-size updates (256 pages of 256
# data bytes, record size 264) at 115200 baud. For each batch: every run's time against the time its line
# alone needs (the bound scripts/perf-run.sh uses, from the simulator's report), the station's CPU time
# per slot against the batch's time, its peak memory, and the threads and descriptors it holds before the
# instruments come and after they are gone (station mode). Then the same 16 instruments served by 16
# separate stations, one port each. Prints a table; no limit is asserted.
# Usage: scripts/station-bench.sh   (PW_BUILD_DIR: a build folder with the station, the simulator and the
#                                     update-file tool; default: the release preset, built here;
#                                     PW_BENCH_SLOTS: the batches' sizes; default "1 8 16";
#                                     PW_BENCH_RECORD_DB=1: every station forwards its runs to the plant's
#                                     record on a PostgreSQL server of the tests, started here)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PW_BUILD_DIR:-$root/build/release}"
if [[ -z "${PW_BUILD_DIR:-}" ]]; then
    (cd "$root" && cmake --preset release >/dev/null &&
        cmake --build --preset release -j2 --target pagewright-station pagewright-sim pagewright-fwu \
            $([[ "${PW_BENCH_RECORD_DB:-0}" == 1 ]] && echo pw-test-pg) >/dev/null)
fi
work="$(mktemp -d /tmp/pagewright-station-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
"$build/tools/fwu/pagewright-fwu" make "$work/fw.fwu" --pages 256 --record-size 264 >/dev/null

python3 - "$build" "$work" <<'PY'
import json, os, resource, signal, subprocess, sys, time, glob

build, work = sys.argv[1], sys.argv[2]
station = f"{build}/station/pagewright-station"
# With the plant's record: a server of the tests for the length of the bench, every station forwarding.
record_db = []
if os.environ.get("PW_BENCH_RECORD_DB") == "1":
    server = subprocess.Popen([f"{build}/tests/support/pw-test-pg", "plant"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    address = server.stdout.readline().strip()
    if not address:
        sys.exit("station-bench: the PostgreSQL server of the tests did not start")
    record_db = ["--record-db", address]
    print(f"forwarding to {address}")
sim = f"{build}/tools/sim/pagewright-sim"
ports = f"{work}/run/serialcomm"

def start_sims(n, tag):
    procs = []
    for i in range(n):
        name = f"{tag}{i:02d}"
        procs.append(subprocess.Popen([sim, "--file", f"{work}/fw.fwu", "--port", name, "--once", "--quiet",
                                       "--baud", "115200", "--power-on-delay", "300",
                                       "--report", f"{work}/{name}.json"], stdout=subprocess.DEVNULL))
    for i in range(n):
        while not os.path.exists(f"{ports}/{tag}{i:02d}"):
            time.sleep(0.01)
    return procs

def reports(n, tag):
    ratios, ok = [], 0
    for i in range(n):
        with open(f"{work}/{tag}{i:02d}.json") as f:
            r = json.load(f)
        ratios.append(r["run_time_ms"] / r["line_limited_ms"])
        ok += 1 if r["succeeded"] else 0
    return ratios, ok

def wait_rusage(proc):
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage

def counts(pid):
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))

rows = []
for n in [int(n) for n in os.environ.get("PW_BENCH_SLOTS", "1 8 16").split()]:
    tag = f"b{n}-"
    # Station mode, so that the threads and descriptors can be counted before and after the instruments.
    # The ports are named before they exist, so that every slot waits (its connector trying) when the
    # threads and descriptors are first counted.
    st = subprocess.Popen([station, "--watch", "--json", "--file", f"{work}/fw.fwu"] + record_db +
                          [f"{ports}/{tag}{i:02d}" for i in range(n)], stdout=open(f"{work}/station-{n}.out", "w"))
    time.sleep(1.0)
    before = counts(st.pid)
    start = time.monotonic()
    sims = start_sims(n, tag)
    for p in sims:
        p.wait()
    wall = time.monotonic() - start
    # The simulators have ended and their ports are gone; the slots wait for them again.
    time.sleep(1.5)
    after = counts(st.pid)
    st.send_signal(signal.SIGINT)
    usage = wait_rusage(st)
    ratios, ok = reports(n, tag)
    cpu = usage.ru_utime + usage.ru_stime
    rows.append((f"one station, {n} slots", n, ok, sorted(ratios)[len(ratios) // 2], max(ratios), cpu, cpu / n / wall * 100, usage.ru_maxrss / 1024,
                 f"{before[0]}/{before[1]}", f"{after[0]}/{after[1]}", st.returncode))

# 16 stations of one port each, in the same way.
n, tag = 16, "s-"
stations = []
for i in range(n):
    stations.append(subprocess.Popen([station, "--json", "--port-wait", "60", "--file", f"{work}/fw.fwu"] + record_db + [
                                      f"{ports}/{tag}{i:02d}"], stdout=subprocess.DEVNULL))
start = time.monotonic()
sims = start_sims(n, tag)
cpu, rss = 0.0, 0.0
for s in stations:
    u = wait_rusage(s)
    cpu += u.ru_utime + u.ru_stime
    rss += u.ru_maxrss / 1024
wall = time.monotonic() - start
for p in sims:
    p.wait()
ratios, ok = reports(n, tag)
rows.append((f"16 stations, 1 slot each", n, ok, sorted(ratios)[len(ratios) // 2], max(ratios), cpu, cpu / n / wall * 100, rss, "-", "-",
             max(s.returncode for s in stations)))

print(f"{'batch':26} {'runs ok':>8} {'run/bound median':>17} {'max':>7} {'CPU s':>6} {'CPU %/slot':>11} "
      f"{'peak MB':>8} {'thr/fd before':>14} {'thr/fd after':>13} {'exit':>5}")
for r in rows:
    print(f"{r[0]:26} {r[2]:>4}/{r[1]:<3} {r[3]:>17.4f} {r[4]:>7.4f} {r[5]:>6.2f} {r[6]:>10.2f}% {r[7]:>8.1f} "
          f"{r[8]:>14} {r[9]:>13} {r[10]:>5}")
print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors")
if record_db:
    lines = sum(1 for _ in open(f"{work}/state/pagewright/runs.csv")) - 1
    rows = subprocess.run(["psql", "-XAtq", "-c", "SELECT count(*), count(DISTINCT run_id) FROM runs", record_db[1]],
                          capture_output=True, text=True).stdout.strip()
    print(f"plant's record: {lines} lines in the record; in the database (rows, distinct run_ids): {rows}")
    server.stdin.close()
    server.wait()
PY

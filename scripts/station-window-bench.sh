#!/usr/bin/env bash
# The station window beside the command-line station, in the same run: eight simulated instruments for
# each (full-size updates, 256 pages at 115200 baud) started together. For each: its CPU time over the
# runs as a share of one core, its memory (peak and at the end of the runs), and for the window how soon
# it answers a click during the batch and how soon Stop has ended it (pw-station-window-probe). Prints a
# table; no limit is asserted.
# Usage: scripts/station-window-bench.sh   (PW_BUILD_DIR: a build folder with the station, the window
#                                            probe, the simulator and the update-file tool; default: the
#                                            release preset, built here)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PW_BUILD_DIR:-$root/build/release}"
if [[ -z "${PW_BUILD_DIR:-}" ]]; then
    (cd "$root" && cmake --preset release >/dev/null &&
        cmake --build --preset release -j2 --target pagewright-station pw-station-window-probe pagewright-sim \
            pagewright-fwu >/dev/null)
fi
work="$(mktemp -d /tmp/pagewright-window-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
"$build/tools/fwu/pagewright-fwu" make "$work/fw.fwu" --pages 256 --record-size 264 >/dev/null

python3 - "$build" "$work" <<'PY'
import json, os, signal, subprocess, sys, time

build, work = sys.argv[1], sys.argv[2]
ports = f"{work}/run/serialcomm"
tick = os.sysconf("SC_CLK_TCK")

def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def memory(pid):
    status = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status") if ":" in line)
    return int(status["VmRSS"].split()[0]) / 1024, int(status["VmHWM"].split()[0]) / 1024

n = 8
window = subprocess.Popen([f"{build}/bench/window/pw-station-window-probe", f"{work}/fw.fwu", f"{work}/settings.ini"] +
                          [f"{ports}/w{i}" for i in range(n)], stdout=open(f"{work}/probe.out", "w"), stderr=open(f"{work}/probe.err", "w"),
                          env=dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen")))
station = subprocess.Popen([f"{build}/station/pagewright-station", "--watch", "--json", "--file", f"{work}/fw.fwu"] +
                           [f"{ports}/c{i}" for i in range(n)], stdout=subprocess.DEVNULL)
time.sleep(1.5)
before = {p.pid: cpu(p.pid) for p in (window, station)}
start = time.monotonic()
sims = [subprocess.Popen([f"{build}/tools/sim/pagewright-sim", "--file", f"{work}/fw.fwu", "--port", f"{tag}{i}",
                          "--once", "--quiet", "--report", f"{work}/{tag}{i}.json"], stdout=subprocess.DEVNULL)
        for tag in ("w", "c") for i in range(n)]
try:
    for p in sims:
        p.wait(timeout=300)
except subprocess.TimeoutExpired:
    for p in sims + [window, station]:
        p.kill()
    sys.exit("the runs did not end within 300 s; probe: " + open(f"{work}/probe.err").read())
wall = time.monotonic() - start
after = {p.pid: cpu(p.pid) for p in (window, station)}
mem = {p.pid: memory(p.pid) for p in (window, station)}
station.send_signal(signal.SIGINT)
station.wait()
window.send_signal(signal.SIGTERM)
window.wait(timeout=60)
probe = json.loads(open(f"{work}/probe.out").read().strip().splitlines()[-1])
ok = {tag: sum(json.load(open(f"{work}/{tag}{i}.json"))["succeeded"] for i in range(n)) for tag in ("w", "c")}
print(f"{'front end':22} {'runs ok':>8} {'CPU s':>6} {'CPU % of a core':>16} {'RSS MB':>7} {'peak MB':>8}")
for name, p, tag in (("station window", window, "w"), ("command-line station", station, "c")):
    used = after[p.pid] - before[p.pid]
    print(f"{name:22} {ok[tag]:>4}/{n:<3} {used:>6.2f} {used / wall * 100:>15.1f}% {mem[p.pid][0]:>7.1f} {mem[p.pid][1]:>8.1f}")
print(f"batch time {wall:.1f} s; window: {probe['clicks']} clicks during the batch answered in median "
      f"{probe['median_ms']:.2f} ms, 99th percentile {probe['p99_ms']:.2f} ms, worst {probe['max_ms']:.2f} ms; "
      f"Stop answered (every run ended, every port let go) in {probe['stop_answered_ms']:.1f} ms")
print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors")
PY

#!/usr/bin/env bash
# The served station under load: 16 simulated instruments updated at once (full-size updates, 256 pages of
# 256 data bytes, record size 264, at 115200 baud) by a station that serves its interface, first with no
# client, then while 50 clients hold the event stream and 5 read the state document every 200 ms (threads
# of a client process of their own, once at the normal priority and once niced, so that what the serving
# costs shows apart from what the clients take of the machine's processors), then with the station's page
# open in a headless browser besides. For each: every run's time against the time its line alone needs
# (from the simulator's report), the station's CPU time per slot against the batch's time, the clients'
# and the simulators' CPU time, and the time from an event in the station (its JSON line on standard
# output, read here by a process that does nothing else) to the same event at each stream client on
# loopback, and to the page's tiles (the page notes when a tile's pages change), median and p99. Prints a
# table; no limit is asserted.
# Usage: scripts/station-serve-bench.sh  (PW_BUILD_DIR: a build folder with the station, the simulator and
#                                          the update-file tool; default: the release preset, built here;
#                                          PW_CHROMIUM: the browser; default chromium on the PATH)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PW_BUILD_DIR:-$root/build/release}"
if [[ -z "${PW_BUILD_DIR:-}" ]]; then
    (cd "$root" && cmake --preset release >/dev/null &&
        cmake --build --preset release -j2 --target pagewright-station pagewright-sim pagewright-fwu >/dev/null)
fi
work="$(mktemp -d /tmp/pagewright-serve-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
"$build/tools/fwu/pagewright-fwu" make "$work/fw.fwu" --pages 256 --record-size 264 >/dev/null

python3 - "$build" "$work" <<'PY'
import fcntl, http.client, json, os, re, resource, shutil, signal, statistics, subprocess, sys, threading, time

build, work = sys.argv[1], sys.argv[2]
station = f"{build}/station/pagewright-station"
sim = f"{build}/tools/sim/pagewright-sim"
ports = f"{work}/run/serialcomm"
SLOTS, STREAMS, POLLERS = 16, 50, 5

# The clients: a process of their own (arguments: port, streams, pollers, niceness), so that their threads
# never delay the reading of the station's lines here. It says "ready" once every stream is open, and
# when its standard input ends, prints for each stream the events and when they came, its CPU time and
# what failed, as one JSON object.
CLIENTS = r"""
import http.client, json, os, resource, sys, threading, time
port, streams, pollers, nice = (int(a) for a in sys.argv[1:5])
os.nice(nice)
stopping = threading.Event()
opened = threading.Semaphore(0)
def key(e):
    return [e.get("slot"), e.get("event"), e.get("page"), e.get("outcome")]
class Stream(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.came, self.failed = [], None
        self.start()
    def run(self):
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
            conn.request("GET", "/api/v1/events", headers={"Accept": "text/event-stream"})
            answer = conn.getresponse()
            opened.release()
            if answer.status != 200:
                self.failed = f"status {answer.status}"
                return
            for raw in answer:
                if raw.startswith(b"data: "):
                    self.came.append(key(json.loads(raw[6:])) + [time.monotonic()])
        except Exception as error:
            if not stopping.is_set():
                self.failed = str(error)
class Poller(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.reads, self.failed = 0, None
        self.start()
    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        while not stopping.is_set():
            try:
                conn.request("GET", "/api/v1/station")
                answer = conn.getresponse()
                answer.read()
                self.reads += answer.status == 200
                if answer.status != 200:
                    self.failed = f"status {answer.status}"
            except Exception as error:
                self.failed = str(error)
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            stopping.wait(0.2)
start = resource.getrusage(resource.RUSAGE_SELF)
all_streams = [Stream() for _ in range(streams)]
for _ in all_streams:
    opened.acquire()
all_polls = [Poller() for _ in range(pollers)]
print("ready", flush=True)
sys.stdin.read()
end = resource.getrusage(resource.RUSAGE_SELF)
stopping.set()
print(json.dumps({"came": [s.came for s in all_streams],
                  "cpu": end.ru_utime + end.ru_stime - start.ru_utime - start.ru_stime,
                  "reads": sum(p.reads for p in all_polls),
                  "failed": [c.failed for c in all_streams + all_polls if c.failed]}), flush=True)
os._exit(0)
"""

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def key(event):
    return (event.get("slot"), event.get("event"), event.get("page"), event.get("outcome"))

class Station:
    """The station in station mode, serving on a port of loopback; its JSON lines noted as they come."""
    def __init__(self, tag):
        names = [f"{ports}/{tag}{i:02d}" for i in range(SLOTS)]
        self.proc = subprocess.Popen([station, "--json", "--serve", "127.0.0.1:0", "--file", f"{work}/fw.fwu"] + names,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = None
        for line in self.proc.stderr:
            match = re.search(r"serving http://127\.0\.0\.1:(\d+)/", line)
            if match:
                self.port = int(match.group(1))
                break
        if not self.port:
            sys.exit("the station does not serve")
        self.told = {}
        threading.Thread(target=self.read, daemon=True).start()
        threading.Thread(target=lambda: self.proc.stderr.read(), daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            try:
                self.told.setdefault(key(json.loads(line)), now)
            except ValueError:
                pass

    def end(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(30)

class Clients:
    def __init__(self, port, streams, pollers, nice):
        self.proc = subprocess.Popen([sys.executable, "-c", CLIENTS, str(port), str(streams), str(pollers), str(nice)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            sys.exit("the clients did not start")

    def end(self):
        self.proc.stdin.close()
        result = json.loads(self.proc.stdout.readline())
        self.proc.wait(30)
        return result

def start_sims(tag):
    return [subprocess.Popen([sim, "--file", f"{work}/fw.fwu", "--port", f"{tag}{i:02d}", "--once", "--quiet",
                              "--baud", "115200", "--power-on-delay", "300", "--report", f"{work}/{tag}{i:02d}.json"],
                             stdout=subprocess.DEVNULL) for i in range(SLOTS)]

def ratios(tag):
    values, ok = [], 0
    for i in range(SLOTS):
        with open(f"{work}/{tag}{i:02d}.json") as f:
            r = json.load(f)
        values.append(r["run_time_ms"] / r["line_limited_ms"])
        ok += 1 if r["succeeded"] else 0
    return values, ok

def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))] if values else float("nan")

class Browser:
    """Headless chromium on its debugging pipe: the page open, and what it noted read back."""
    def __init__(self):
        program = os.environ.get("PW_CHROMIUM") or shutil.which("chromium")
        if not program:
            raise RuntimeError("no chromium")
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        # The browser's ends move above 4 first, so that making one its 3 or 4 cannot overwrite the other.
        def above(fd):
            high = fcntl.fcntl(fd, fcntl.F_DUPFD, 10)
            os.close(fd)
            return high
        to_r, from_w = above(to_r), above(from_w)
        args = ["--headless", "--remote-debugging-pipe", f"--user-data-dir={work}/profile", "--no-first-run",
                "--disable-gpu", "--disable-extensions", "--disable-background-networking", "--mute-audio", "about:blank"]
        if os.geteuid() == 0:
            args.insert(0, "--no-sandbox")
        # The browser reads its commands on descriptor 3 and writes its answers on 4.
        self.proc = subprocess.Popen(["bash", "-c", f'exec "$0" "$@" 3<&{to_r} 4>&{from_w} {to_r}<&- {from_w}>&-', program] + args,
                                     pass_fds=(to_r, from_w), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_r)
        os.close(from_w)
        self.out, self.inp, self.id, self.buffer = to_w, from_r, 0, b""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def call(self, method, params=None, session=None):
        self.id += 1
        message = {"id": self.id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.inp, 65536)
                if not chunk:
                    raise RuntimeError("the browser ended")
                self.buffer += chunk
            text, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == self.id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def evaluate(self, script):
        result = self.call("Runtime.evaluate", {"expression": script, "returnByValue": True, "awaitPromise": True},
                           self.session)
        return result.get("result", {}).get("value")

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        self.proc.wait(10)

# Notes, in the page, the wall-clock time at which each tile's pages show each number.
WATCH = """
window.pwSeen = [];
new MutationObserver((changes) => {
  const now = Date.now();
  for (const change of changes) {
    const node = change.target.nodeType === 1 ? change.target : change.target.parentElement;
    const pages = node && node.closest && node.closest('.pages');
    if (pages) window.pwSeen.push([pages.closest('.tile').querySelector('.slot').textContent, pages.textContent, now]);
  }
}).observe(document.getElementById('rack'), {subtree: true, childList: true, characterData: true});
0
"""

rows = []
for label, streams, pollers, nice, browse in [("no clients", 0, 0, 0, False),
                                               ("50 streams + 5 pollers", STREAMS, POLLERS, 0, False),
                                               ("the same, clients niced", STREAMS, POLLERS, 19, False),
                                               ("the same + the page", STREAMS, POLLERS, 0, True)]:
    tag = f"{len(rows)}-"
    st = Station(tag)
    clients = Clients(st.port, streams, pollers, nice)
    browser = None
    if browse:
        try:
            browser = Browser()
            browser.call("Page.navigate", {"url": f"http://127.0.0.1:{st.port}/"}, browser.session)
            while not browser.evaluate("document.readyState === 'complete' && document.getElementById('link').textContent === 'Live'"):
                time.sleep(0.1)
            browser.evaluate(WATCH)
        except Exception as error:
            print(f"no page measured: {error}")
            browser = None
    time.sleep(1.0)
    wall_start, cpu_start = time.monotonic(), cpu_seconds(st.proc.pid)
    sims_start = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall_offset = time.time() - time.monotonic()
    sims = start_sims(tag)
    for p in sims:
        p.wait()
    wall = time.monotonic() - wall_start
    cpu = cpu_seconds(st.proc.pid) - cpu_start
    sims_end = resource.getrusage(resource.RUSAGE_CHILDREN)
    sims_cpu = sims_end.ru_utime + sims_end.ru_stime - sims_start.ru_utime - sims_start.ru_stime
    time.sleep(0.5)
    values, ok = ratios(tag)
    page = []
    if browser:
        for slot, pages, at in browser.evaluate("window.pwSeen"):
            done = int(re.match(r"page (\d+) of", pages).group(1))
            k = (slot, "progress", done, None)
            if done > 0 and k in st.told:
                page.append(at - (st.told[k] + wall_offset) * 1000)
        browser.close()
    result = clients.end()
    lat = [(c[4] - st.told[tuple(c[:4])]) * 1000 for came in result["came"] for c in came if tuple(c[:4]) in st.told]
    st.end()
    rows.append((label, ok, statistics.median(values), max(values), wall, cpu, cpu / SLOTS / wall * 100,
                 result["cpu"], sims_cpu, statistics.median(lat) if lat else float("nan"), percentile(lat, 99), len(lat),
                 statistics.median(page) if page else float("nan"), percentile(page, 99), len(page), result["reads"]))
    if result["failed"]:
        print(f"{label}: {len(result['failed'])} clients failed, first: {result['failed'][0]}")

print(f"{'clients':24} {'runs ok':>7} {'run/bound med':>13} {'max':>6} {'batch s':>7} {'CPU s':>6} {'CPU %/slot':>10} "
      f"{'clients CPU s':>13} {'sims CPU s':>10} {'stream ms med':>13} {'p99':>6} {'events':>7} {'page ms med':>11} "
      f"{'p99':>6} {'seen':>5} {'polls':>5}")
for r in rows:
    print(f"{r[0]:24} {r[1]:>4}/{SLOTS:<2} {r[2]:>13.4f} {r[3]:>6.4f} {r[4]:>7.2f} {r[5]:>6.2f} {r[6]:>9.2f}% "
          f"{r[7]:>13.2f} {r[8]:>10.2f} {r[9]:>13.2f} {r[10]:>6.2f} {r[11]:>7} {r[12]:>11.2f} {r[13]:>6.2f} "
          f"{r[14]:>5} {r[15]:>5}")
print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors")
PY

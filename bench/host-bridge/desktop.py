#!/usr/bin/env python3
"""The desktop program's own figures, on the real page and the real start-up (run under a display;
bench/host-bridge/run starts one):
- the product, tavra-desktop: launch to the page's first request to the server (the page boots with
  `session_info` and, holding a token, `resume`, whose GET /whoami a local listener times), and the
  program's resident memory with the page loaded;
- the test build of the program, tavra-desktop-testing (the same start-up and dispatcher on the test
  build of the host): launch to the page's first command call, from the host's call log, and 1,000
  round trips of `session_info` driven by WebKitWebDriver (the page awaits each call before the
  next, so the gaps between arrivals in the call log are the round trips).
Usage: desktop.py BUILD_DIR [LAUNCHES]"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "tests", "support"))
from webdriver_client import call, webdriver_session  # noqa: E402

build = os.path.abspath(sys.argv[1])
launches = int(sys.argv[2]) if len(sys.argv) > 2 else 5
product = os.path.join(build, "desktop", "tavra-desktop")
testing = os.path.join(build, "desktop", "tavra-desktop-testing")


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def rank(values, q):
    values = sorted(values)
    return values[int(q * (len(values) - 1))] if values else 0.0


class FirstRequest(http.server.BaseHTTPRequestHandler):
    """Notes when the first request of a launch arrives; answers /whoami, 404 to the rest."""
    arrived = None
    event = threading.Event()

    def do_GET(self):
        if FirstRequest.arrived is None:
            FirstRequest.arrived = time.monotonic()
            FirstRequest.event.set()
        body = b'{"name":"bench"}' if self.path == "/whoami" else b'{"error":"not here"}'
        self.send_response(200 if self.path == "/whoami" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


home = tempfile.mkdtemp(prefix="tavra-bench-home-")
try:
    listener = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FirstRequest)
    threading.Thread(target=listener.serve_forever, daemon=True).start()
    env = dict(os.environ, USERPROFILE=home, TAVRA_STORE=os.path.join(home, "store"),
               TAVRA_SERVER=f"http://127.0.0.1:{listener.server_address[1]}", TAVRA_TOKEN="bench")

    print("tavra-desktop, launch to the page's first server request (session_info, then resume's GET /whoami):")
    times = []
    memory = None
    for i in range(launches):
        FirstRequest.arrived = None
        FirstRequest.event.clear()
        t0 = time.monotonic()
        app = subprocess.Popen([product], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not FirstRequest.event.wait(30):
            app.kill()
            raise SystemExit("the page made no request")
        times.append((FirstRequest.arrived - t0) * 1000)
        print(f"  run {i + 1}: {times[-1]:.0f} ms")
        if i == launches - 1:
            time.sleep(2)  # the page settles (its failed catalogue requests answered)
            helpers = sum(resident_kib(c) for c in children(app.pid))
            memory = (resident_kib(app.pid), helpers)
        app.terminate()
        app.wait(timeout=30)
    print(f"  median {rank(times, 0.5):.0f} ms")
    print(f"tavra-desktop, resident memory with the page loaded: own {memory[0] / 1024:.1f} MiB, "
          f"web engine's helper processes {memory[1] / 1024:.1f} MiB")
    listener.shutdown()

    # The test build: signed out, so the page stops at the login form after session_info.
    env = dict(os.environ, USERPROFILE=home, TAVRA_STORE=os.path.join(home, "store"), TAVRA_SERVER="")
    env.pop("TAVRA_TOKEN", None)
    log = os.path.join(home, "calls.log")
    print("tavra-desktop-testing, launch to the page's first call (from the host's call log):")
    times = []
    for i in range(launches):
        if os.path.exists(log):
            os.remove(log)
        t0 = time.monotonic_ns()
        app = subprocess.Popen([testing], env=dict(env, TAVRA_TEST_CALL_LOG=log),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = None
        for _ in range(3000):
            if os.path.exists(log) and os.path.getsize(log) > 0:
                with open(log) as f:
                    first = f.readline().split()
                break
            time.sleep(0.01)
        app.terminate()
        app.wait(timeout=30)
        if not first:
            raise SystemExit("the page made no call")
        times.append((int(first[1]) - t0) / 1e6)
        print(f"  run {i + 1}: {times[-1]:.0f} ms ({first[0]})")
    print(f"  median {rank(times, 0.5):.0f} ms")

    if os.path.exists(log):
        os.remove(log)
    with webdriver_session(testing, dict(env, TAVRA_TEST_CALL_LOG=log)) as url:
        # A name the dispatcher does not know (the host refuses it without running anything)
        # is the baseline: the same trip through the page, the bridge and the host.
        means = call("POST", url + "/execute/async", timeout=120, body={"args": [], "script": """
            const done = arguments[arguments.length - 1];
            const loop = async (name) => {
              await tavra.invoke('cancel_op');  // marks the start of a measured loop in the log
              const t0 = performance.now();
              for (let i = 0; i < 1000; i++) await tavra.invoke(name).catch(() => null);
              return (performance.now() - t0) / 1000;
            };
            (async () => {
              for (let i = 0; i < 50; i++) await tavra.invoke('session_info');
              done([await loop('session_info'), await loop('no_such_command')]);
            })().catch((e) => done('failed: ' + e));"""})
    with open(log) as f:
        lines = [line.split() for line in f]
    marks = [i for i, l in enumerate(lines) if l[0] == "cancel_op"]
    for mark, name, mean in zip(marks, ["session_info", "baseline, an unknown name"], means):
        arrivals = [int(l[1]) for l in lines[mark:mark + 1001]]
        gaps = [(b - a) / 1e6 for a, b in zip(arrivals, arrivals[1:])]
        print(f"tavra-desktop-testing, {name}: {len(gaps)} round trips, median {rank(gaps, 0.5):.3f} ms, "
              f"p99 {rank(gaps, 0.99):.3f} ms (page's mean over the loop {mean:.3f} ms)")
finally:
    shutil.rmtree(home, ignore_errors=True)

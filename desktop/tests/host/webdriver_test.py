#!/usr/bin/env python3
"""WebKitWebDriver drives the test build of the host: a session opens our own window on its
page, scripts reach the bridge, and the dialogs answer from the environment."""
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver_client import call, check, free_port  # noqa: E402

host_binary = sys.argv[1]
artifacts = sys.argv[2]


port = free_port()
env = dict(os.environ, TAVRA_TEST_PICK_FOLDER="/tmp/picked folder", TAVRA_TEST_CONFIRM="yes")
driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
base = f"http://127.0.0.1:{port}"
try:
    for _ in range(200):
        try:
            urllib.request.urlopen(base + "/status", timeout=1)
            break
        except OSError:
            time.sleep(0.05)
    session = call("POST", base + "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": host_binary, "args": []}}}})
    url = f"{base}/session/{session['sessionId']}"

    def run(script):
        return call("POST", url + "/execute/async", {"script": script, "args": []})

    check("the page under our scheme", call("GET", url + "/url"), "tavra://app/index.html")
    check("the page's title", call("GET", url + "/title"), "Tavra test host")
    done = "const done = arguments[arguments.length - 1];"
    check("a command through the bridge",
          run(done + "tavra.invoke('echo', {a: [1, 'ü']}).then(done, (e) => done('rejected: ' + e));"),
          {"a": [1, "ü"]})
    check("an unknown command",
          run(done + "tavra.invoke('nope').then(done, (e) => done(typeof e + ': ' + e));"),
          "string: unknown command `nope`")
    check("the folder picker's test answer", run(done + "tavra.dialog.pickFolder().then(done);"), "/tmp/picked folder")
    check("the confirmation's test answer", run(done + "tavra.dialog.confirm('Sure?', 'Tavra').then(done);"), True)
    check("an event round trip", run(done + """
        const stop = tavra.listen('test-event', (p) => { stop(); done(p); });
        tavra.invoke('emit', {n: 7});"""), {"n": 7})
    shot = call("GET", url + "/screenshot")
    os.makedirs(artifacts, exist_ok=True)
    import base64
    with open(os.path.join(artifacts, "webdriver-host.png"), "wb") as f:
        f.write(base64.b64decode(shot))
    call("DELETE", url)
finally:
    driver.terminate()
    driver.wait(timeout=30)

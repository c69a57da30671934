#!/usr/bin/env python3
"""WebKitWebDriver drives the test build of the host: a session opens our own window on its
page, scripts reach the bridge, and the dialogs answer from the environment."""
import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver_client import call, check, webdriver_session  # noqa: E402

host_binary = sys.argv[1]
artifacts = sys.argv[2]


env = dict(os.environ, TAVRA_TEST_PICK_FOLDER="/tmp/picked folder", TAVRA_TEST_CONFIRM="yes")
with webdriver_session(host_binary, env) as url:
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
    with open(os.path.join(artifacts, "webdriver-host.png"), "wb") as f:
        f.write(base64.b64decode(shot))

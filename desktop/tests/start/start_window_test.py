#!/usr/bin/env python3
"""The real start-up in a real window: the test build of the program (the product's start-up and
dispatcher on the test build of the host) driven by WebKitWebDriver. The session comes from the
environment and the saved files, the page asks for it through the bridge and shows the login
form, and the dispatcher's answers and refusals reach the page as they are.
Usage: start_window_test.py PROGRAM ARTIFACTS_DIR"""
import base64
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webdriver_client import call, check, webdriver_session  # noqa: E402

program, artifacts = sys.argv[1], sys.argv[2]


home = tempfile.mkdtemp(prefix="tavra-start-window-")
os.makedirs(os.path.join(home, ".tavra"))
with open(os.path.join(home, ".tavra", "settings.json"), "w") as f:
    f.write('{\n  "build_root": "/srv/builds"\n}')
with open(os.path.join(home, ".tavra", "desktop.json"), "w") as f:
    f.write('{"game": "Space Game"}')
# A saved login that TAVRA_SERVER (set, even though empty) keeps from being read.
with open(os.path.join(home, ".tavra", "config.json"), "w") as f:
    f.write('{"server": "http://saved", "token": "saved-token"}')

env = dict(os.environ, USERPROFILE=home, TAVRA_SERVER="", TAVRA_TOKEN="env-token",
           TAVRA_STORE=os.path.join(home, "store"))
try:
    with webdriver_session(program, env) as url:
        done = "const done = arguments[arguments.length - 1];"

        def run(script, timeout=60):
            return call("POST", url + "/execute/async", {"script": done + script, "args": []}, timeout)

        def invoke(name, args="{}"):
            return run(f"tavra.invoke({json.dumps(name)}, {args}).then((v) => done({{ok: v}}),"
                       " (e) => done({error: typeof e + ': ' + e}));")

        check("the embedded page", call("GET", url + "/url"), "tavra://app/index.html")
        check("the window's title", call("GET", url + "/title"), "Tavra")
        check("the session from start-up",
              invoke("session_info"),
              {"ok": {"hasToken": False, "server": "", "buildRoot": "/srv/builds", "game": "Space Game"}})
        # Read in the page: WebDriver's own answer does not keep an object's key order.
        check("its keys in the order the command wrote them",
              run("tavra.invoke('session_info').then((v) => done(Object.keys(v)), (e) => done(String(e)));"),
              ["hasToken", "server", "buildRoot", "game"])
        check("no token held: the page shows the login form", run("""
            const t0 = Date.now();
            const wait = () => document.querySelector('.login') ? done(true)
                : Date.now() - t0 > 150000 ? done(false) : setTimeout(wait, 50);
            wait();""", timeout=180), True)
        check("a quick command", invoke("set_game", "{game: 'Other'}"), {"ok": None})
        check("its change", invoke("session_info")["ok"]["game"], "Other")
        check("saved at once", json.load(open(os.path.join(home, ".tavra", "desktop.json")))["game"], "Other")
        check("a task", invoke("resume"), {"error": "string: signed out"})
        check("a refused argument", invoke("set_game", "{game: 5}"),
              {"error": "string: invalid argument `game` for `set_game`: invalid type: integer `5`, expected a string"})
        check("an unknown name", invoke("Session_info"), {"error": "string: unknown command `Session_info`"})
        # The screenshot once the form's entry animations have finished and a frame was painted.
        run("""
            const settle = () => document.getAnimations().some((a) => a.playState === 'running')
                ? setTimeout(settle, 50) : requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
            settle();""")
        os.makedirs(artifacts, exist_ok=True)
        with open(os.path.join(artifacts, "desktop-start.png"), "wb") as f:
            f.write(base64.b64decode(call("GET", url + "/screenshot")))
finally:
    shutil.rmtree(home, ignore_errors=True)

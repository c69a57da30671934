"""What the window tests share to talk to WebKitWebDriver: a free port, one W3C WebDriver call,
a session on a program's window, and a check that stops the test with what it got."""
import contextlib
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return json.loads(reply.read())["value"]
    except urllib.error.HTTPError as error:
        raise SystemExit(f"{method} {url}: {error.code} {error.read().decode()}")


def check(label, got, want):
    if got != want:
        raise SystemExit(f"{label}: got {got!r}, want {want!r}")
    print(f"ok: {label}")


@contextlib.contextmanager
def webdriver_session(binary, env):
    """Starts WebKitWebDriver on a free port of 127.0.0.1 with env, opens a session whose browser
    is binary, and yields the session's URL. The session is closed when the body ends normally;
    the driver is stopped in every case."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        # Until the driver answers; the deadline only bounds a hang, on however busy a machine.
        deadline = time.monotonic() + 120
        while True:
            try:
                urllib.request.urlopen(base + "/status", timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        # Scripts may wait on the page for long on a loaded machine (the default is 30 s).
        session = call("POST", base + "/session", {"capabilities": {"alwaysMatch": {
            "timeouts": {"script": 300000, "pageLoad": 300000},
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}, timeout=180)
        url = f"{base}/session/{session['sessionId']}"
        yield url
        call("DELETE", url)
    finally:
        driver.terminate()
        driver.wait(timeout=30)

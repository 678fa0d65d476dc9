"""A small W3C WebDriver client over Python's standard library, for WebKitWebDriver.

    with Driver.start("/usr/bin/WebKitWebDriver") as driver:
        session = driver.new_session("/path/to/qelmar", ["--automation"])
        session.find(".status-text").text()
"""

import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _request(base, method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode("utf-8")
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as answer:
            payload = json.loads(answer.read() or b"{}")
    except urllib.error.HTTPError as failure:
        payload = json.loads(failure.read() or b"{}")
        value = payload.get("value") or {}
        raise WebDriverError(value.get("error", str(failure.code)), value.get("message", "")) from None
    return payload.get("value")


class Driver:
    """The WebKitWebDriver process on a free loopback port."""

    def __init__(self, process, port):
        self.process = process
        self.base = f"http://127.0.0.1:{port}"

    @classmethod
    def start(cls, executable, env=None, log=None, extra_args=()):
        """`extra_args`: e.g. "--target=IP:PORT" to attach to a program already running."""
        port = free_port()
        process = subprocess.Popen([executable, f"--port={port}", *extra_args], env=env,
                                   stdout=log or subprocess.DEVNULL, stderr=subprocess.STDOUT)
        driver = cls(process, port)
        deadline = time.monotonic() + 10
        while True:
            try:
                _request(driver.base, "GET", "/status", timeout=2)
                return driver
            except (OSError, WebDriverError):
                if process.poll() is not None or time.monotonic() > deadline:
                    driver.stop()
                    raise RuntimeError("WebKitWebDriver did not start") from None
                time.sleep(0.05)

    def new_session(self, binary, args, timeout=60):
        """Starts `binary` with `args`; with binary None, attaches to the driver's target."""
        options = {} if binary is None else {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}
        caps = {"capabilities": {"alwaysMatch": options}}
        value = _request(self.base, "POST", "/session", caps, timeout=timeout)
        return Session(self.base + "/session/" + value["sessionId"])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Element:
    def __init__(self, session, ref):
        self.session = session
        self.ref = ref

    def _call(self, method, path, body=None):
        return self.session.call(method, f"/element/{self.ref}{path}", body)

    def click(self):
        self._call("POST", "/click", {})

    def text(self):
        return self._call("GET", "/text")

    def attribute(self, name):
        return self._call("GET", f"/attribute/{name}")

    def enabled(self):
        return self._call("GET", "/enabled")


class Session:
    def __init__(self, base):
        self.base = base

    def call(self, method, path, body=None, timeout=60):
        return _request(self.base, method, path, body, timeout)

    def delete(self):
        try:
            self.call("DELETE", "", timeout=15)
        except (OSError, WebDriverError):
            pass  # the program may already be gone (a restart ends it)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find_all(self, css):
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, item[ELEMENT]) for item in found]

    def find(self, css):
        found = self.find_all(css)
        if not found:
            raise WebDriverError("no such element", css)
        return found[0]

    def url(self):
        return self.call("GET", "/url")

    def title(self):
        return self.call("GET", "/title")

    def set_window_size(self, width, height):
        return self.call("POST", "/window/rect", {"width": width, "height": height})

    def screenshot(self, path):
        data = base64.b64decode(self.call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(data)
        return data

    def wait(self, what, check, timeout=20, interval=0.05):
        """Calls `check` until it answers something true; that answer."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                last = check()
                if last:
                    return last
            except WebDriverError as failure:
                # The page rebuilds its markup on every change; found elements go stale.
                if failure.error not in ("stale element reference", "no such element"):
                    raise
                last = failure
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what} (last: {last!r})")
            time.sleep(interval)

    def click(self, css, timeout=20):
        """Finds and clicks `css`, again when the page rebuilt it in between. Waits until no
        toast is shown first: one may lie over the target and take the click."""
        def attempt():
            if self.execute("return document.querySelector('.toast') !== null;"):
                return False
            self.find(css).click()
            return True
        self.wait(f"a click on {css}", attempt, timeout)

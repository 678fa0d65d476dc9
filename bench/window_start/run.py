#!/usr/bin/env python3
"""Window cold start: from process start to the first render of the live catalog.

    bench/window_start/run.py BUILD_DIR [RUNS]

BUILD_DIR is a test build (QELMAR_TEST_AUTOMATION): build/window-bench (preset window-bench, the
release build's optimisation with the test automation) measures the program as it ships,
build/dev its debug build. Its end-to-end variant of the program talks to the demo vendor
server, which this script starts. Each run starts the
program with a new empty HOME (no catalog cache, no database) and reads, through WebDriver
attached afterwards, the moment the page marked its first render of the live catalog
("qelmar-live-catalog"); the figure is that moment minus the process start.

Baseline, run the same way in the same script: Debian's WebKitGTK MiniBrowser started on a tiny
page served from loopback that reports its first rendered frame, i.e. the bare cost of a
WebKitGTK window with a page. Needs a display (starts itself under xvfb-run without one).
MiniBrowser's media support reads GStreamer's plugin registry at start and builds it when it is
missing, which an empty HOME would make it do in every run (about 60 ms here) and which our
window never asks for; so every MiniBrowser run shares one registry, built by an untimed run
first, as on a machine where it has run before. The moment MiniBrowser's page request reaches
the server is printed too.

The figure of qelmar is its page's mark after the render; the baseline's page reports the
frame painted after it, which in qelmar's trace is "page: live catalog painted" (about 70 ms
after the render): the script prints that comparison, like for like, as well.

The program runs with "--startup-trace": it prints its own marks (window created, page
document loaded, bridge ready, bootstrap asked and answered with its parts, first catalog render,
each counted from the process start) to standard error; the script prints the median of each
mark and of the interval from the mark before it.
"""

import http.server
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from run_e2e import start_server  # noqa: E402
from webdriver import Driver, free_port  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
BASELINE_PAGE = b"""<!doctype html><meta charset="utf-8"><title>baseline</title>
<body><p>baseline</p><script>
requestAnimationFrame(() => setTimeout(() => {
  fetch('/done?t=' + (performance.timeOrigin + performance.now()));
}));
</script></body>"""


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


PAINTED = "page: live catalog painted"
FIRST_RENDER = "first catalog render"  # the trace's last mark
TRACE_LINE = re.compile(r"^startup-trace\s+([0-9.]+) ms  (.+)$")


def read_trace(path):
    """{mark name: ms since process start}, the first of each name."""
    marks = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            found = TRACE_LINE.match(line.rstrip("\n"))
            if found and found.group(2) not in marks:
                marks[found.group(2)] = float(found.group(1))
    return marks


def app_run(config, traces):
    home = tempfile.mkdtemp(prefix="qelmar-bench-home-")
    port = free_port()
    env = dict(os.environ, HOME=home, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")
    trace_path = os.path.join(home, "startup-trace.txt")
    started = time.time()
    with open(trace_path, "wb") as trace_file:
        app = subprocess.Popen([config["app"], "--automation", "--startup-trace"], env=env,
                               stdout=subprocess.DEVNULL, stderr=trace_file)
    try:
        driver = None
        deadline = time.monotonic() + 60
        while driver is None:
            try:
                driver = Driver.start(config["webdriver"], extra_args=[f"--target=127.0.0.1:{port}"])
                session = driver.new_session(None, [])
            except Exception:
                if driver is not None:
                    driver.stop()
                    driver = None
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        try:
            mark = session.wait("the live catalog mark", lambda: session.execute(
                "const m = performance.getEntriesByName('qelmar-live-catalog')[0];"
                "return m ? performance.timeOrigin + m.startTime : null;"), timeout=60)
            items = session.execute("return document.querySelector('.status-text').textContent;")
            if "6 个条目" not in items:
                raise AssertionError(f"not the live catalog: {items}")
            # The program prints its trace once the frame after the render is painted; ending the
            # session closes the window, so it waits for that (a few frames) first.
            deadline = time.monotonic() + 5
            while FIRST_RENDER not in read_trace(trace_path) and time.monotonic() < deadline:
                time.sleep(0.02)
        finally:
            driver.stop()
        return mark / 1000 - started
    finally:
        stop(app)
        traces.append(read_trace(trace_path))
        shutil.rmtree(home, ignore_errors=True)


def baseline_run(gst_registry, asked=None):
    done = threading.Event()
    seen = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            seen.setdefault("asked", time.time())
            if self.path.startswith("/done?t="):
                seen["t"] = float(self.path.split("=", 1)[1]) / 1000
                done.set()
                body = b""
            else:
                body = BASELINE_PAGE
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="qelmar-bench-home-")
    started = time.time()
    browser = subprocess.Popen([MINIBROWSER, f"http://127.0.0.1:{server.server_port}/"],
                               env=dict(os.environ, HOME=home, GST_REGISTRY_1_0=gst_registry),
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        if not done.wait(60):
            raise AssertionError("MiniBrowser did not render its page")
        if asked is not None:
            asked.append(seen["asked"] - started)
        return seen["t"] - started
    finally:
        stop(browser)
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


def summary(name, values):
    median = statistics.median(values)
    spread = statistics.stdev(values) if len(values) > 1 else 0.0
    print(f"{name:<34} median {median * 1000:7.0f} ms  stdev {spread * 1000:5.0f} ms  "
          f"min {min(values) * 1000:5.0f}  max {max(values) * 1000:5.0f}  (n={len(values)})")
    return median


def print_marks(traces):
    """Median of each mark and of the interval from the mark before it, in time order."""
    names = {name for trace in traces for name in trace}
    complete = [t for t in traces if t]
    if not complete:
        print("no start-up trace was printed (is BUILD_DIR a test build?)")
        return
    medians = {n: statistics.median(t[n] for t in complete if n in t) for n in names}
    order = sorted(names, key=lambda n: medians[n])
    print(f"start-up marks of qelmar, ms since process start (median of {len(complete)} runs)")
    print(f"{'mark':<48} {'at':>8} {'interval':>9}")
    previous = None
    for name in order:
        runs = [t for t in complete if name in t]
        if previous is None:
            step = medians[name]
        else:
            steps = [t[name] - t[previous] for t in runs if previous in t]
            step = statistics.median(steps) if steps else float("nan")
        seen = "" if len(runs) == len(complete) else f"  (in {len(runs)} runs)"
        print(f"{name:<48} {medians[name]:8.1f} {step:9.1f}{seen}")
        previous = name


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable,
                               *sys.argv])
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 7
    with open(os.path.join(build, "tests", "e2e", "e2e.json"), encoding="utf-8") as f:
        config = json.load(f)

    class Args:
        vendor_state = config["vendor_state"]
        samples = config["samples"]
        port = config["port"]

    updates = tempfile.mkdtemp(prefix="qelmar-bench-updates-")
    gst = tempfile.mkdtemp(prefix="qelmar-bench-gst-")
    gst_registry = os.path.join(gst, "registry.bin")
    server = start_server(Args, updates)
    try:
        baseline_run(gst_registry)  # builds the registry; not counted
        if not os.path.exists(gst_registry):
            raise AssertionError("MiniBrowser wrote no GStreamer registry")
        app, base, base_asked, traces = [], [], [], []
        for _ in range(runs):  # interleaved, so that the machine's load hits both alike
            base.append(baseline_run(gst_registry, base_asked))
            app.append(app_run(config, traces))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(updates, ignore_errors=True)
        shutil.rmtree(gst, ignore_errors=True)
    print("window cold start, process start to first render (goals: qelmar <= 1000 ms, "
          "ratio <= 1.10)")
    b = summary("MiniBrowser, tiny loopback page", base)
    summary("MiniBrowser, its page requested", base_asked)
    a = summary("qelmar, live catalog (demo server)", app)
    print(f"ratio qelmar / MiniBrowser: {a / b:.2f}")
    # Like for like: the frame painted after the render, which the baseline's page reports (the
    # same requestAnimationFrame + setTimeout), from qelmar's own trace.
    painted = [t[PAINTED] / 1000 for t in traces if PAINTED in t]
    if painted:
        p = summary("qelmar, live catalog painted", painted)
        print(f"ratio of the painted frames qelmar / MiniBrowser: {p / b:.2f}")
    print()
    print_marks(traces)
    with open("/proc/loadavg", encoding="ascii") as f:
        print(f"load average (1, 5, 15 min): {' '.join(f.read().split()[:3])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

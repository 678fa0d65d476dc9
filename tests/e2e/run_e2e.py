#!/usr/bin/env python3
"""The end-to-end suite: the real program in its window, driven through WebKitWebDriver.

The program runs from a copy of itself laid out as a bundle (Qelmar管理器.app/Contents/MacOS/
qelmar) in a temporary folder, with a temporary HOME, against the demo vendor server on the
port compiled into it. Scenarios, in one window session: start-up, the material pack installed
by clicking and uninstalled, the SketchUp extension into a fake SketchUp bundle's plugin folder
(put off while the bundle's program runs, installed by itself once the suite ends it), the items
the page refuses, screenshots at 1440x900 and 1040x680; then the client update from the
bell, after which the restarted program must be the new version.

Needs a display (ctest runs under xvfb-run; without one the suite starts itself under it).
"""

import argparse
import base64
import json
import os
import plistlib
import shutil
import ssl
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "tools", "demo", "vendor_server.py")
BUNDLE = "Qelmar管理器.app"
EXE = "qelmar"
WINDOW_EXE = "qelmar-window"
IDENTIFIER = "com.varnel"
SOURCE_LABEL = ("内置插件目录 · Qelmar版本源已同步 · 在线插件目录已同步 · 在线 3ds Max 目录已同步"
                " · 在线素材目录已同步")
# The demo catalog's four items, the materials catalog's two.
ITEM_COUNT = 6
SERVED_RELEASE = "1.9.50"


def log(text):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {text}", flush=True)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def text_of(session, css):
    """textContent of the first match, or None (read in one call, so nothing goes stale)."""
    return session.execute("const e = document.querySelector(arguments[0]);"
                           "return e ? e.textContent.trim() : null;", css)


def texts_of(session, css):
    return session.execute("return [...document.querySelectorAll(arguments[0])]"
                           ".map(e => e.textContent.trim());", css)


def button(item_id, action="start-install"):
    return f'button[data-action="{action}"][data-item-id="{item_id}"]'


# --- the world around the program ---------------------------------------------------------------

def write_bundle(parent, executable, version):
    """parent/Qelmar管理器.app with the executable and its Info.plist; the bundle's path."""
    bundle = os.path.join(parent, BUNDLE)
    os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
    macos = os.path.join(bundle, "Contents", "MacOS")
    shutil.copy2(executable, os.path.join(macos, EXE))
    # The window program that the command line starts lives beside it.
    shutil.copy2(os.path.join(os.path.dirname(executable), WINDOW_EXE),
                 os.path.join(macos, WINDOW_EXE))
    with open(os.path.join(bundle, "Contents", "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleIdentifier": IDENTIFIER, "CFBundleName": "Qelmar管理器",
                       "CFBundleExecutable": EXE, "CFBundleShortVersionString": version,
                       "CFBundleVersion": version, "CFBundlePackageType": "APPL"}, f)
    return bundle


def fake_sketchup(home):
    """A SketchUp 2024 bundle under ~/Applications whose program is a copy of `sleep`, so that
    the suite can run it as the host; its user plugin folder and that program."""
    program = os.path.join(home, "Applications", "SketchUp 2024", "SketchUp.app", "Contents",
                           "MacOS", "SketchUp")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(shutil.which("sleep"), program)
    plugins = os.path.join(home, "Library", "Application Support", "SketchUp 2024", "SketchUp",
                           "Plugins")
    return plugins, program


def start_server(args, updates):
    ca = subprocess.run([sys.executable, SERVER, "init-ca", args.vendor_state], check=True,
                        capture_output=True, text=True).stdout.strip()
    server = subprocess.Popen([sys.executable, SERVER, "serve", args.vendor_state, args.samples,
                               str(args.port), updates], stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(cafile=ca)
    deadline = time.monotonic() + 15
    while True:
        try:
            url = f"https://127.0.0.1:{args.port}/download/su/plugins.json"
            with urllib.request.urlopen(url, context=context, timeout=2):
                return server
        except OSError:
            if server.poll() is not None:
                raise RuntimeError(f"the demo vendor server did not start (port {args.port} in use?)")
            if time.monotonic() > deadline:
                server.kill()
                raise RuntimeError("the demo vendor server did not answer")
            time.sleep(0.1)


def publish_update(args, updates, work):
    """The next version as a signed update: archive, signature and manifest in `updates`."""
    staging = os.path.join(work, "next")
    os.makedirs(staging)
    write_bundle(staging, args.next_app, args.next_version)
    archive = os.path.join(updates, "Qelmar.app.tar.gz")
    with tarfile.open(archive, "w:gz") as tar:
        tar.add(os.path.join(staging, BUNDLE), arcname=BUNDLE)
    subprocess.run(["minisign", "-S", "-s", args.update_key, "-m", archive, "-x",
                    archive + ".minisig"], check=True, stdout=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    with open(archive + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode("ascii")
    manifest = {"version": args.next_version, "notes": "端到端测试的新版本",
                "pub_date": "2026-01-01T00:00:00Z",
                "platforms": {"darwin-aarch64": {
                    "url": f"https://127.0.0.1:{args.port}/download/varnel/updates/Qelmar.app.tar.gz",
                    "signature": signature}}}
    # Written whole, then renamed: the server never serves half a manifest.
    with open(os.path.join(updates, "latest.json.tmp"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False)
    os.replace(os.path.join(updates, "latest.json.tmp"), os.path.join(updates, "latest.json"))


def alive(pid):
    """True while the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def processes_running(executable):
    """Ids of the processes whose program file is `executable` (a path)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{pid}/exe") == executable:
                found.append(int(pid))
        except OSError:
            pass
    return found


# --- scenarios ----------------------------------------------------------------------------------

def startup(session, artifacts):
    log("start-up")
    # While loading, the status bar already counts the four built-in preview items.
    expected = [f"目录已同步 · {ITEM_COUNT} 个条目", SOURCE_LABEL]
    session.wait(f"the live catalog: {expected}", lambda: (
        [text_of(session, ".status-text"), text_of(session, ".status-source")] == expected),
        timeout=30)
    # Row 1 (selected at start-up) is the Photoshop plugin, resolved through its manifest.
    first = session.execute("return document.querySelector('[data-select]').dataset.select;")
    check(first == "tolvik", f"first row: {first}")
    selection = text_of(session, ".panel-selection .panel-item small")
    check(selection == f"Photoshop · v{SERVED_RELEASE}", f"row 1 release: {selection}")
    for width, height in ((1440, 900), (1040, 680)):
        session.set_window_size(width, height)
        size = session.wait(f"the window at {width}x{height}", lambda: (
            session.execute("return [innerWidth, innerHeight];") == [width, height]), timeout=10)
        check(size, "window size")
        data = session.screenshot(os.path.join(artifacts, f"discover-{width}x{height}.png"))
        png_size = (int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big"))
        check(png_size == (width, height), f"screenshot size {png_size}")
    session.set_window_size(1440, 900)


def wait_task(session, task_id, status_label, timeout=30):
    session.click('[data-nav="downloads"]')
    row = f'.task-row[data-task-id="{task_id}"] .badge'
    return session.wait(f"task {task_id} {status_label}", lambda: (
        text_of(session, row) == status_label), timeout=timeout)


def material_pack(session, home):
    log("material pack: install, installed page, uninstall")
    session.click('[data-nav="discover"]')
    session.click(button("qelmar-wood-textures"))
    wait_task(session, "qelmar-wood-textures@1.0.0", "已完成")
    session.click('[data-nav="installed"]')
    names = session.wait("the installed row", lambda: texts_of(session, ".installed-name"))
    check(names == ["Qelmar木纹素材包"], f"installed page: {names}")
    line = text_of(session, ".installed-version")
    assets = os.path.join(home, ".local", "share", IDENTIFIER, "assets")
    target = line.split(" · ", 1)[1]
    check(line.startswith("v1.0.0 · ") and target.startswith(assets), f"installed line: {line}")
    swatches = [n for n in os.listdir(target) if n.endswith(".png")] if os.path.isdir(target) else []
    check(len(swatches) == 3, f"swatches in {target}: {swatches}")
    session.click(button("qelmar-wood-textures", "uninstall-item"))
    session.wait("the empty installed page", lambda: not texts_of(session, ".installed-name"))
    check(not os.path.exists(target), f"{target} is still there after the uninstall")


def sketchup_extension(session, plugins, program):
    log("SketchUp extension into the fake SketchUp 2024: put off while it runs")
    files = ("su_halvex.rb", os.path.join("su_halvex", "main.rb"))
    task_id = "su-panorama-exporter@1.0.0"
    host = subprocess.Popen([program, "600"])
    try:
        session.click('[data-nav="discover"]')
        session.click(button("su-panorama-exporter"))
        choice = session.wait("the host choice", lambda: text_of(session, "#host-choice-text"))
        check(choice == "SketchUp 2024 正在运行。现在安装将在重启 SketchUp 后生效。",
              f"host choice: {choice}")
        session.click('[data-action="host-choice-later"]')
        wait_task(session, task_id, "等待 SketchUp 退出", timeout=10)
        # The page asks every second whether the host still runs: a few answers later it waits.
        time.sleep(3)
        badge = text_of(session, f'.task-row[data-task-id="{task_id}"] .badge')
        check(badge == "等待 SketchUp 退出", f"while SketchUp runs the task reads {badge}")
        check(not os.path.exists(os.path.join(plugins, files[0])),
              "installed while SketchUp runs")
        log("SketchUp quits: the install starts by itself")
    finally:
        host.kill()
        host.wait()
    wait_task(session, task_id, "已完成")
    for name in files:
        check(os.path.isfile(os.path.join(plugins, name)), f"{name} missing in {plugins}")


def refusals(session):
    log("refusals: a coming-soon item, a 3ds Max plugin")
    session.click('[data-nav="discover"]')
    # Read and clicked in single calls: the page rebuilds its markup at any time (toasts).
    state = "const b = document.querySelector(arguments[0]); return [b.textContent.trim(), b.disabled];"
    check(session.execute(state, button("demo-assets")) == ["即将上线", True],
          "the coming-soon button is live")
    session.click(button("demo-assets"))  # a disabled button: nothing starts
    check(session.execute(state, button("3dsmax-panorama-exporter"))[1],
          "the 3ds Max button is live")
    session.click(button("3dsmax-panorama-exporter"))
    badge = session.execute(
        "const b = document.querySelector(arguments[0]).closest('.resource-card');"
        "return b.querySelector('.badge').textContent.trim();", button("3dsmax-panorama-exporter"))
    # The shell reports the product's platform, macOS, on every system: the page refuses
    # 3ds Max plugins there.
    check(badge == "仅支持 Windows", f"3ds Max badge: {badge}")
    session.click('[data-nav="downloads"]')
    rows = session.execute("return [...document.querySelectorAll('.task-row')]"
                           ".map(r => r.dataset.taskId);")
    check(not any(r.startswith(("demo-assets@", "3dsmax-")) for r in rows), f"tasks: {rows}")


def client_update(session, args, updates, work, bundle):
    log("client update from the bell")
    # `qelmar` alone replaces itself with the window program beside it: that is the process.
    executable = os.path.join(bundle, "Contents", "MacOS", WINDOW_EXE)
    old = processes_running(executable)
    check(len(old) == 1, f"processes of {executable}: {old}")
    publish_update(args, updates, work)
    session.click('[data-nav="discover"]')
    # The start-up check found nothing; the bell checks again, then opens the settings page.
    session.click("button.bell")
    session.wait("the bell's update mark", lambda: session.find_all("button.bell.has-update"))
    session.click("button.bell")
    session.click('[data-action="install-app-update"]')
    deadline = time.monotonic() + 60
    while alive(old[0]) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(not alive(old[0]), "the old program did not end")
    restarted = []
    while not restarted and time.monotonic() < deadline:
        restarted = processes_running(executable)
        time.sleep(0.1)
    check(restarted and restarted != old, f"no restarted program at {executable}")
    try:
        plist = plistlib.load(open(os.path.join(bundle, "Contents", "Info.plist"), "rb"))
        check(plist["CFBundleShortVersionString"] == args.next_version, f"Info.plist: {plist}")
        command_line = os.path.join(os.path.dirname(os.readlink(f"/proc/{restarted[0]}/exe")), EXE)
        reported = subprocess.run([command_line, "--version"], check=True,
                                  capture_output=True, text=True, timeout=20).stdout.strip()
        check(reported == args.next_version, f"the restarted program reports {reported}")
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                 str(restarted[0]), "--name", "Qelmar"], capture_output=True,
                                text=True, timeout=30).stdout.split()
        check(window, "the restarted program shows no window")
        leftovers = [n for n in os.listdir(os.path.dirname(bundle)) if n != BUNDLE]
        check(not leftovers, f"left beside the bundle: {leftovers}")
    finally:
        for pid in restarted:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass


def main():
    parser = argparse.ArgumentParser()
    for name in ("app", "next-app", "next-version", "samples", "vendor-state", "update-key",
                 "webdriver", "artifacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable,
                               *sys.argv])

    os.makedirs(args.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qelmar-e2e-")
    try:
        home = os.path.join(work, "home")
        updates = os.path.join(work, "updates")
        os.makedirs(home)
        os.makedirs(updates)
        plugins, sketchup = fake_sketchup(home)
        version = subprocess.run([args.app, "--version"], check=True, capture_output=True,
                                 text=True).stdout.strip()
        bundle = write_bundle(os.path.join(work, "apps"), args.app, version)
        server = start_server(args, updates)
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"))
        with open(os.path.join(args.artifacts, "webdriver.log"), "w") as driver_log:
            try:
                with Driver.start(args.webdriver, env=env, log=driver_log) as driver:
                    started = time.monotonic()
                    session = driver.new_session(os.path.join(bundle, "Contents", "MacOS", EXE),
                                                 ["--automation"])
                    log(f"window session after {time.monotonic() - started:.1f} s")
                    try:
                        startup(session, args.artifacts)
                        material_pack(session, home)
                        sketchup_extension(session, plugins, sketchup)
                        refusals(session)
                        client_update(session, args, updates, work, bundle)
                    finally:
                        session.delete()
            finally:
                server.terminate()
                server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    log("all scenarios passed")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Benchmark of the real program's merge window. Prints figures; it is not a test.

  python3 ui/bench/merge-window.py [--program build/kestrolin] [--sizes 10000,50000,100000]
                                   [--styles two,three] [--previews hidden,shown] [--runs 3]
                                   [--resolutions 5] [--no-save] [--timeout 150]
                                   [--save-sizes 4,36] [--close-after never,0,50,300] [--save-only]

For each size and conflict style it makes a conflicted file with real `git merge`: a lock file
of that many lines in which both branches changed the same three lines every 100 lines (the
first conflict near the top), merged with git's default markers ("two") or with
merge.conflictStyle=diff3 ("three", with the common ancestor's lines). Then, with the output
preview hidden and shown (the stored open flag), it measures under its own Xvfb:

  - open: from process start until the first conflict's header is on the screen (the screen is
    read every few milliseconds), the peak memory (VmHWM) of the host process and of its web
    process, the longest time the window took to answer the window manager's ping
    (_NET_WM_PING, every 20 ms) meanwhile, and the longest time the page took to show the
    pointer going on and off the title bar's About button (diff-window.py's probe); started as
    `kestrolin --local L --remote R --merged F` like git's mergetool launcher, median of --runs;
  - in a run driven through WebKitWebDriver (for the elements' positions only; every input is a
    real X event through XTest): each of the first --resolutions conflicts is brought to the top
    with Control+Down, then its "Use Mine" is clicked, and the time until its header shows the
    resolved colour is taken; showing and hiding the preview from its status-bar toggle, until
    the panel's header is on the screen or gone; after every conflict is resolved (through the
    page, not timed), Control+S until the file on disk has changed and until the success text
    shows; the longest ping wait over these steps and the longest time the page's own thread ran
    no timer; and the peak memory of the whole run.

Then the save runs (--save-only: those alone): for each of --save-sizes (MB), a file with 10
conflicts made as above, opened, resolved through the page, and "Mark as Resolved" clicked with a
real X event; the click to the write's temporary seen and to the file replaced on disk, and,
with the window asked to close (WM_DELETE_WINDOW) each of --close-after ms after the click, what
the file holds once the program has ended; the steps of the save from the program's timeline.

Everything runs as diff-window.py's runs do (its sandbox: HOME and the XDG folders in a
temporary folder, git's global and system configuration shut out, no accessibility bridge); the
driven run without the GTK_OVERLAY_SCROLLING=1 that WebKitWebDriver sets for its browser.
"""
import argparse
import ctypes
import importlib.util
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
import traceback
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))

# The diff benchmark's screen reader, window pinger and process helpers.
_spec = importlib.util.spec_from_file_location("diff_window", os.path.join(HERE, "diff-window.py"))
dw = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(dw)

# Light theme: --color-conflict-bg (an unresolved block's header), --color-added-bg (a resolved
# one's), --color-gutter-bg (the preview's header), --color-teal (the saved text's check mark).
CONFLICT_BG = (250, 240, 217)
ADDED_BG = (235, 245, 222)
GUTTER_BG = (245, 242, 237)
TEAL = (28, 158, 117)
# In a 1200 by 800 window: left of the preview panel, below the menu and title bars.
PROBE_X = 300
PROBE_Y = range(70, 760)
# Goals of the merge window for 100,000 lines with the preview shown.
GOALS = "open <= 1.5 s, each resolution <= 50 ms, panel <= 100 ms, save <= 0.5 s, web <= 600 MB"


# ----------------------------------------------------------------------------- conflicted files

def lock_lines(start: int, count: int, flavour: str) -> list:
    """`count` lines of a package-lock-like file, as a branch `flavour` has them."""
    out = []
    for n in range(start, start + count):
        pkg = n // 5
        field = n % 5
        version = f"{pkg % 7}.{pkg % 13}.{pkg % 17}{flavour}"
        if field == 0:
            out.append(f'    "node_modules/package-{pkg:06d}": {{')
        elif field == 1:
            out.append(f'      "version": "{version}",')
        elif field == 2:
            out.append(f'      "resolved": "https://registry.npmjs.org/package-{pkg:06d}/-/'
                       f'package-{pkg:06d}-{version}.tgz",')
        elif field == 3:
            out.append(f'      "integrity": "sha512-{(pkg * 2654435761) % 10**12:012d}{flavour}",')
        else:
            out.append("    },")
    return out


def mergetool_args(merged: str) -> list:
    """The program's arguments as git's mergetool launcher gives them, with two small sides."""
    folder = os.path.dirname(merged)
    local, remote = os.path.join(folder, "LOCAL"), os.path.join(folder, "REMOTE")
    for side in (local, remote):
        with open(side, "w") as f:
            f.write("side\n")
    return ["--local", local, "--remote", remote, "--merged", merged]


def make_conflicted(folder: str, lines: int, style: str, env: dict, every: int = 100) -> str:
    """A file of about `lines` lines with one conflict every `every` lines, made by `git merge`."""
    changed = 3
    extra = 3 + changed if style == "two" else 4 + 2 * changed  # markers and the other sides
    period = every - extra  # lines of the common file between two conflicts' starts
    count = lines // every
    base_len = count * period
    repo = os.path.join(folder, f"repo-{lines}-{style}-{every}")
    os.makedirs(repo)
    git = lambda *a: subprocess.run(["git", "-C", repo, *a], env=env, check=False,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    git("init", "-q", "-b", "main")
    git("config", "user.name", "Bench")
    git("config", "user.email", "bench@example.invalid")
    if style == "three":
        git("config", "merge.conflictStyle", "diff3")
    path = os.path.join(repo, "package-lock.json")

    def write(flavour: str) -> None:
        body = lock_lines(0, base_len, "")
        if flavour:
            for k in range(count):
                # A package's version, address and checksum; the first near the window's top.
                at = 4 + k * period
                while '"version"' not in body[at]:
                    at += 1
                body[at:at + changed] = [line[:line.rindex('"')] + flavour + line[line.rindex('"'):]
                                         for line in body[at:at + changed]]
        with open(path, "w") as f:
            f.write("\n".join(body) + "\n")

    write("")
    git("add", ".")
    git("commit", "-qm", "base")
    git("checkout", "-qb", "topic")
    write("-topic")
    git("commit", "-qam", "topic")
    git("checkout", "-q", "main")
    write("-main")
    git("commit", "-qam", "main")
    git("merge", "-q", "topic")
    with open(path) as f:
        text = f.read()
    if "<<<<<<<" not in text:
        raise RuntimeError("git merge made no conflicts")
    return path


# ----------------------------------------------------------------------------- input and screen

class Input:
    """Real pointer and key events through XTest."""

    def __init__(self, display: str):
        self.x = ctypes.CDLL("libX11.so.6")
        self.t = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_int, ctypes.c_ulong]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                             ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())

    def move(self, x: int, y: int) -> None:
        self.t.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.x.XFlush(self.dpy)

    def click(self, x: int, y: int) -> float:
        """Clicks at (x, y) after a short rest there; returns the time of the press."""
        self.move(x, y)
        time.sleep(0.05)
        pressed = time.perf_counter()
        self.t.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.t.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x.XFlush(self.dpy)
        return pressed

    def keys(self, *names: str) -> float:
        """Presses the keys in order and lets them go in reverse; returns the time of the last press."""
        codes = [self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(n.encode())) for n in names]
        pressed = 0.0
        for code in codes:
            pressed = time.perf_counter()
            self.t.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        for code in reversed(codes):
            self.t.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XFlush(self.dpy)
        return pressed


class PingThread:
    """The window pinger on a thread (and an X connection) of its own, so that the window's
    answers are timed while the benchmark waits for other things."""

    def __init__(self, display: str):
        self.pinger = dw.Pinger(display)
        self.lock = threading.Lock()
        self.active = False
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self) -> None:
        while True:
            with self.lock:
                if self.active:
                    self.pinger.step()
            time.sleep(0.002)

    def start(self, pid: int) -> None:
        with self.lock:
            self.pinger.reset(pid)
            self.active = True

    def take(self) -> float:
        """The longest wait for an answer since the last take (ms)."""
        with self.lock:
            self.pinger.step()
            longest = self.pinger.longest
            self.pinger.longest = 0.0
        return longest * 1000

    def stop(self) -> None:
        with self.lock:
            self.active = False


def pixel(screen, x: int, y: int) -> tuple:
    column = screen.column(int(x), range(int(y), int(y) + 1))
    return column[0] if column else (0, 0, 0)


def wait_until(test, timeout: float, pinger=None, step: float = 0.002) -> float:
    """Polls `test` until it holds; returns the time it first held (perf_counter)."""
    end = time.perf_counter() + timeout
    while True:
        if pinger:
            pinger.step()
        if test():
            return time.perf_counter()
        if time.perf_counter() > end:
            raise TimeoutError
        time.sleep(step)


# ----------------------------------------------------------------------------- WebDriver

class Driver:
    """A WebDriver session on the program, started by WebKitWebDriver."""

    def __init__(self, port: int):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method: str, path: str, body=None, timeout: float = 600):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.loads(answer.read() or b"null").get("value")

    def start(self, binary: str, args: list) -> None:
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "kestrolin",
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def js(self, script: str, *args, timeout: float = 600):
        return self.call("POST", f"/session/{self.session}/execute/sync",
                         {"script": script, "args": list(args)}, timeout)

    def js_async(self, script: str, *args, timeout: float = 600):
        self.call("POST", f"/session/{self.session}/timeouts", {"script": int(timeout * 1000)})
        return self.call("POST", f"/session/{self.session}/execute/async",
                         {"script": script, "args": list(args)}, timeout + 5)

    def close(self) -> None:
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}/window", timeout=10)
            except Exception:
                pass
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
        self.session = None


class DrivenApp:
    """The program under WebKitWebDriver; the wrapper notes its start time and process id."""

    def __init__(self, opts, work: str, env: dict):
        self.opts, self.work, self.env = opts, work, env
        self.wrapper = os.path.join(work, "under-bench")
        if not os.path.exists(self.wrapper):
            with open(self.wrapper, "w") as f:
                # WebKitWebDriver starts its browser with GTK_OVERLAY_SCROLLING=1, and the page's
                # lists then draw overlay bars, which show after every pointer move, scroll or
                # change of a list's height and fade out seconds later, repainting the lists in
                # every frame of the fade. The program runs as git starts it, without it.
                f.write('#!/bin/sh\ndate +%s.%N > "$BENCH_T0"\necho $$ > "$BENCH_PID.new"\n'
                        'mv "$BENCH_PID.new" "$BENCH_PID"\nunset GTK_OVERLAY_SCROLLING\n'
                        # The save runs read the program's timeline from its output.
                        'if [ -n "$BENCH_LOG" ]; then exec "$BENCH_PROGRAM" "$@" >"$BENCH_LOG" 2>&1; fi\n'
                        'exec "$BENCH_PROGRAM" "$@"\n')
            os.chmod(self.wrapper, 0o755)

    def launch(self, args: list, log: str = ""):
        port = free_port()
        self.pid_file = os.path.join(self.work, "pid")
        self.t0_file = os.path.join(self.work, "t0")
        for f in (self.pid_file, self.t0_file):
            if os.path.exists(f):
                os.remove(f)
        env = dict(self.env, BENCH_PROGRAM=self.opts.program, BENCH_PID=self.pid_file,
                   BENCH_T0=self.t0_file, BENCH_LOG=log)
        if log:
            env["KESTROLIN_TIMELINE"] = "1"
        self.driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            start_new_session=True)
        for _ in range(200):
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=1)
                break
            except Exception:
                time.sleep(0.05)
        self.driver = Driver(port)
        self.started = threading.Event()
        self.error = None

        def run():
            try:
                self.driver.start(self.wrapper, args)
            except Exception as err:  # noqa: BLE001
                self.error = err
            self.started.set()

        threading.Thread(target=run, daemon=True).start()
        return self

    def pid(self) -> int:
        for _ in range(500):
            try:
                with open(self.pid_file) as f:
                    return int(f.read())
            except (OSError, ValueError):
                time.sleep(0.01)
        raise RuntimeError("the program did not start")

    def t0(self) -> float:
        """The program's start, on the perf_counter clock."""
        with open(self.t0_file) as f:
            started = float(f.read())
        return time.perf_counter() - (time.time() - started)

    def ready(self, timeout: float) -> None:
        if not self.started.wait(timeout) or self.error:
            raise RuntimeError(f"no WebDriver session: {self.error}")
        # The session may begin before the page has loaded.
        wait_until(lambda: self.driver.js(
            "return document.readyState === 'complete' && !!document.querySelector('.app-shell')"),
            timeout, step=0.05)

    def peaks(self) -> tuple:
        pid = self.pid()
        web = sum(dw.peak_kib(p) for p, name in dw.children(pid) if name.startswith("WebKitWebProc"))
        return dw.peak_kib(pid) / 1024, web / 1024

    def end(self) -> None:
        self.driver.close()
        try:
            os.killpg(self.driver_proc.pid, 15)
        except OSError:
            pass
        self.driver_proc.wait()
        try:
            os.kill(self.pid(), 15)
        except (OSError, RuntimeError):
            pass
        time.sleep(0.3)


def free_port() -> int:
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def set_storage(app: DrivenApp, values: dict) -> None:
    """Stores page settings for the next runs: a window without a file, closed when written."""
    app.launch([])
    try:
        app.ready(30)
        app.driver.js("for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);",
                      values)
        time.sleep(1.0)  # local storage reaches the disk shortly after the change
    finally:
        app.end()


# ----------------------------------------------------------------------------- page queries

VIEWPORT_JS = "return [window.outerHeight - window.innerHeight, window.innerWidth, window.innerHeight]"

# The scrolling column of the sections: the list's own scroller.
COLUMN_JS = """
const el = document.querySelector('.sections-scroll');
const scroller = el && (el.scrollHeight > el.clientHeight || !el.firstElementChild ? el :
  [...el.querySelectorAll('*')].find((e) => e.scrollHeight > e.clientHeight + 1 &&
    getComputedStyle(e).overflowY !== 'visible')) || el;
"""

BLOCK_JS = """
const block = document.getElementById(arguments[0]);
if (!block) return null;
const r = block.getBoundingClientRect();
// A block drawn as one element, or as rows of the list that name their conflict.
const parts = block.dataset.conflict === undefined ? [block]
  : [...document.querySelectorAll(`[data-conflict="${block.dataset.conflict}"]`)];
const mine = parts.flatMap((p) => [...p.querySelectorAll('button')])
  .find((b) => b.textContent.trim() === 'Use Mine');
const m = mine?.getBoundingClientRect();
return { top: r.top, left: r.left, width: r.width,
         mine: m ? [m.left + m.width / 2, m.top + m.height / 2] : null };
"""

CURRENT_ID_JS = """
// The element id of the current conflict's block: its label reads "Conflict k of n".
const k = Number(document.querySelector('.nav-label').textContent.split(' ')[0]);
const label = [...document.querySelectorAll('.conflict-label')]
  .find((e) => e.textContent.startsWith(`Conflict ${k} of`));
return label ? label.closest('[id^="conflict-"]').id : null;
"""

SETTLED_JS = COLUMN_JS + """
const done = arguments[arguments.length - 1];
let last = -1, still = 0;
const tick = () => {
  if (scroller.scrollTop === last) still++; else { still = 0; last = scroller.scrollTop; }
  if (still >= 6) done(scroller.scrollTop); else setTimeout(tick, 50);
};
tick();
"""

# The longest time the page's own thread ran no timer, since the last read (ms).
GAP_JS = """
if (!window.__benchGap) {
  window.__benchGap = { longest: 0, last: performance.now() };
  const tick = () => {
    const now = performance.now();
    const gap = window.__benchGap;
    gap.longest = Math.max(gap.longest, now - gap.last);
    gap.last = now;
    setTimeout(tick, 4);
  };
  tick();
}
const longest = window.__benchGap.longest;
window.__benchGap.longest = 0;
return longest;
"""

# Resolves every conflict with "Use Mine", going down the column in steps shorter than what the
# list draws beyond its visible area; started in the page, which is then asked until it is done.
RESOLVE_ALL_JS = COLUMN_JS + """
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
(async () => {
  scroller.scrollTop = 0;
  await frame();
  for (let guard = 0; guard < 1e6; guard++) {
    for (const b of [...document.querySelectorAll('button')]) {
      if (b.textContent.trim() === 'Use Mine' && b.isConnected) b.click();
    }
    if (document.querySelector('.status-done')) break;
    const before = scroller.scrollTop;
    scroller.scrollTop = before + scroller.clientHeight + 600;
    await frame();
    if (scroller.scrollTop === before) { scroller.scrollTop = 0; await frame(); }
  }
})();
"""
DONE_JS = "return !!document.querySelector('.status-done')"


# ----------------------------------------------------------------------------- measurements

def open_once(opts, args: list, env: dict, screen, pinger, probe) -> tuple:
    """(drawn s, host MiB, web MiB, longest window wait ms, longest page wait ms)."""
    drawn, host, web, waited, page, _ = dw.measure(opts.program, args, env, screen, pinger, probe,
                                                   CONFLICT_BG, PROBE_Y, PROBE_X)
    return drawn, host / 1024, web / 1024, waited * 1000, page * 1000


def interact(opts, app: DrivenApp, args: list, merged: str, screen, pinger, pings, inp,
             shown: bool):
    """One driven run: open, resolutions, the panel both ways, save; returns its figures."""
    out = {}
    app.launch(args)
    try:
        pid = app.pid()
        pinger.reset(pid)
        t0 = app.t0()
        try:
            drawn = wait_until(lambda: CONFLICT_BG in screen.column(PROBE_X, PROBE_Y),
                               opts.timeout, pinger)
            out["open"] = drawn - t0
        except TimeoutError:
            out["open"] = None
            return out
        out["open_wait"] = pinger.longest * 1000
        app.ready(opts.timeout)
        time.sleep(1.0)
        out["open_peak"] = app.peaks()
        chrome, width, height = app.driver.js(VIEWPORT_JS)
        win = window_origin(pid, env=app.env)
        to_screen = lambda x, y: (win[0] + x, win[1] + chrome + y)

        pings.start(pid)
        app.driver.js(GAP_JS)
        times = []
        for k in range(opts.resolutions):
            if k > 0:
                inp.keys("Control_L", "Down")
                app.driver.js_async(SETTLED_JS, timeout=30)
            block_id = app.driver.js(CURRENT_ID_JS)
            info = block_id and app.driver.js(BLOCK_JS, block_id)
            if not info or not info["mine"]:
                break
            px, py = to_screen(info["left"] + info["width"] / 2, info["top"] + 12)
            pressed = inp.click(*to_screen(*info["mine"]))
            try:
                painted = wait_until(lambda: pixel(screen, px, py) == ADDED_BG, opts.timeout)
            except TimeoutError:
                times.append(None)
                break
            times.append((painted - pressed) * 1000)
            time.sleep(0.2)
        out["resolutions"] = times
        out["blocked_resolutions"] = app.driver.js(GAP_JS)

        # The panel: its toggle, and the header's place at the right of the content row.
        toggle = app.driver.js("const r = document.querySelector('.preview-toggle')"
                               ".getBoundingClientRect(); return [r.left + r.width / 2, "
                               "r.top + r.height / 2]")
        row = app.driver.js("const r = document.querySelector('.content-row')"
                            ".getBoundingClientRect(); return [r.right - 60, r.top + 15]")
        hx, hy = to_screen(*row)
        panel = lambda: pixel(screen, hx, hy) == GUTTER_BG
        for step in (["hide", "show"] if shown else ["show", "hide"]):
            pressed = inp.click(*to_screen(*toggle))
            try:
                done = wait_until((lambda: not panel()) if step == "hide" else panel,
                                  opts.timeout)
                out[step] = (done - pressed) * 1000
            except TimeoutError:
                out[step] = None
            time.sleep(0.5)
        out["wait"] = pings.take()
        out["blocked_panel"] = app.driver.js(GAP_JS)

        if opts.save:
            app.driver.js(RESOLVE_ALL_JS)
            try:
                wait_until(lambda: app.driver.js(DONE_JS), opts.timeout * 10, step=0.5)
                ok = True
            except TimeoutError:
                ok = False
            if ok:
                time.sleep(1.0)
                centre = app.driver.js("const r = document.querySelector('.status-centre')"
                                       ".getBoundingClientRect(); return [r.left, r.right, "
                                       "r.top + r.height / 2]")
                cy = to_screen(0, centre[2])[1]
                xs = [to_screen(x, 0)[0] for x in range(int(centre[0]), int(centre[1]))]
                before = os.stat(merged).st_mtime_ns
                pings.take()
                app.driver.js(GAP_JS)
                inp.move(*to_screen(width / 2, height / 2))
                pressed = inp.keys("Control_L", "s")
                written = shown_at = None
                end = pressed + opts.timeout
                while time.perf_counter() < end and (written is None or shown_at is None):
                    if written is None and os.stat(merged).st_mtime_ns != before:
                        written = time.perf_counter()
                    if shown_at is None and TEAL in row_pixels(screen, xs, cy):
                        shown_at = time.perf_counter()
                    time.sleep(0.002)
                out["save_written"] = written and (written - pressed) * 1000
                out["save_shown"] = shown_at and (shown_at - pressed) * 1000
                time.sleep(0.3)
                out["save_wait"] = pings.take()
                out["save_blocked"] = app.driver.js(GAP_JS)
        out["peak"] = app.peaks()
        return out
    finally:
        pings.stop()
        app.end()


# ----------------------------------------------------------------------------- save and close

# About the bytes of a line of lock_lines, to size the files of the save runs.
LINE_BYTES = 40
# Conflicts in a save run's file, whatever its size: resolving them one by one through the
# window takes seconds each in a file of 36 MB.
SAVE_CONFLICTS = 10

# Resolves every conflict with "Use Mine", going from conflict to conflict with Control+Down;
# started in the page, which is then asked until it is done. Control+Down scrolls smoothly, over
# a few hundred ms: each step waits until the column stands still with the conflict the label
# names drawn, and clicks that block's "Use Mine". A conflict not reached within the bound is an
# error of the window, reported, not waited for.
RESOLVE_BY_NAVIGATION_JS = COLUMN_JS + """
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const state = (window.__benchResolve = { done: false, error: null });
const current = () => Number(document.querySelector('.nav-label').textContent.split(' ')[0]) - 1;
const useMine = (k) => [...document.querySelectorAll(`[data-conflict="${k}"] button`)]
  .find((b) => b.textContent.trim() === 'Use Mine');
(async () => {
  for (let guard = 0; guard < 10000 && !document.querySelector('.status-done'); guard++) {
    const k = current();
    const start = performance.now();
    let last = NaN, still = 0;
    while (!(still >= 3 && document.querySelector(`[data-conflict="${k}"]`))) {
      if (performance.now() - start > arguments[0]) {
        state.error = `conflict ${k + 1} named, not drawn ${arguments[0]} ms later ` +
          `(the column at ${scroller.scrollTop} of ${scroller.scrollHeight})`;
        return;
      }
      await frame();
      if (scroller.scrollTop === last) still++; else { still = 0; last = scroller.scrollTop; }
    }
    useMine(k)?.click();
    await frame();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', ctrlKey: true }));
    await frame(); // the label follows when the page has drawn
  }
  state.done = !!document.querySelector('.status-done');
  if (!state.done) state.error = 'conflicts left unresolved';
})();
"""
RESOLVE_STATE_JS = "return window.__benchResolve"
# The longest a step of it waits for its conflict (ms).
REACH_BOUND_MS = 20000


def resolve_by_navigation(app: DrivenApp) -> None:
    app.driver.js(RESOLVE_BY_NAVIGATION_JS, REACH_BOUND_MS)
    while True:
        got = app.driver.js(RESOLVE_STATE_JS)
        if got and got.get("error"):
            raise RuntimeError(f"resolving through the window: {got['error']}")
        if got and got.get("done"):
            return
        time.sleep(0.2)


SAVE_BUTTON_JS = """
const r = document.querySelector('.save-btn').getBoundingClientRect();
return [r.left + r.width / 2, r.top + r.height / 2];
"""


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Closer:
    """Asks a window to close as the window manager's close button does (WM_DELETE_WINDOW)."""

    def __init__(self, display: str):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_long, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        self.protocols = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.delete = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)

    def close(self, window: int) -> None:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.delete
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.dpy)


def window_id(pid: int, env: dict) -> int:
    for _ in range(100):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                "--name", "^Kestrolin$"], env=env, capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return int(ids[-1])
        time.sleep(0.1)
    raise RuntimeError("no window")


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def mine_side(text: str) -> bytes:
    """The file as "Use Mine" on every conflict saves it (git's default markers)."""
    out, side = [], None
    for line in text.split("\n"):
        if line.startswith("<<<<<<< "):
            side = "mine"
        elif line == "=======" and side == "mine":
            side = "theirs"
        elif line.startswith(">>>>>>> ") and side == "theirs":
            side = None
        elif side != "theirs":
            out.append(line)
    return "\n".join(out).encode()


TIMELINE_LINE = re.compile(r"kestrolin-timeline (\d+) (.*)")
# The save's steps on the program's timeline, in their order: the page's, then the host's.
SAVE_STEPS = {
    "page save asked": "asked",
    "page save composed": "composed",
    "page save digest": "digest",
    "page save sent": "sent",
    "call plugin:fs|write_text_file": "arrived",
    "body read plugin:fs|write_text_file": "body read",
    "write checked": "checked",
    "write made": "made",
    "write synced": "synced",
    "write done": "done",
}


def save_once(opts, app: DrivenApp, args: list, merged: str, screen, inp, closer,
              close_after) -> dict:
    """Opens the file, resolves it all, clicks "Mark as Resolved" and, `close_after` ms after the
    click (None: never), closes the window; the click to the write's start (a temporary beside
    the file) and to the file written (ms), and what the file holds once the program has ended
    (or the write landed)."""
    out = {}
    folder, name = os.path.split(merged)
    log = os.path.join(opts.work, "save.log")
    app.launch(args, log)
    try:
        pid = app.pid()
        t0 = app.t0()
        wait_until(lambda: CONFLICT_BG in screen.column(PROBE_X, PROBE_Y), opts.timeout)
        out["open"] = time.perf_counter() - t0
        app.ready(opts.timeout)
        resolve_by_navigation(app)
        time.sleep(1.0)
        chrome, _, _ = app.driver.js(VIEWPORT_JS)
        win = window_origin(pid, env=app.env)
        wid = window_id(pid, app.env)
        bx, by = app.driver.js(SAVE_BUTTON_JS)
        before = os.stat(merged)
        out["load"] = os.getloadavg()[0]
        pressed = inp.click(win[0] + bx, win[1] + chrome + by)
        pressed_epoch = time.time() - (time.perf_counter() - pressed)
        began = written = closed = ended = None
        end = pressed + opts.timeout
        while time.perf_counter() < end:
            now = time.perf_counter()
            if close_after is not None and closed is None and now - pressed >= close_after / 1000:
                closer.close(wid)
                closed = now
            if began is None and any(n.startswith(f".{name}.") for n in os.listdir(folder)):
                began = now
            st = os.stat(merged)
            if written is None and (st.st_ino, st.st_mtime_ns) != (before.st_ino,
                                                                   before.st_mtime_ns):
                written = now
                began = began or now
            if closed is not None and ended is None and not alive(pid):
                ended = now
            if written is not None and (closed is None) == (close_after is None) and \
                    (closed is None or ended is not None):
                break
            if ended is not None:
                break
            time.sleep(0.001)
        out["began"] = began and (began - pressed) * 1000
        out["written"] = written and (written - pressed) * 1000
        out["ended"] = ended and (ended - pressed) * 1000
        out["temporaries"] = [n for n in os.listdir(folder) if n.startswith(f".{name}.")]
    finally:
        app.end()
    out["steps"] = {}
    with open(log, errors="replace") as f:
        for line in f:
            found = TIMELINE_LINE.search(line)
            if found and found.group(2) in SAVE_STEPS and found.group(2) not in out["steps"]:
                at = (int(found.group(1)) / 1e6 - pressed_epoch) * 1000
                if at >= 0:
                    out["steps"][found.group(2)] = at
    return out


def save_table(opts, app: DrivenApp, env: dict, screen, inp) -> None:
    closer = Closer(env["DISPLAY"])
    set_storage(app, {"hasCompletedOnboarding": "true", "mergePreviewPanelOpen": "false"})
    print(f"\nsave: click on \"Mark as Resolved\" to the write's start / to the file written, and "
          f"the window closed that long after the click\n")
    print(f"{'MB':>5} {'lines':>8} {'conflicts':>9} | {'close':>6} {'began (ms)':>20} "
          f"{'written (ms)':>20} {'file (new/old/broken)':>22} {'temps':>5} {'load':>5}")
    for mb in opts.save_sizes:
        lines = int(mb * 1e6 / LINE_BYTES)
        every = max(100, lines // SAVE_CONFLICTS)
        merged = make_conflicted(opts.work, lines, "two", env, every)
        pristine = open(merged, "rb").read()
        resolved = mine_side(pristine.decode())
        args = mergetool_args(merged)
        size = len(pristine) / 1e6
        count = pristine.count(b"\n<<<<<<< ") + pristine.startswith(b"<<<<<<< ")
        results = {c: [] for c in opts.close_after}
        # Interleaved: each round goes through every close delay once.
        for _ in range(opts.runs):
            for close_after in opts.close_after:
                with open(merged, "wb") as f:
                    f.write(pristine)
                got = save_once(opts, app, args, merged, screen, inp, closer, close_after)
                held = open(merged, "rb").read()
                got["file"] = "new" if held == resolved else "old" if held == pristine else "broken"
                results[close_after].append(got)
        for close_after, runs in results.items():
            files = [r["file"] for r in runs]
            temps = sum(len(r["temporaries"]) for r in runs)
            load = statistics.median(r["load"] for r in runs)
            label = "never" if close_after is None else f"{close_after:.0f}"
            print(f"{size:>5.1f} {lines:>8} {count:>9} | {label:>6} "
                  f"{spread([r['began'] for r in runs]):>20} "
                  f"{spread([r['written'] for r in runs]):>20} "
                  f"{'/'.join(str(files.count(k)) for k in ('new', 'old', 'broken')):>22} "
                  f"{temps:>5} {load:>5.1f}", flush=True)
        # Where the time went, over every run of this size (ms after the click, median).
        runs = [r for rs in results.values() for r in rs]
        steps = [f"{label} {statistics.median(r['steps'][k] for r in had):.0f}"
                 for k, label in SAVE_STEPS.items()
                 if (had := [r for r in runs if k in r["steps"]])]
        print(f"{'':>33}steps: {', '.join(steps)}", flush=True)
        with open(merged, "wb") as f:
            f.write(pristine)
    print("""
began: the click to the first sight of the write's temporary beside the file (or of the file
  written, when none was seen), median (range); written: to the file replaced; close: the window
  asked to close (WM_DELETE_WINDOW) that many ms after the click, or never; file: what it holds
  when the program has ended (or the write landed), counted over the runs; temps: temporaries
  left beside the file; load: the 1-minute load average at the click; steps: when the program's
  timeline (KESTROLIN_TIMELINE) shows each step of the save, ms after the click, median over the
  runs: the page's (asked, composed, digest of the bytes last known on disk, sent) and the host's
  (the call arrived, its body read, the file checked, the temporary made, synced, done).""")


def row_pixels(screen, xs: list, y: int) -> list:
    return [pixel(screen, x, y) for x in xs[::2]]


def window_origin(pid: int, env: dict) -> tuple:
    geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window_id(pid, env))],
                         env=env, capture_output=True, text=True).stdout
    values = dict(line.split("=") for line in geo.split())
    return int(values["X"]), int(values["Y"])


def fmt(value, digits=0, unit="") -> str:
    if value is None:
        return "-"
    return f"{value:.{digits}f}{unit}"


def spread(values: list, digits=0) -> str:
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def inner(opts) -> None:
    env = dict(os.environ)
    screen = dw.Screen(env["DISPLAY"])
    pinger = dw.Pinger(env["DISPLAY"])
    pings = PingThread(env["DISPLAY"])
    probe = dw.HoverProbe(screen, env)
    dw.complete_first_launch(opts.program, env, screen, probe)
    inp = Input(env["DISPLAY"])
    work = opts.work
    app = DrivenApp(opts, work, env)
    if opts.save_only:
        save_table(opts, app, env, screen, inp)
        return
    print(f"goals at 100,000 lines, preview shown: {GOALS}; never unresponsive > 100 ms\n")
    print(f"{'lines':>7} {'style':<5} {'preview':<7} {'open (s)':>20} {'MiB':>9} {'waits':>9} | "
          f"{'resolutions (ms)':>20} {'show/hide':>10} {'save (ms)':>10} {'wait':>5} "
          f"{'page r/p/s':>12} {'peak MiB':>9}")
    for size in opts.sizes:
        for style in opts.styles:
            merged = make_conflicted(work, size, style, env)
            with open(merged) as f:
                lines = sum(1 for _ in f)
            args = mergetool_args(merged)
            pristine = open(merged, "rb").read()
            for preview in opts.previews:
                shown = preview == "shown"
                set_storage(app, {"hasCompletedOnboarding": "true",
                                  "mergePreviewPanelOpen": "true" if shown else "false"})
                runs = [open_once(opts, args, env, screen, pinger, probe)
                        for _ in range(opts.runs)]
                opened = [r[0] for r in runs]
                if all(o is None for o in opened):
                    print(f"{lines:>7} {style:<5} {preview:<7} {f'> {opts.timeout:.0f}':>20}",
                          flush=True)
                    continue
                host = max(r[1] for r in runs)
                web = max(r[2] for r in runs)
                waited = max(r[3] for r in runs)
                page_open = max(r[4] for r in runs)
                with open(merged, "wb") as f:
                    f.write(pristine)
                got = interact(opts, app, args, merged, screen, pinger, pings, inp, shown)
                res = got.get("resolutions") or []
                res_text = spread(res) if res else "-"
                panel = f"{fmt(got.get('show'))}/{fmt(got.get('hide'))}"
                save = f"{fmt(got.get('save_written'))}/{fmt(got.get('save_shown'))}"
                wait2 = max(got.get("wait") or 0, got.get("save_wait") or 0)
                page = "/".join(fmt(got.get(k)) for k in
                                ("blocked_resolutions", "blocked_panel", "save_blocked"))
                peak = got.get("peak")
                peak_text = f"{peak[0]:.0f}+{peak[1]:.0f}" if peak else "-"
                print(f"{lines:>7} {style:<5} {preview:<7} {spread(opened, 3):>20} "
                      f"{f'{host:.0f}+{web:.0f}':>9} {f'{waited:.0f}/{page_open:.0f}':>9} | "
                      f"{res_text:>20} {panel:>10} {save:>10} {wait2:>5.0f} {page:>12} "
                      f"{peak_text:>9}", flush=True)
                with open(merged, "wb") as f:
                    f.write(pristine)
    print("""
open: process start to the first conflict drawn, median (range) of the runs, with the peak memory
  (host+web, MiB) and the longest waits (ms): for the window's answer to a ping (the host's event
  loop) / for the page to show the pointer on the About button (diff-window.py's probe);
resolutions: each click to its block's resolved colour on the screen (ms), median (range);
show/hide: the toggle to the panel drawn / gone (ms); save: Control+S to the file changed on disk
  / to the success text shown (ms); after open (ms): wait, the window's longest ping answer over
  those steps; page, the longest time the page ran no timer, over the resolutions (with the
  navigation between them) / the panel / the save; peak: host+web VmHWM over the driven run
  (MiB).""")
    if opts.save_sizes:
        save_table(opts, app, env, screen, inp)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default=os.path.join(TOP, "build", "kestrolin"))
    parser.add_argument("--sizes", default="10000,50000,100000")
    parser.add_argument("--styles", default="two,three")
    parser.add_argument("--previews", default="hidden,shown")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--resolutions", type=int, default=5)
    parser.add_argument("--no-save", dest="save", action="store_false")
    parser.add_argument("--timeout", type=float, default=150.0)
    parser.add_argument("--save-sizes", default="4,36",
                        help="sizes (MB) of the files of the save runs; empty for none")
    parser.add_argument("--close-after", default="never,0,50,300",
                        help="when the save runs close the window after the click (ms, or never)")
    parser.add_argument("--save-only", action="store_true", help="only the save runs")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    opts.program = os.path.abspath(opts.program)
    opts.sizes = [int(s) for s in str(opts.sizes).split(",")]
    opts.styles = str(opts.styles).split(",")
    opts.previews = str(opts.previews).split(",")
    opts.save_sizes = [float(s) for s in str(opts.save_sizes).split(",") if s]
    opts.close_after = [None if c == "never" else float(c) for c in str(opts.close_after).split(",")]
    if opts.inner:
        dw.TIMEOUT = opts.timeout
        try:
            inner(opts)
        except Exception:  # noqa: BLE001
            # The sandbox drops the inner run's stderr.
            traceback.print_exc(file=sys.stdout)
            sys.exit(1)
        return

    work = tempfile.mkdtemp(prefix="kestrolin-merge-bench-")
    try:
        cmd = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
               "--program", opts.program, "--runs", str(opts.runs),
               "--sizes", ",".join(map(str, opts.sizes)), "--styles", ",".join(opts.styles),
               "--previews", ",".join(opts.previews), "--resolutions", str(opts.resolutions),
               "--timeout", str(opts.timeout), "--work", work,
               "--save-sizes", ",".join(f"{s:g}" for s in opts.save_sizes),
               "--close-after", ",".join("never" if c is None else f"{c:g}"
                                         for c in opts.close_after)]
        if not opts.save:
            cmd.append("--no-save")
        if opts.save_only:
            cmd.append("--save-only")
        sys.exit(dw.run_sandboxed(work, cmd))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

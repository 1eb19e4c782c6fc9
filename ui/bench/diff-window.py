#!/usr/bin/env python3
"""Benchmark of the real program's diff window. Prints figures; it is not a test.

  python3 ui/bench/diff-window.py [--program build/kestrolin] [--runs 3] [--pairs DIR] [--each]

For each benchmark pair (made by ../shared/bench/gen-pairs.py unless --pairs names a folder that
holds them) it starts `kestrolin --local A --remote B` under its own Xvfb and measures:

  - first, without a pair, the time until the welcome screen's title bar is on the screen, and
    until the welcome screen itself (its "Compare Files" button) is;
  - time from process start until the first rows of the comparison are on the screen: the
    screen is read every few milliseconds until the hunk-header row's colour shows in the list
    (the rows, with their inline highlights, are drawn in one frame);
  - peak memory (VmHWM) of the host process and of its web process, added up;
  - how long the window kept the system waiting at most while it loaded: from the moment it is
    on the screen until the rows are drawn, the window is asked every 20 ms whether it responds
    (the window manager's _NET_WM_PING, which the toolkit answers from its event loop), and the
    longest wait for an answer is reported;
  - when the page's title bar is first on the screen, and how long the page itself kept the user
    waiting at most: from that first paint until two seconds after the rows are drawn, the pointer goes on and off the title bar's About button
    over and over, and the longest time from a move until the button's hover look changes on the
    screen is reported (the page's script, style and layout run on one thread: while it is busy,
    nothing it shows follows the pointer);
  - `git diff --no-index --no-ext-diff --unified=100000` on the same pair, for comparison.

Besides the four pairs of gen-pairs.py, three pairs of one very long line each (a minified file of
1 MB, 10 MB and 50 MB, with 20 characters changed) are written beside them, text files of 10 MB,
50 MB, 100 MB and 300 MB (lines of about 28 characters: 100 MB holds 3.5 million) each compared
with an empty file, and a tall pair: an empty file against one of 2,100,000 lines ("line 1" ...),
a list taller than the web engine lets one element be. For the tall pair a second run, driven
through WebKitWebDriver (merge-window.py's driver, for reading the page only; the keys are real X
events), clicks a row and presses End, and reports the time until the list's last row is drawn
(or the last row it could reach), with the web process's peak after the jump. Two cases run a
stand-in git, placed before the real one on PATH, that prints a diff of 200 MB or 300 MB whatever
it is asked. A comparison whose output is larger than the most the program takes (the 300 MB
ones) is refused: for it the time is until the refusal's text is on the screen. `--only` picks
pairs by name.

Everything runs with HOME and the XDG folders in a temporary folder, with git's global and
system configuration shut out, and without the accessibility bridge (NO_AT_BRIDGE=1). A first run without a pair completes the first-launch sheet, so
that it does not cover the rows.
"""
import argparse
import ctypes
import importlib.util
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PAIRS = ["small", "longlines", "rewrite", "large"]
# One line each, of this many bytes.
LINE_PAIRS = {"line-1mb": 1_000_000, "line-10mb": 10_000_000, "line-50mb": 50_000_000}
# An empty file against one of this many lines.
TALL_PAIRS = {"tall-2.1m": 2_100_000}
GOALS = {"small": 0.5, "longlines": 0.8, "rewrite": 2.0, "large": 1.5}
# Text files compared with an empty one, of this many bytes.
TEXT_PAIRS = {"text-10mb": 10_000_000, "text-50mb": 50_000_000, "text-100mb": 100_000_000,
              "text-300mb": 300_000_000}
# A stand-in git that prints a diff of this many bytes.
GIT_PRINTS = {"git-200mb": 200_000_000, "git-300mb": 300_000_000}
# Output larger than this is refused rather than drawn.
REFUSED_ABOVE = 256 << 20
# --color-removed-bg of the light theme: the background of the welcome screen's error text.
ERROR_BG = (250, 237, 232)
ERROR_AT = (600, range(560, 800))
# --color-separator-bg of the light theme: the background of a hunk-header row.
SEPARATOR_BG = (230, 235, 247)
# --color-gutter-bg of the light theme: the title bar, the page's first paint without a pair.
TITLEBAR_BG = (245, 242, 237)
# The disabled "Compare Files" button of the diff welcome screen, at (600, 600) in the window.
COMPARE_BG = (161, 212, 194)
COMPARE_AT = (600, range(580, 620))
# The list's first row sits below the menu bar, the title bar and the column header.
PROBE_X = 300
PROBE_Y = range(70, 200)
# Where the first-launch sheet's "Get Started" button is in a 1200 by 800 window.
GET_STARTED = (600, 641)
# The title bar's About button in a 1200 by 800 window, a column of pixels through its icon, and a
# place on the title bar away from every button.
ABOUT_COLUMN = (1177, range(32, 55))
ABOUT_AT = (1177, 43)
POINTER_AWAY = (1000, 43)
TIMEOUT = 30.0
# How long the page is watched after the rows are drawn.
SETTLE = 2.0

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


class Screen:
    """Reads pixels of the X screen through Xlib."""

    def __init__(self, display: str):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def column(self, x: int, ys: range) -> list:
        ZPixmap, AllPlanes = 2, 0xFFFFFFFF
        image = self.x.XGetImage(self.dpy, self.root, x, ys.start, 1, len(ys), AllPlanes, ZPixmap)
        if not image:
            return []
        pixels = []
        for i in range(len(ys)):
            p = self.x.XGetPixel(image, 0, i)
            pixels.append(((p >> 16) & 255, (p >> 8) & 255, p & 255))
        self.x.XDestroyImage(image)
        return pixels


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


class Pinger:
    """Asks the program's window whether it responds, as a window manager does."""

    CLIENT_MESSAGE = 33
    SUBSTRUCTURE_NOTIFY = 1 << 19
    IS_VIEWABLE = 2

    def __init__(self, display: str):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(XWindowAttributes)]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(XEvent)]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        # A window can go between the question and the answer: its errors are ignored.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, error: 0)
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(ctypes.cast(self.on_error, ctypes.c_void_p))
        self.dpy = x.XOpenDisplay(display.encode())
        self.root = x.XDefaultRootWindow(self.dpy)
        self.protocols = x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.ping = x.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        self.wm_pid = x.XInternAtom(self.dpy, b"_NET_WM_PID", 0)
        # The toolkit sends its answer to the root window.
        x.XSelectInput(self.dpy, self.root, self.SUBSTRUCTURE_NOTIFY)
        self.reset(None)

    def reset(self, pid) -> None:
        self.pid = pid
        self.window = None
        self.sent = {}  # ping number -> time sent
        self.number = 0
        self.longest = 0.0
        self.last_sent = 0.0

    def _find_window(self):
        """The program's top-level window once it is on the screen."""
        x = self.x
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(kids), ctypes.byref(count)):
            return None
        found = None
        for i in range(count.value):
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            if x.XGetWindowProperty(self.dpy, kids[i], self.wm_pid, 0, 1, 0, 6,  # XA_CARDINAL
                                    ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n),
                                    ctypes.byref(after), ctypes.byref(data)) == 0 and data:
                if n.value == 1 and ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] == self.pid:
                    attributes = XWindowAttributes()
                    if (x.XGetWindowAttributes(self.dpy, kids[i], ctypes.byref(attributes)) and
                            attributes.map_state == self.IS_VIEWABLE):
                        found = kids[i]
                x.XFree(data)
        if kids:
            x.XFree(kids)
        return found

    def step(self) -> None:
        """Sends a ping every 20 ms and reads the answers that have come."""
        now = time.perf_counter()
        if self.window is None:
            self.window = self._find_window()
        if self.window is not None and now - self.last_sent >= 0.02:
            self.number += 1
            event = XEvent()
            m = event.xclient
            m.type, m.window, m.message_type, m.format = (self.CLIENT_MESSAGE, self.window,
                                                          self.protocols, 32)
            m.l[0], m.l[1], m.l[2] = self.ping, self.number, self.window
            self.x.XSendEvent(self.dpy, self.window, 0, 0, ctypes.byref(event))
            self.x.XFlush(self.dpy)
            self.sent[self.number] = now
            self.last_sent = now
        event = XEvent()
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, ctypes.byref(event))
            m = event.xclient
            if event.type == self.CLIENT_MESSAGE and m.l[0] == self.ping:
                sent = self.sent.pop(m.l[1], None)
                if sent is not None:
                    self.longest = max(self.longest, time.perf_counter() - sent)
        # A ping still unanswered counts with its wait so far.
        for sent in self.sent.values():
            self.longest = max(self.longest, now - sent)


class HoverProbe:
    """Measures how long the page takes to show that the pointer came onto or left a button.

    The pointer goes onto the About button, and once the page shows it (the button's look is no
    longer the one without the pointer), and its hover transition has ended, off it again, and so
    on. The longest wait for the page to show a move is kept; so is any time a transition takes
    beyond its own length (the page stopped drawing in the middle of it)."""

    TRANSITION = 0.15  # the button's transitions take 0.12 s

    def __init__(self, screen: Screen, env: dict):
        self.screen = screen
        self.env = env
        self.away = self.on = None

    def _move(self, at) -> None:
        subprocess.run(["xdotool", "mousemove", *map(str, at)], env=self.env)

    def _look(self) -> list:
        return self.screen.column(*ABOUT_COLUMN)

    def calibrate(self) -> None:
        """Reads the button without and with the pointer on it; the page must be drawn and idle."""
        self._move(POINTER_AWAY)
        time.sleep(0.5)
        self.away = self._look()
        self._move(ABOUT_AT)
        time.sleep(0.5)
        self.on = self._look()
        self._move(POINTER_AWAY)
        if self.away == self.on:
            raise RuntimeError("the About button does not change under the pointer")

    def reset(self) -> None:
        self._move(POINTER_AWAY)
        self.phase = "wait-drawn"
        self.longest = 0.0
        self.moved = self.shown = 0.0
        self.painted = None  # when the page's title bar was first on the screen

    def _send(self, phase: str, now: float) -> None:
        self._move(ABOUT_AT if phase == "on" else POINTER_AWAY)
        self.phase, self.moved = phase, now

    def step(self) -> None:
        now = time.perf_counter()
        look = self._look()
        if self.phase == "wait-drawn":
            # The page's first paint with its title bar.
            if look == self.away:
                self.painted = now
                self._send("on", now)
        elif self.phase in ("on", "off"):
            if look != (self.away if self.phase == "on" else self.on):
                self.phase, self.shown = "settle-" + self.phase, now
            self.longest = max(self.longest, now - self.moved)
        else:
            self.longest = max(self.longest, now - self.shown - self.TRANSITION)
            if self.phase == "settle-on" and look == self.on:
                self._send("off", now)
            elif self.phase == "settle-off" and look == self.away:
                self._send("on", now)


def peak_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid: int) -> list:
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append((int(entry), name))
    return out


def start(program: str, args: list, env: dict) -> tuple:
    t0 = time.perf_counter()
    proc = subprocess.Popen([program, *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return proc, t0


def stop(proc: subprocess.Popen) -> None:
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def measure(program: str, args: list, env: dict, screen: Screen, pinger: Pinger,
            probe: HoverProbe, colour=SEPARATOR_BG, ys=PROBE_Y, x=PROBE_X,
            timeout=TIMEOUT) -> tuple:
    """(drawn, host peak, web peak, longest window wait, longest page wait, first paint); drawn is
    None when nothing was drawn within the time limit, and so is the first paint."""
    proc, t0 = start(program, args, env)
    pinger.reset(proc.pid)
    probe.reset()
    try:
        drawn = None
        while drawn is None:
            pinger.step()
            probe.step()
            if colour in screen.column(x, ys):
                drawn = time.perf_counter() - t0
            elif time.perf_counter() - t0 > timeout or proc.poll() is not None:
                break
            time.sleep(0.002)
        waited = pinger.longest
        # The page goes on being watched for a while, and the load settles before the peaks are
        # read.
        until = time.perf_counter() + SETTLE
        while time.perf_counter() < until and proc.poll() is None:
            probe.step()
            time.sleep(0.002)
        host = peak_kib(proc.pid)
        # /proc's comm keeps 15 characters: "WebKitWebProces".
        web = sum(peak_kib(pid) for pid, name in children(proc.pid) if name.startswith("WebKitWebProc"))
        painted = probe.painted - t0 if probe.painted is not None else None
        return drawn, host, web, waited, probe.longest, painted
    finally:
        stop(proc)


def git_time(a: str, b: str, env: dict, runs: int) -> float:
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(["git", "diff", "--no-index", "--no-ext-diff", "--unified=100000", a, b],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def complete_first_launch(program: str, env: dict, screen: Screen, probe: HoverProbe) -> None:
    """Closes the first-launch sheet (it darkens the title bar while it is open), then reads the
    About button for the page probe."""
    proc, _ = start(program, [], env)
    try:
        deadline = time.perf_counter() + 60
        while TITLEBAR_BG not in screen.column(PROBE_X, range(30, 60)):
            if time.perf_counter() > deadline:
                raise RuntimeError("the first-launch sheet did not close")
            time.sleep(1)
            subprocess.run(["xdotool", "mousemove", *map(str, GET_STARTED), "click", "1"], env=env)
        time.sleep(2)  # local storage is written shortly after the change
        probe.calibrate()
    finally:
        stop(proc)


def write_line_pair(folder: str, name: str, size: int) -> None:
    """One line of `size` bytes of minified code, and the same line with 20 characters changed."""
    a_path = os.path.join(folder, f"{name}.a.c")
    if os.path.exists(a_path):
        return
    r = random.Random(size)
    names = ["a", "b", "c", "d", "e", "n", "t", "o", "r", "i", "fn", "el", "cb", "x", "y"]
    parts, total = [], 0
    while total < size:
        k = r.random()
        if k < 0.3:
            part = f"var {r.choice(names)}{r.randint(0, 99)}={r.randint(0, 9999)};"
        elif k < 0.6:
            part = (f"function {r.choice(names)}{r.randint(0, 99)}({r.choice(names)},"
                    f"{r.choice(names)}){{return {r.choice(names)}+{r.randint(1, 64)}}}")
        else:
            part = f"{r.choice(names)}.{r.choice(names)}({r.choice(names)}[{r.randint(0, 9)}]);"
        parts.append(part)
        total += len(part)
    line = bytearray("".join(parts)[:size].encode())
    with open(a_path, "wb") as f:
        f.write(line + b"\n")
    for at in r.sample(range(size), 20):
        line[at] = ord("Z")
    with open(os.path.join(folder, f"{name}.b.c"), "wb") as f:
        f.write(line + b"\n")


def write_tall_pair(folder: str, name: str, lines: int) -> None:
    """An empty file, and one of `lines` lines "line 1", "line 2", ..."""
    b_path = os.path.join(folder, f"{name}.b.c")
    if os.path.exists(b_path):
        return
    open(os.path.join(folder, f"{name}.a.c"), "wb").close()
    with open(b_path, "w") as f:
        for start in range(1, lines + 1, 100_000):
            f.write("".join(f"line {i}\n" for i in range(start, min(start + 100_000, lines + 1))))


def jump_to_end(opts, a: str, b: str, env: dict, lines: int) -> tuple:
    """(seconds from the End key until the last row is drawn in the list, or None; the last row
    drawn by then, 1-based; web peak MiB). Driven through merge-window.py's WebDriver session."""
    spec = importlib.util.spec_from_file_location("merge_window", os.path.join(HERE, "merge-window.py"))
    mw = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mw)
    work = tempfile.mkdtemp(prefix="jump-", dir=env["HOME"])
    app = mw.DrivenApp(opts, work, env).launch(["--local", a, "--remote", b])
    inp = mw.Input(env["DISPLAY"])
    try:
        app.ready(TIMEOUT * 4)
        js = app.driver.js
        mw.wait_until(lambda: js("return !!document.querySelector('.diff-scroll [data-index]')"),
                      TIMEOUT * 4, step=0.05)
        time.sleep(1.0)
        x, y = mw.window_origin(app.pid(), env)
        box = js("const r = document.querySelector('.diff-scroll').getBoundingClientRect();"
                 "return [r.left, r.top, window.outerHeight - window.innerHeight];")
        inp.click(x + box[0] + 300, y + box[2] + box[1] + 100)
        time.sleep(0.5)
        last = ("const list = document.querySelector('.diff-scroll');"
                "const rows = [...list.querySelectorAll('[data-index]')];"
                "const box = list.getBoundingClientRect();"
                "const shown = rows.filter((r) => { const b = r.getBoundingClientRect();"
                "  return b.bottom > box.top && b.top < box.bottom; });"
                "return shown.length ? Math.max(...shown.map((r) => Number(r.dataset.index))) : -1;")
        pressed = inp.keys("End")
        reached, at = None, -1
        end = time.perf_counter() + TIMEOUT
        while time.perf_counter() < end:
            at = js(last)
            # The file's last line is the list's last row (the hunk header comes first).
            if at >= lines:
                reached = time.perf_counter() - pressed
                break
            time.sleep(0.01)
        time.sleep(1.0)
        at = max(at, js(last))
        return reached, at, app.peaks()[1]
    finally:
        app.end()
        shutil.rmtree(work, ignore_errors=True)


def text_block() -> bytes:
    """A mebibyte of text lines of 2 to 55 characters (about 28 on average), the same each time."""
    r = random.Random(7)
    words = ["the", "value", "of", "a", "return", "if", "else", "for", "count", "index", "node",
             "list", "= 0;", "+= 1;", "{", "}", "//", "name", "text", "line", "while", "map"]
    lines, total = [], 0
    while total < 1 << 20:
        target, line = r.randint(2, 55), ""
        while len(line) < target:
            line += r.choice(words) + " "
        line = line[:target].rstrip() or "x"
        lines.append(line)
        total += len(line) + 1
    return ("\n".join(lines) + "\n").encode()


def write_text_pair(folder: str, name: str, size: int) -> None:
    """A text file of about `size` bytes of whole lines, and an empty file."""
    a_path = os.path.join(folder, f"{name}.a.c")
    if os.path.exists(a_path):
        return
    block = text_block()
    with open(a_path + ".part", "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)
        rest = block[: size % len(block)]
        f.write(rest[: rest.rfind(b"\n") + 1])
    os.rename(a_path + ".part", a_path)
    open(os.path.join(folder, f"{name}.b.c"), "wb").close()


def write_stand_in_git(folder: str, name: str, size: int) -> str:
    """A folder holding a `git` that prints a diff of about `size` bytes (a file header and one
    hunk of added lines) whatever it is asked; the diff is written once beside it."""
    bin_dir = os.path.join(folder, f"{name}-bin")
    text = os.path.join(folder, f"{name}.diff")
    if not os.path.exists(text):
        block = b"".join(b"+" + line + b"\n" for line in text_block().split(b"\n")[:-1])
        count = size // len(block)
        lines = count * block.count(b"\n")
        with open(text + ".part", "wb") as f:
            f.write(b"diff --git a/l b/r\n--- a/l\n+++ b/r\n")
            f.write(f"@@ -0,0 +1,{lines} @@\n".encode())
            for _ in range(count):
                f.write(block)
        os.rename(text + ".part", text)
    os.makedirs(bin_dir, exist_ok=True)
    git = os.path.join(bin_dir, "git")
    with open(git, "w") as f:
        f.write(f"#!/bin/sh\nexec cat '{text}'\n")
    os.chmod(git, 0o755)
    return bin_dir


def spread(values: list) -> str:
    if any(v is None for v in values):
        done = [v for v in values if v is not None]
        return f"not drawn ({len(values) - len(done)} of {len(values)})"
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"


def median(values: list) -> str:
    done = [v for v in values if v is not None]
    return f"{statistics.median(done):.3f}" if done else "-"


def inner(opts) -> None:
    env = dict(os.environ)
    screen = Screen(env["DISPLAY"])
    pinger = Pinger(env["DISPLAY"])
    probe = HoverProbe(screen, env)
    complete_first_launch(opts.program, env, screen, probe)
    print(f"{'pair':<10} {'drawn (s)':>22} {'goal':>5} {'host+web peak (MiB)':>20} "
          f"{'git diff (s)':>12} {'longest wait (ms)':>18} {'painted (s)':>12} "
          f"{'page wait (ms)':>15}")
    # The floor: the welcome screen's first paint, with no comparison to run: its title bar, then
    # the screen itself.
    floors = [("(none)", TITLEBAR_BG, PROBE_X, range(0, 70)), ("(welcome)", COMPARE_BG, *COMPARE_AT)]
    for label, colour, x, ys in floors:
        if opts.only and label not in opts.only:
            continue
        runs = [measure(opts.program, [], env, screen, pinger, probe, colour, ys, x)
                for _ in range(opts.runs)]
        peak = max(r[1] + r[2] for r in runs) / 1024
        waited = max(r[3] for r in runs) * 1000
        page = max(r[4] for r in runs) * 1000
        print(f"{label:<10} {spread([r[0] for r in runs]):>22} {'':>5} {f'{peak:.0f}':>20} "
              f"{'':>12} {waited:>18.0f} {median([r[5] for r in runs]):>12} {page:>15.0f}",
              flush=True)
    for name in PAIRS + list(LINE_PAIRS) + list(TALL_PAIRS) + list(TEXT_PAIRS) + list(GIT_PRINTS):
        if opts.only and name not in opts.only:
            continue
        case_env, outcome = env, (SEPARATOR_BG, PROBE_Y, PROBE_X)
        if name in GIT_PRINTS:
            # Any pair: the stand-in prints the same whatever it compares.
            a = os.path.join(opts.pairs, "small.a.c")
            b = os.path.join(opts.pairs, "small.b.c")
            bin_dir = write_stand_in_git(opts.pairs, name, GIT_PRINTS[name])
            case_env = dict(env, PATH=f"{bin_dir}:{env['PATH']}")
            if GIT_PRINTS[name] > REFUSED_ABOVE:
                outcome = (ERROR_BG, ERROR_AT[1], ERROR_AT[0])
        else:
            a = os.path.join(opts.pairs, f"{name}.a.c")
            b = os.path.join(opts.pairs, f"{name}.b.c")
            if TEXT_PAIRS.get(name, 0) > REFUSED_ABOVE:
                outcome = (ERROR_BG, ERROR_AT[1], ERROR_AT[0])
        runs = [measure(opts.program, ["--local", a, "--remote", b], case_env, screen, pinger,
                        probe, *outcome, timeout=opts.timeout)
                for _ in range(opts.runs)]
        peak = max(r[1] + r[2] for r in runs) / 1024
        host = max(r[1] for r in runs) / 1024
        web = max(r[2] for r in runs) / 1024
        waited = max(r[3] for r in runs) * 1000
        page = max(r[4] for r in runs) * 1000
        print(f"{name:<10} {spread([r[0] for r in runs]):>22} {GOALS.get(name, ''):>5} "
              f"{f'{peak:.0f} ({host:.0f}+{web:.0f})':>20} {git_time(a, b, case_env, 5):>12.3f} "
              f"{waited:>18.0f} {median([r[5] for r in runs]):>12} {page:>15.0f}", flush=True)
        if opts.each:
            for r in runs:
                drawn = "-" if r[0] is None else f"{r[0]:.3f}"
                print(f"  run: drawn {drawn} s, web {r[2] / 1024:.0f} MiB, "
                      f"page wait {r[4] * 1000:.0f} ms", flush=True)
        if name in TALL_PAIRS:
            jumps = [jump_to_end(opts, a, b, env, TALL_PAIRS[name]) for _ in range(opts.runs)]
            for reached, at, web in jumps:
                shown = "last row not reached" if reached is None else f"{reached:.3f} s"
                print(f"  End key: {shown}; last row drawn {at:,} of {TALL_PAIRS[name]:,}; "
                      f"web peak {web:.0f} MiB", flush=True)


def benchmark_pairs(given, work: str) -> str:
    """The folder of the benchmark pairs: `given`, or one made below `work` by gen-pairs.py."""
    if not given:
        given = os.path.join(work, "pairs")
        gen = os.path.join(TOP, "..", "shared", "bench", "gen-pairs.py")
        subprocess.run([sys.executable, gen, given], check=True, stdout=subprocess.DEVNULL)
    return os.path.abspath(given)


def held_displays() -> set:
    """The display numbers some X server listens on. A server started in another mount namespace
    (a test's private /tmp) leaves no lock file or socket file here, but its sockets show."""
    held = set()
    with open("/proc/net/unix") as f:
        for line in f:
            name = line.split()[-1]
            if "/tmp/.X11-unix/X" in name:
                held.add(int(name.rsplit("X", 1)[1]))
    return held


def start_display(size: str = "1280x860x24") -> tuple:
    """An Xvfb of its own, on a display that no other server holds; (process, number)."""
    held = held_displays()
    for number in range(20, 1000):
        if number in held or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", size],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if xvfb.poll() is not None or number in held_displays():
                break
            time.sleep(0.025)
        if xvfb.poll() is None and number in held_displays():
            return xvfb, number
        xvfb.kill()
        xvfb.wait()
    raise RuntimeError("no free X display")


def run_sandboxed(work: str, cmd: list) -> int:
    """Runs `cmd` (a dbus-run-session command line) on an Xvfb display of its own, with HOME and
    the XDG folders below `work`, git's global and system configuration shut out, and without
    the accessibility bridge; gives its exit code."""
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "GIT_", "DBUS_"))}
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
               GIT_CONFIG_GLOBAL=f"{home}/.gitconfig", GIT_CONFIG_NOSYSTEM="1")
    # As on a desktop whose accessibility bus already runs: none is started for the run.
    env["NO_AT_BRIDGE"] = "1"
    env.pop("APPDATA", None)
    env.pop("WEBKIT_INSPECTOR_SERVER", None)
    xvfb, number = start_display()
    try:
        env["DISPLAY"] = f":{number}"
        return subprocess.run(cmd, env=env, stderr=subprocess.DEVNULL).returncode
    finally:
        xvfb.terminate()
        xvfb.wait()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default=os.path.join(TOP, "build", "kestrolin"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pairs", help="folder with the pairs (made when not given)")
    parser.add_argument("--only", help="the pairs to run, by name, comma-separated ('(none)' and "
                        "'(welcome)' for the floors)")
    parser.add_argument("--each", action="store_true",
                        help="also print each run's drawn time, web peak and page wait")
    parser.add_argument("--timeout", type=float, default=TIMEOUT,
                        help="seconds a comparison may take to be drawn (default %(default)s)")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    opts.program = os.path.abspath(opts.program)
    if opts.inner:
        opts.only = opts.only.split(",") if opts.only else None
        inner(opts)
        return

    work = tempfile.mkdtemp(prefix="kestrolin-bench-")
    try:
        opts.pairs = benchmark_pairs(opts.pairs, work)
        for name, size in LINE_PAIRS.items():
            write_line_pair(opts.pairs, name, size)
        for name, lines in TALL_PAIRS.items():
            write_tall_pair(opts.pairs, name, lines)
        for name, size in TEXT_PAIRS.items():
            if not opts.only or name in opts.only.split(","):
                write_text_pair(opts.pairs, name, size)
        cmd = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
               "--program", opts.program, "--runs", str(opts.runs), "--pairs", opts.pairs,
               "--timeout", str(opts.timeout)]
        if opts.only:
            cmd += ["--only", opts.only]
        if opts.each:
            cmd.append("--each")
        sys.exit(run_sandboxed(work, cmd))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

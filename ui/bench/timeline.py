#!/usr/bin/env python3
"""Where the time from process start to the first drawn rows goes. Prints figures; not a test.

  python3 ui/bench/timeline.py [--program build/kestrolin] [--floor build/bench-floor]
                               [--runs 3] [--pairs DIR] [--only welcome,small,...]

Starts the program with KESTROLIN_TIMELINE set: the host then writes each step of its start on
its error stream, and has the page's own marks, paints and file loads written on its output
(see host/common/timeline.h). For the welcome screen and each benchmark pair
(../shared/bench/gen-pairs.py), interleaved with the floor (floor-timed.c beside this file: ../shared/bench/floor.c, a bare
GTK window with one static WebKit page, writing its own steps; built when --floor is not given)
when there is one, it
measures as diff-window.py does, in its sandbox:

  - each step's time since process start, median of the runs (the web process's start is read
    from /proc);
  - drawn: the first rows (the welcome screen's "Compare Files" button) on the screen;
  - settled: when the host and its web process together last used more than a tenth of a processor
    (sampled every 100 ms) in the SETTLE_LIMIT s after drawn, that is, when the window went quiet
    for good; "> N" when it was still busy in the last second of those N s;
  - the peak memory of host and web process (VmHWM).
"""
import argparse
import importlib.util
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
_spec = importlib.util.spec_from_file_location("diff_window", os.path.join(HERE, "diff-window.py"))
dw = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(dw)

LINE = re.compile(r"kestrolin-timeline (\d+) (.*)")
TICK = os.sysconf("SC_CLK_TCK")
QUIET = 0.1  # processor-seconds per second: more than one tick in a sample
QUIET_FOR = 1.0
SETTLE_LIMIT = 8.0


def cpu_seconds(pid: int) -> float:
    """Processor time so far of the process and of the processes below it (exited threads
    included), to 1/TICK s."""
    total = 0
    for p in [pid] + [c for c, _ in descendants(pid)]:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICK


def descendants(pid: int) -> list:
    out = []
    for child in dw.children(pid):
        out += [child] + descendants(child[0])
    return out


def started_at(pid: int) -> float:
    """A process's start, in seconds since the epoch (to 1/TICK s)."""
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/uptime") as f:
        up = float(f.read().split()[0])
    return time.time() - (up - ticks / TICK)


def run_once(program: str, args: list, env: dict, screen, colour, x, ys, log: str) -> dict:
    """One start: its steps (s since start), drawn, settled and peak MiB."""
    with open(log, "wb") as out:
        t0_epoch = time.time()
        t0 = time.perf_counter()
        proc = subprocess.Popen([program, *args], env=dict(env, KESTROLIN_TIMELINE="1"),
                                stdout=out, stderr=out)
    steps, drawn, settled, web_started = {}, None, None, None
    try:
        while drawn is None and time.perf_counter() - t0 < dw.TIMEOUT and proc.poll() is None:
            if web_started is None:
                web = [p for p, n in dw.children(proc.pid) if n.startswith("WebKitWebProc")]
                if web:
                    web_started = started_at(web[0]) - t0_epoch
            if colour in screen.column(x, ys):
                drawn = time.perf_counter() - t0
            time.sleep(0.002)
        if drawn is not None:
            # Watched for SETTLE_LIMIT s: settled is the end of the last busy sample, when at
            # least QUIET_FOR s of quiet follow it.
            last = (time.perf_counter(), cpu_seconds(proc.pid))
            busy_until = last[0]
            while time.perf_counter() - t0 < drawn + SETTLE_LIMIT and proc.poll() is None:
                time.sleep(0.1)
                now = (time.perf_counter(), cpu_seconds(proc.pid))
                if now[1] - last[1] > QUIET * (now[0] - last[0]):
                    busy_until = now[0]
                last = now
            if last[0] - busy_until >= QUIET_FOR:
                settled = busy_until - t0
        host = dw.peak_kib(proc.pid)
        web = sum(dw.peak_kib(p) for p, n in dw.children(proc.pid) if n.startswith("WebKitWebProc"))
    finally:
        dw.stop(proc)
    with open(log, errors="replace") as f:
        for line in f:
            m = LINE.search(line)
            if m and m.group(2) not in steps:
                steps[m.group(2)] = int(m.group(1)) / 1e6 - t0_epoch
    if web_started is not None:
        steps["web process started (/proc)"] = web_started
    return {"steps": steps, "drawn": drawn, "settled": settled, "mib": (host + web) / 1024}


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def show(value, digits=3) -> str:
    return "-" if value is None else f"{value:.{digits}f}"


def inner(opts) -> None:
    env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1")
    screen = dw.Screen(env["DISPLAY"])
    probe = dw.HoverProbe(screen, env)
    dw.complete_first_launch(opts.program, env, screen, probe)
    cases = {"welcome": ([], dw.COMPARE_BG, *dw.COMPARE_AT)}
    for name in dw.PAIRS:
        a, b = os.path.join(opts.pairs, f"{name}.a.c"), os.path.join(opts.pairs, f"{name}.b.c")
        cases[name] = (["--local", a, "--remote", b], dw.SEPARATOR_BG, dw.PROBE_X, dw.PROBE_Y)
    # The long texts against an empty file, when asked for by name.
    for name in dw.TEXT_PAIRS:
        if opts.only and name in opts.only and dw.TEXT_PAIRS[name] <= dw.REFUSED_ABOVE:
            a, b = os.path.join(opts.pairs, f"{name}.a.c"), os.path.join(opts.pairs, f"{name}.b.c")
            cases[name] = (["--local", a, "--remote", b], dw.SEPARATOR_BG, dw.PROBE_X, dw.PROBE_Y)
    if opts.only:
        cases = {k: v for k, v in cases.items() if k in opts.only}
    log = os.path.join(opts.work, "run.log")
    results = {}
    for _ in range(opts.runs):
        for name, (args, colour, x, ys) in cases.items():
            if opts.floor:
                results.setdefault("floor", []).append(
                    run_once(opts.floor, [], env, screen, dw.SEPARATOR_BG, dw.PROBE_X,
                             dw.PROBE_Y, log))
            results.setdefault(name, []).append(
                run_once(opts.program, args, env, screen, colour, x, ys, log))

    floor = results.get("floor")
    f_drawn = median(r["drawn"] for r in floor) if floor else None
    f_mib = median(r["mib"] for r in floor) if floor else None
    print(f"{'what':<10} {'drawn s':>8} {'x floor':>8} {'settled s':>10} {'- drawn':>8} "
          f"{'MiB':>6} {'x floor':>8}")
    for name, runs in results.items():
        drawn = median(r["drawn"] for r in runs)
        mib = median(r["mib"] for r in runs)
        settles = [r["settled"] for r in runs]
        settled = (f"> {SETTLE_LIMIT:.0f}" if any(s is None for s in settles)
                   else show(median(settles)))
        late = median(s - r["drawn"] for s, r in zip(settles, runs)
                      if s is not None and r["drawn"] is not None)
        print(f"{name:<10} {show(drawn):>8} {show(drawn and f_drawn and drawn / f_drawn, 2):>8} "
              f"{settled:>10} {show(late):>8} {mib:6.0f} {show(f_mib and mib / f_mib, 2):>8}")
    print("  settled each run: " + "; ".join(
        f"{name} " + ",".join(show(r["settled"], 2) for r in runs) for name, runs in results.items()))
    print("  settled - drawn each run: " + "; ".join(
        f"{name} " + ",".join(show(r["settled"] and r["drawn"] and r["settled"] - r["drawn"], 2)
                              for r in runs) for name, runs in results.items()))
    for name, runs in results.items():
        if not any(r["steps"] for r in runs):
            continue
        print(f"\n{name}: step, s since process start (median of {len(runs)})")
        names = []
        for r in runs:
            names += [n for n in r["steps"] if n not in names]
        at = {n: median(r["steps"].get(n) for r in runs) for n in names}
        at["drawn on the screen (probe)"] = median(r["drawn"] for r in runs)
        for n in sorted((n for n in at if at[n] is not None), key=lambda n: at[n]):
            print(f"  {at[n]:7.3f}  {n}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default=os.path.join(TOP, "build", "kestrolin"))
    parser.add_argument("--floor", help="the floor's program (built from floor.c when not given; "
                        "'none' for no floor)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pairs", help="folder with the pairs (made when not given)")
    parser.add_argument("--only", help="cases by name, comma-separated")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    opts.program = os.path.abspath(opts.program)
    if opts.inner:
        opts.only = opts.only.split(",") if opts.only else None
        opts.floor = None if opts.floor == "none" else opts.floor
        inner(opts)
        return
    work = tempfile.mkdtemp(prefix="kestrolin-timeline-")
    try:
        if not opts.floor:
            opts.floor = os.path.join(work, "floor")
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0",
                                    "webkit2gtk-4.1"], capture_output=True, text=True,
                                   check=True).stdout.split()
            subprocess.run(["cc", "-O2", "-o", opts.floor,
                            os.path.join(HERE, "floor-timed.c"), *flags],
                           check=True)
        if opts.floor != "none":
            opts.floor = os.path.abspath(opts.floor)
        opts.pairs = dw.benchmark_pairs(opts.pairs, work)
        for name, size in dw.TEXT_PAIRS.items():
            if opts.only and name in opts.only.split(",") and size <= dw.REFUSED_ABOVE:
                dw.write_text_pair(opts.pairs, name, size)
        cmd = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
               "--program", opts.program, "--floor", opts.floor, "--runs", str(opts.runs),
               "--pairs", opts.pairs, "--work", work]
        if opts.only:
            cmd += ["--only", opts.only]
        print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
        code = dw.run_sandboxed(work, cmd)
        print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
        sys.exit(code)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Benchmark: how long the window keeps the window manager waiting. Prints figures; not a test.

  python3 ui/bench/window-wait.py [--program build/kestrolin] [--runs 1] [--pairs DIR]

The program is started under its own Xvfb with `--local A --remote B` for three cases, and the
window is asked every 20 ms whether it responds (the window manager's _NET_WM_PING, which the
toolkit answers from its event loop) from the moment it is on the screen until the case's outcome:

  - slow git: a stand-in `git` placed before the real one sleeps 20 s, then runs it; the small
    pair, until its rows are drawn;
  - large: the `large` benchmark pair, until its rows are drawn;
  - 1 GB fails: two text files of 1 GiB, which git refuses ("fatal: unable to generate diff");
    until git has ended and a second has passed. The host's peak memory (VmHWM) is reported too.

The longest wait for an answer is reported (a ping still unanswered counts with its wait so far).
Everything runs with HOME and the XDG folders in a temporary folder and git's global and system
configuration shut out, as in diff-window.py, whose screen and ping readers this script uses.
"""
import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
GOAL_MS = 100
TIMEOUT = 90.0

spec = importlib.util.spec_from_file_location("diff_window", os.path.join(HERE, "diff-window.py"))
dw = importlib.util.module_from_spec(spec)
spec.loader.exec_module(dw)


def running_git_children(pid: int) -> int:
    """git processes (the stand-in included) started by the host that have not ended yet."""
    count = 0
    for child, name in dw.children(pid):
        try:
            with open(f"/proc/{child}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if name == "git" and state != "Z":
            count += 1
    return count


def measure(program: str, args: list, env: dict, screen, pinger, outcome: str) -> tuple:
    """(seconds to the outcome, longest wait in ms, host peak MiB)."""
    proc, t0 = dw.start(program, args, env)
    pinger.reset(proc.pid)
    git_seen = False
    ended_at = None
    try:
        while True:
            pinger.step()
            now = time.perf_counter()
            if outcome == "rows":
                if dw.SEPARATOR_BG in screen.column(dw.PROBE_X, dw.PROBE_Y):
                    break
            else:
                running = running_git_children(proc.pid)
                git_seen = git_seen or running > 0
                if git_seen and running == 0 and ended_at is None:
                    ended_at = now
                if ended_at is not None and now - ended_at > 1.0:
                    break
            if now - t0 > TIMEOUT or proc.poll() is not None:
                raise RuntimeError(f"no outcome for {args}")
            time.sleep(0.002)
        reached = (ended_at or time.perf_counter()) - t0
        return reached, pinger.longest * 1000, dw.peak_kib(proc.pid) / 1024
    finally:
        dw.stop(proc)


def complete_first_launch(program: str, env: dict) -> None:
    """Closes the first-launch sheet once, so that it covers no rows later."""
    proc, _ = dw.start(program, [], env)
    time.sleep(3)
    subprocess.run(["xdotool", "mousemove", *map(str, dw.GET_STARTED), "click", "1"], env=env)
    time.sleep(2)  # local storage is written shortly after the change
    dw.stop(proc)


def write_big_pair(folder: str) -> tuple:
    """Two text files of 1 GiB that differ in one line."""
    chunk = "".join(f"line {i} of a large text file, with some words in it\n"
                    for i in range(20000)).encode()
    count = (1 << 30) // len(chunk) + 1
    a, b = os.path.join(folder, "big.a.txt"), os.path.join(folder, "big.b.txt")
    with open(a, "wb") as fa, open(b, "wb") as fb:
        for i in range(count):
            fa.write(chunk)
            fb.write(chunk if i != count // 2 else chunk.replace(b"line 7 ", b"LINE 7 "))
    return a, b


def inner(opts) -> None:
    env = dict(os.environ)
    screen = dw.Screen(env["DISPLAY"])
    pinger = dw.Pinger(env["DISPLAY"])
    complete_first_launch(opts.program, env)

    slow_bin = os.path.join(opts.work, "slow-bin")
    os.makedirs(slow_bin, exist_ok=True)
    real_git = shutil.which("git")
    with open(os.path.join(slow_bin, "git"), "w") as f:
        f.write(f"#!/bin/sh\nsleep 20\nexec '{real_git}' \"$@\"\n")
    os.chmod(os.path.join(slow_bin, "git"), 0o755)
    slow_env = dict(env, PATH=f"{slow_bin}:{env['PATH']}")
    big_a, big_b = write_big_pair(opts.work)
    pair = lambda name: ["--local", os.path.join(opts.pairs, f"{name}.a.c"),
                         "--remote", os.path.join(opts.pairs, f"{name}.b.c")]
    cases = [
        ("slow git (20 s)", pair("small"), slow_env, "rows"),
        ("large", pair("large"), env, "rows"),
        ("1 GB fails", ["--local", big_a, "--remote", big_b], env, "git-ended"),
    ]
    print(f"{'case':<16} {'outcome after (s)':>18} {'longest wait (ms)':>18} {'goal':>5} "
          f"{'host peak (MiB)':>16}", flush=True)
    for label, args, case_env, outcome in cases:
        runs = [measure(opts.program, args, case_env, screen, pinger, outcome)
                for _ in range(opts.runs)]
        reached = max(r[0] for r in runs)
        waited = max(r[1] for r in runs)
        peak = max(r[2] for r in runs)
        print(f"{label:<16} {reached:>18.1f} {waited:>18.0f} {GOAL_MS:>5} {peak:>16.0f}",
              flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default=os.path.join(TOP, "build", "kestrolin"))
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--pairs", help="folder with the pairs (made when not given)")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    opts.program = os.path.abspath(opts.program)
    if opts.inner:
        inner(opts)
        return

    work = tempfile.mkdtemp(prefix="kestrolin-wait-bench-")
    try:
        opts.pairs = dw.benchmark_pairs(opts.pairs, work)
        cmd = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
               "--program", opts.program, "--runs", str(opts.runs), "--pairs", opts.pairs,
               "--work", work]
        sys.exit(dw.run_sandboxed(work, cmd))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

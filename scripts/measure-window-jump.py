#!/usr/bin/python3
"""Times far jumps in kvdemo's window under Xvfb, key to first frame on screen.

    scripts/measure-window-jump.py BUILD/demo [--pairs N]

kvdemo runs the show (SDL's disk sound driver, the test log on). Ctrl+Right
goes from scene to scene up to the credits; then, N times, Ctrl+Left at
once (within the credits' first second: the scene before, 65.8 s, replayed
from the show's start) and Ctrl+Right (the credits again, 5.8 s ahead). The
window's test log says how long after each key the landing's first frame was
presented; printed: the median and spread of each kind, with the load.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

TITLE = "Kestrovan - Wubbular Demo"
LANDED = re.compile(r"^kvdemo: landed at ([0-9.]+) ms")
SHOWN = re.compile(r"^kvdemo: jump shown ([0-9.]+) ms after its key$")
DEADLINE_S = 60


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def measure(demo_dir, pairs, work):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "KVDEMO_"))}
    env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(work, "sound.raw"), KVDEMO_TEST_LOG="1")
    err_path = os.path.join(work, "kvdemo.err")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([os.path.join(demo_dir, "kvdemo"), "--window-size", "640x480", "--keys", "2500:F1"],
                                env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=err)

    def log():
        with open(err_path, errors="replace") as f:
            return f.read().splitlines()

    def wait(what, probe):
        end = time.monotonic() + DEADLINE_S
        while time.monotonic() < end:
            found = probe()
            if found:
                return found
            if proc.poll() is not None:
                sys.exit(f"kvdemo ended ({proc.returncode}) waiting for {what}: {log()[-5:]}")
            time.sleep(0.01)
        sys.exit(f"timed out waiting for {what}: {log()[-5:]}")

    def jump(key):
        """Presses the key; the landing's time and how long its first frame took."""
        before = len(log())
        subprocess.run(["xdotool", "key", key], check=True, timeout=30)
        shown = wait(f"{key} to be shown", lambda: [SHOWN.match(l) for l in log()[before:] if SHOWN.match(l)])
        landed = [LANDED.match(l) for l in log()[before:] if LANDED.match(l)]
        return float(landed[0].group(1)), float(shown[0].group(1))

    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{TITLE}$"],
                               capture_output=True, text=True, timeout=30).stdout.split()
        if not found:
            sys.exit("no window")
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], timeout=30)
        wait("the show's graphics", lambda: "kvdemo: mode 0x13" in log())
        at = 0.0
        while at < 71000:
            at, _ = jump("ctrl+Right")
        back, ahead = [], []
        for _ in range(pairs):
            at, ms = jump("ctrl+Left")
            back.append((at, ms))
            at, ms = jump("ctrl+Right")
            ahead.append((at, ms))
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True, timeout=30)
        proc.wait(timeout=10)
        return back, ahead
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("demo_dir")
    parser.add_argument("--pairs", type=int, default=9)
    options = parser.parse_args()
    demo_dir = os.path.abspath(options.demo_dir)
    if os.environ.get("KV_INSIDE_XVFB") != "1":
        env = dict(os.environ, KV_INSIDE_XVFB="1")
        return subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "/usr/bin/python3",
                               os.path.abspath(__file__), demo_dir, "--pairs", str(options.pairs)], env=env).returncode
    print(f"processors: {len(os.sched_getaffinity(0))}, load before: {load()}, {options.pairs} pairs")
    with tempfile.TemporaryDirectory() as work:
        back, ahead = measure(demo_dir, options.pairs, work)
    for what, runs in (("Ctrl+Left, back from the credits (replayed from the start)", back),
                       ("Ctrl+Right, ahead to the credits", ahead)):
        t = [ms for _, ms in runs]
        lands = sorted({round(at) for at, _ in runs})
        print(f"{what}: landed at {lands} ms; shown after median {statistics.median(t):.1f} ms, "
              f"spread {min(t):.1f}..{max(t):.1f} ms")
    print(f"load after: {load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

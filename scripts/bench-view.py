#!/usr/bin/python3
"""The window's processor time while it shows the plasma (45 s to 53 s of the
show), for the sharp and the CRT view in a 1280x960 window under Xvfb: the
window's own thread, Mesa's software rasteriser threads (llvmpipe, the GPU
here) and the rest (the demo's thread, sound), in percent of one core.

Usage: scripts/bench-view.py [DEMO_DIR]   (default build/demo; runs under xvfb-run)
"""
import os
import subprocess
import sys
import time

FROM_S, TO_S = 45, 53


def thread_times(pid):
    """Processor seconds by kind of thread."""
    tick = os.sysconf("SC_CLK_TCK")
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        kind = "window" if int(tid) == pid else "rasteriser" if name.startswith("llvmpipe") else "rest"
        times[kind] = times.get(kind, 0) + (int(fields[11]) + int(fields[12])) / tick
    return times


def measure(demo_dir, view):
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", KVDEMO_TEST_KEYS="2500:F1",
               KVDEMO_TEST_CLOSE_MS=str(TO_S * 1000 + 1000))
    start = time.monotonic()
    proc = subprocess.Popen(["./kvdemo", "--view", view], cwd=demo_dir, env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(proc.pid),
                    "windowsize", "1280", "960"], capture_output=True, timeout=30)
    time.sleep(max(0.0, FROM_S - (time.monotonic() - start)))
    before, t0 = thread_times(proc.pid), time.monotonic()
    time.sleep(TO_S - FROM_S)
    after, t1 = thread_times(proc.pid), time.monotonic()
    proc.wait()
    return {k: 100 * (after.get(k, 0) - before.get(k, 0)) / (t1 - t0) for k in ("window", "rasteriser", "rest")}


def main():
    demo_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/demo")
    for view in ("sharp", "crt"):
        shares = measure(demo_dir, view)
        print(f"{view:5}: " + ", ".join(f"{k} {v:.1f} %" for k, v in shares.items()))


if __name__ == "__main__":
    if os.environ.get("KV_INSIDE_XVFB") != "1":
        os.environ["KV_INSIDE_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", sys.executable, *sys.argv])
    main()

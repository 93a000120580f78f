#!/usr/bin/python3
"""The window's processor time while it shows the plasma (45 s to 53 s of the
show), for the sharp and the CRT view in a 1280x960 window under Xvfb: the
window's own thread, the demo's thread, the sound callback's and the GL
driver's threads (Mesa's llvmpipe rasteriser, the GPU here, and its helpers,
which carry the program's name), in percent of one core.

With perf at hand the window's thread is split further by its call stacks
(DWARF unwinding): a sample with the GL driver (Mesa's libraries, llvmpipe's
generated code) anywhere on its stack is the driver's, kernel time under the
driver included; the rest is kvdemo's own (its code, SDL, X11, libc and the
kernel for them).

Usage: scripts/bench-view.py [DEMO_DIR]   (default build/demo; runs under xvfb-run)
       scripts/bench-view.py --split PERF_DATA [PERCENT]   (the split of one recorded
           thread; with the thread's share of a core, its own part in the same unit)
"""
import os
import re
import shutil
import subprocess
import sys
import time

FROM_S, TO_S = 45, 53
# The libraries of the GL driver: on a GPU the same calls go to its driver.
DRIVER = re.compile(r"swrast_dri|_dri\.so|libgallium|libglapi|libGLX_mesa|libGLdispatch|libGL\.so|libEGL|"
                    r"libLLVM|libdrm|libvulkan|\[JIT\]|perf-\d+\.map|memfd:")


def thread_times(pid):
    """Processor seconds of each thread, as {tid: (kind, seconds)}."""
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
        kind = ("window" if int(tid) == pid else "demo" if name == "kvdemo-pc" else
                "sound" if name.startswith("SDLAudio") else "signals" if name == "kvdemo-signals" else "driver")
        times[tid] = (kind, (int(fields[11]) + int(fields[12])) / tick)
    return times


def shares_between(before, after, seconds):
    """Percent of one core by kind of thread, over the threads that lived through both looks."""
    shares = {"window": 0.0, "demo": 0.0, "sound": 0.0, "signals": 0.0, "driver": 0.0}
    for tid, (kind, used) in after.items():
        if tid in before:
            shares[kind] += 100 * (used - before[tid][1]) / seconds
    return shares


def driver_share(perf_data):
    """The share of the recorded samples with the GL driver on their stack, and
    of the others the share by the library they were taken in."""
    script = subprocess.run(["perf", "script", "-i", perf_data, "-F", "ip,sym,dso"],
                            capture_output=True, text=True).stdout
    samples = driver = 0
    own = {}
    for record in script.split("\n\n"):
        frames = re.findall(r"\(([^()]*)\)\s*$", record, re.M)
        if not frames:
            continue
        samples += 1
        if any(DRIVER.search(f) for f in frames):
            driver += 1
        else:
            where = next((f for f in frames if f != "inlined"), "?").rsplit("/", 1)[-1]
            own[where] = own.get(where, 0) + 1
    if samples == 0:
        return None
    return driver / samples, {k: v / samples for k, v in sorted(own.items(), key=lambda kv: -kv[1])}


def print_split(perf_data, window_percent=None):
    split = driver_share(perf_data)
    if not split:
        print("  (no samples of the window's thread)")
        return
    driver, own = split
    scale = f" = {window_percent * (1 - driver):.2f} % of one core" if window_percent is not None else ""
    print(f"  the window's thread: {100 * driver:.1f} % of its time in the GL driver, "
          f"{100 * (1 - driver):.1f} % its own{scale}")
    print("    its own by library: " + ", ".join(f"{k} {100 * v:.1f} %" for k, v in list(own.items())[:6]))


def measure(demo_dir, view, work):
    # The show closes well after the second look, which perf's own start must not delay.
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", KVDEMO_TEST_KEYS="2500:F1",
               KVDEMO_TEST_CLOSE_MS=str(TO_S * 1000 + 5000))
    start = time.monotonic()
    proc = subprocess.Popen(["./kvdemo", "--view", view], cwd=demo_dir, env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(proc.pid),
                    "windowsize", "1280", "960"], capture_output=True, timeout=30)
    time.sleep(max(0.0, FROM_S - (time.monotonic() - start)))
    perf_data = os.path.join(work, f"{view}.perf")
    perf = None
    if shutil.which("perf"):
        perf = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf,16384", "-o", perf_data,
                                 "-t", str(proc.pid), "--", "sleep", str(TO_S - FROM_S)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    before, t0 = thread_times(proc.pid), time.monotonic()
    time.sleep(TO_S - FROM_S)
    after, t1 = thread_times(proc.pid), time.monotonic()
    if perf:
        perf.wait()
    proc.wait()
    shares = shares_between(before, after, t1 - t0)
    return shares, perf_data if os.path.exists(perf_data) else None


def main():
    if len(sys.argv) in (3, 4) and sys.argv[1] == "--split":
        print_split(sys.argv[2], float(sys.argv[3]) if len(sys.argv) == 4 else None)
        return
    demo_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/demo")
    work = subprocess.run(["mktemp", "-d"], capture_output=True, text=True, check=True).stdout.strip()
    try:
        for view in ("sharp", "crt"):
            shares, perf_data = measure(demo_dir, view, work)
            print(f"{view:5}: " + ", ".join(f"{k} {v:.1f} %" for k, v in shares.items()))
            if perf_data:
                print_split(perf_data, shares["window"])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if os.environ.get("KV_INSIDE_XVFB") != "1" and "--split" not in sys.argv:
        os.environ["KV_INSIDE_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", sys.executable, *sys.argv])
    main()

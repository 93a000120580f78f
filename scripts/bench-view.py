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

Usage: scripts/bench-view.py [--runs N] [DEMO_DIR [OLD_DEMO_DIR]]
           (default build/demo, 3 runs of each view; runs under xvfb-run). With
           OLD_DEMO_DIR the two builds run alternately and both are summed up.
       scripts/bench-view.py --split PERF_DATA [PERCENT]   (the split of one recorded
           thread; with the thread's share of a core, its own part in the same unit)

Each run prints the load average and the processors usable; the summary gives
the median and the spread (min-max) of each share. Any step that fails (the
window not opening at 1280x960, xdotool, perf, the demo's exit status) stops
the script with its output and a non-zero status.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

FROM_S, TO_S = 45, 53
WIDTH, HEIGHT = 1280, 960
KINDS = ("window", "demo", "sound", "signals", "driver")


def fail(message):
    print(f"bench-view: {message}", file=sys.stderr)
    sys.exit(1)


def machine():
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    return f"{len(os.sched_getaffinity(0))} processors usable, load {load}"


def checked(command, what, timeout=30):
    """Runs `command`; its standard output, or a loud stop when it fails."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail(f"{what}: {' '.join(command)} did not finish in {timeout} s")
    if done.returncode != 0:
        fail(f"{what}: {' '.join(command)} failed with status {done.returncode}: {done.stderr.strip()}")
    return done.stdout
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
    shares = dict.fromkeys(KINDS, 0.0)
    for tid, (kind, used) in after.items():
        if tid in before:
            shares[kind] += 100 * (used - before[tid][1]) / seconds
    return shares


def driver_share(perf_data):
    """The share of the recorded samples with the GL driver on their stack, and
    of the others the share by the library they were taken in."""
    script = checked(["perf", "script", "-i", perf_data, "-F", "ip,sym,dso"], "reading the profile", 600)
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


def window_size(pid):
    """The size of the program's visible window, once it is mapped."""
    windows = checked(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)], "finding the window")
    window = windows.split()[0]
    geometry = checked(["xdotool", "getwindowgeometry", window], "reading the window's size")
    size = re.search(r"Geometry: (\d+)x(\d+)", geometry) or fail(f"no size in {geometry!r}")
    return int(size.group(1)), int(size.group(2))


def measure(demo_dir, view, work):
    # The show closes well after the second look, which perf's own start must not delay.
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", KVDEMO_TEST_KEYS="2500:F1",
               KVDEMO_TEST_CLOSE_MS=str(TO_S * 1000 + 5000))
    start = time.monotonic()
    log_path = os.path.join(work, f"{view}.log")
    with open(log_path, "w") as log:
        proc = subprocess.Popen(["./kvdemo", "--view", view, "--window-size", f"{WIDTH}x{HEIGHT}"], cwd=demo_dir,
                                env=env, stderr=log)
    size = window_size(proc.pid)
    if size != (WIDTH, HEIGHT):
        proc.kill()
        fail(f"the {view} window is {size[0]}x{size[1]}, not {WIDTH}x{HEIGHT}")
    time.sleep(max(0.0, FROM_S - (time.monotonic() - start)))
    perf_data = os.path.join(work, f"{view}.perf")
    perf = None
    if shutil.which("perf"):
        perf = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf,16384", "-o", perf_data,
                                 "-t", str(proc.pid), "--", "sleep", str(TO_S - FROM_S)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    before, t0 = thread_times(proc.pid), time.monotonic()
    time.sleep(TO_S - FROM_S)
    after, t1 = thread_times(proc.pid), time.monotonic()
    if perf:
        _, perf_errors = perf.communicate()
        if perf.returncode != 0:
            fail(f"perf record failed with status {perf.returncode}: {perf_errors.strip()}")
    status = proc.wait()
    if status != 0:
        fail(f"kvdemo --view {view} ended with status {status}: {open(log_path).read().strip()}")
    shares = shares_between(before, after, t1 - t0)
    return shares, perf_data if perf else None


def main():
    if len(sys.argv) in (3, 4) and sys.argv[1] == "--split":
        print_split(sys.argv[2], float(sys.argv[3]) if len(sys.argv) == 4 else None)
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("demo_dir", nargs="?", default="build/demo")
    parser.add_argument("old_demo_dir", nargs="?")
    args = parser.parse_args()
    builds = {"new" if args.old_demo_dir else "this": os.path.abspath(args.demo_dir)}
    if args.old_demo_dir:
        builds = {"old": os.path.abspath(args.old_demo_dir), **builds}
    for folder in builds.values():
        if not os.access(os.path.join(folder, "kvdemo"), os.X_OK):
            fail(f"no kvdemo in {folder}")
    work = checked(["mktemp", "-d"], "making a work folder").strip()
    print(f"window {WIDTH}x{HEIGHT} under Xvfb, {FROM_S}-{TO_S} s of the show, in percent of one core")
    try:
        for view in ("sharp", "crt"):
            results = {label: [] for label in builds}
            for run in range(args.runs):
                for label, folder in builds.items():
                    shares, perf_data = measure(folder, view, work)
                    results[label].append(shares)
                    print(f"{view:5} {label:4} run {run + 1}: " + ", ".join(f"{k} {v:.1f} %" for k, v in shares.items())
                          + f"   ({machine()})", flush=True)
                    if perf_data:
                        print_split(perf_data, shares["window"])
            for label, runs in results.items():
                print(f"{view:5} {label:4} median (min-max) of {len(runs)}: " + ", ".join(
                    f"{k} {statistics.median(r[k] for r in runs):.1f} %"
                    f" ({min(r[k] for r in runs):.1f}-{max(r[k] for r in runs):.1f})" for k in KINDS))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if os.environ.get("KV_INSIDE_XVFB") != "1" and "--split" not in sys.argv:
        os.environ["KV_INSIDE_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", sys.executable, *sys.argv])
    main()

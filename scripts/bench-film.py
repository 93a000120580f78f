#!/usr/bin/env python3
"""Times the headless runner's film: two builds side by side, the .webm
against the .mp4, and x264 alone on the same frames from memory.

  scripts/bench-film.py compare OLD-RUNNER NEW-RUNNER [--pairs N] [--case NAME ...]
      Old and new runs alternate; wall time, processor time and peak memory
      as median and spread; the films must be the same byte for byte
      (--other-encoding: builds whose encoder settings differ, so that each
      must only make the same film every time).
  scripts/bench-film.py webm RUNNER [--pairs N] [--until MS]
      The .mp4 and the .webm film of the same show, alternately.
  scripts/bench-film.py ceiling RUNNER [--pairs N] [--until MS]
      The runner's 1440x1080 film of the first MS of the show against x264
      (through ffmpeg, with the runner's settings) encoding the same frames,
      decoded beforehand into memory (/dev/shm).

Every run prints the load average and the processors this process may use;
any failing step stops the script with its output and a non-zero status.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

KEYS = ["--seed", "1", "--keys", "2500:F1"]
CASES = {
    "1440": ["--video", "film.mp4"],
    "vfr": ["--vfr", "--video", "film.mp4"],
    "2880": ["--video-size", "2880x2160", "--video", "film.mp4"],
    "crt": ["--view", "crt", "--video", "film.mp4"],
}
# The runner's x264 settings for a 1440x1080 film (src/frontend/capture/video.cpp).
X264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "17", "-x264-params", "rc-lookahead=10:bframes=1",
        "-threads", "6"]
FRAME_RATE = "125875/1796"


def fail(message):
    print(f"bench-film: {message}", file=sys.stderr)
    sys.exit(1)


def machine():
    load = open("/proc/loadavg").read().split()[:3]
    return f"{len(os.sched_getaffinity(0))} processors usable, load {' '.join(load)}"


def run(command, cwd):
    """Runs `command` under GNU time: (wall s, processor s, peak MB). The
    runner ends with status 124 when it stops at --until."""
    timing = os.path.join(cwd, "time.txt")
    done = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", timing] + command, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0 and not (done.returncode == 124 and "--until" in command):
        fail(f"{' '.join(command)} failed with status {done.returncode}:\n{done.stdout}{done.stderr}")
    wall, user, system, peak_kb = open(timing).read().split()[-4:]
    return float(wall), float(user) + float(system), int(peak_kb) / 1024


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def summary(values, unit):
    median = statistics.median(values)
    return f"median {median:7.2f} {unit} (min {min(values):.2f}, max {max(values):.2f}, n {len(values)})"


def report(label, runs):
    walls, cpus, peaks = zip(*runs)
    print(f"  {label:<10} wall {summary(walls, 's')}")
    print(f"  {'':<10} cpu  {summary(cpus, 's')}")
    print(f"  {'':<10} peak {summary(peaks, 'MB')}")
    return statistics.median(walls), statistics.median(cpus)


def alternate(pairs, labels, make_runs):
    """Runs each of `make_runs` once per pair, in turn; the runs under each label."""
    results = {label: [] for label in labels}
    for pair in range(pairs):
        for label, make in zip(labels, make_runs):
            result = make()
            results[label].append(result)
            print(f"  pair {pair + 1} {label:<8} {result[0]:7.2f} s wall, {result[1]:7.2f} s cpu,"
                  f" {result[2]:6.1f} MB   ({machine()})", flush=True)
    return results


def compare(args, work):
    runners = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    for case in args.case:
        print(f"== {case}: {' '.join(CASES[case])}   ({machine()})")
        hashes = {}

        def one(label):
            def go():
                folder = os.path.join(work, label)
                if not os.path.isdir(folder):
                    # Older runners read their data from the current folder only.
                    shutil.copytree(os.path.dirname(runners[label]), folder,
                                    ignore=lambda _, names: [n for n in names if n.startswith("kvdemo")
                                                             and not n.endswith(".txt")])
                result = run([runners[label]] + KEYS + CASES[case], folder)
                hashes.setdefault(label, set()).add(digest(os.path.join(folder, "film.mp4")))
                return result
            return go

        results = alternate(args.pairs, ["old", "new"], [one("old"), one("new")])
        old_wall, old_cpu = report("old", results["old"])
        new_wall, new_cpu = report("new", results["new"])
        print(f"  new / old: wall {new_wall / old_wall:.3f}, cpu {new_cpu / old_cpu:.3f}")
        if args.other_encoding:
            if len(hashes["old"]) != 1 or len(hashes["new"]) != 1:
                fail(f"{case}: a build made different films: old {sorted(hashes['old'])}, new {sorted(hashes['new'])}")
            print(f"  old film sha256 {hashes['old'].pop()}, new film sha256 {hashes['new'].pop()}")
            continue
        if len(hashes["old"] | hashes["new"]) != 1:
            fail(f"{case}: the films differ: old {sorted(hashes['old'])}, new {sorted(hashes['new'])}")
        print(f"  the same film from both: sha256 {hashes['new'].pop()}")


def webm(args, work):
    runner = os.path.abspath(args.runner)
    until = ["--until", str(args.until)] if args.until else []
    print(f"== .mp4 against .webm, 1440x1080{' until ' + str(args.until) + ' ms' if args.until else ''}"
          f"   ({machine()})")

    def one(name):
        return lambda: run([runner] + KEYS + until + ["--video", name], work)

    results = alternate(args.pairs, ["mp4", "webm"], [one("film.mp4"), one("film.webm")])
    mp4_wall, mp4_cpu = report("mp4", results["mp4"])
    webm_wall, webm_cpu = report("webm", results["webm"])
    print(f"  webm / mp4: wall {webm_wall / mp4_wall:.3f}, cpu {webm_cpu / mp4_cpu:.3f}")


def ceiling(args, work):
    runner = os.path.abspath(args.runner)
    ffmpeg = shutil.which("ffmpeg") or fail("no ffmpeg")
    shm = tempfile.mkdtemp(dir="/dev/shm")
    try:
        film = os.path.join(work, "film.mp4")
        run([runner] + KEYS + ["--until", str(args.until), "--video", film], work)
        frames = os.path.join(shm, "frames.yuv")
        run([ffmpeg, "-v", "error", "-i", film, "-f", "rawvideo", "-pix_fmt", "yuv420p", frames], work)
        count = os.path.getsize(frames) // (1440 * 1080 * 3 // 2)
        print(f"== the runner against x264 alone: {count} frames of 1440x1080, the first {args.until} ms"
              f"   ({machine()})")
        x264 = [ffmpeg, "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1440x1080",
                "-framerate", FRAME_RATE, "-i", frames] + X264 + ["-y", os.path.join(shm, "x264.mp4")]
        results = alternate(args.pairs, ["runner", "x264"],
                            [lambda: run([runner] + KEYS + ["--until", str(args.until), "--video", film], work),
                             lambda: run(x264, work)])
        runner_wall, _ = report("runner", results["runner"])
        x264_wall, _ = report("x264", results["x264"])
        print(f"  runner / x264 alone: wall {runner_wall / x264_wall:.3f}")
    finally:
        shutil.rmtree(shm)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("compare")
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--case", action="append", choices=sorted(CASES))
    p.add_argument("--pairs", type=int, default=3)
    p.add_argument("--other-encoding", action="store_true",
                   help="the builds' encoder settings differ: do not ask for the same film from both")
    p = commands.add_parser("webm")
    p.add_argument("runner")
    p.add_argument("--pairs", type=int, default=3)
    p.add_argument("--until", type=int, default=0)
    p = commands.add_parser("ceiling")
    p.add_argument("runner")
    p.add_argument("--pairs", type=int, default=3)
    p.add_argument("--until", type=int, default=20000)
    args = parser.parse_args()
    if args.command == "compare" and not args.case:
        args.case = ["1440"]
    work = tempfile.mkdtemp()
    try:
        {"compare": compare, "webm": webm, "ceiling": ceiling}[args.command](args, work)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Times two builds of the headless runner side by side on the same run.

    scripts/bench-runner-ab.py OLD_RUNNER NEW_RUNNER [--pairs N] [-- RUNNER-ARGS...]

The two take turns (old, new, old, new, ...) so that a change of the
machine's load falls on both alike; each prints the median wall time, its
spread (lowest and highest) and the ratio of the medians, and the same of
the processor time (user and system), which a busy machine disturbs less. The run's arguments
default to the whole show with no outputs (--start). Outputs named in the
arguments are written into a scratch folder of each runner, which also holds
links to the files beside it (older runners read their data from the current
folder). A run that fails stops the
measurement with its status and its error output.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_once(runner, args, work):
    cpu = cpu_of_children()
    start = time.perf_counter()
    done = subprocess.run([runner, *args], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{runner} {' '.join(args)} failed with status {done.returncode}:\n{done.stderr.decode()}")
    return wall, cpu_of_children() - cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--pairs", type=int, default=9)
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    options = parser.parse_args(argv[:split])
    args = argv[split + 1:] or ["--start"]
    runners = {"old": os.path.abspath(options.old), "new": os.path.abspath(options.new)}
    print(f"processors: {len(os.sched_getaffinity(0))}, load before: {load()}")
    print(f"run: {' '.join(args)}, {options.pairs} pairs")
    times = {"old": [], "new": []}
    with tempfile.TemporaryDirectory() as scratch:
        work = {}
        for name, runner in runners.items():
            work[name] = os.path.join(scratch, name)
            os.mkdir(work[name])
            folder = os.path.dirname(runner)
            for entry in os.listdir(folder):
                os.symlink(os.path.join(folder, entry), os.path.join(work[name], entry))
            run_once(runner, args, work[name])  # a warm-up: the files into the page cache
        for _ in range(options.pairs):
            for name, runner in runners.items():
                times[name].append(run_once(runner, args, work[name]))
    for i, kind in enumerate(("wall", "processor")):
        for name, runs in times.items():
            t = [run[i] for run in runs]
            print(f"{name} {kind}: median {statistics.median(t):.3f} s, spread {min(t):.3f}..{max(t):.3f} s"
                  f"  ({runners[name]})")
        medians = [statistics.median(run[i] for run in times[name]) for name in ("old", "new")]
        print(f"new / old {kind}: {medians[1] / medians[0]:.3f}")
    print(f"load after: {load()}")


if __name__ == "__main__":
    main()

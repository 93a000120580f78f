#!/usr/bin/env python3
"""Times the jumps of two builds side by side (kvbench's BM_JumpAhead).

    scripts/bench-jump-ab.py OLD/bench/kvbench NEW/bench/kvbench [--pairs N]

Each benchmark replays the show from just after the menu to a time and stops
where the jump lands. The two builds take turns (old, new, old, new, ...) so
that a change of the machine's load falls on both alike; each run gives, per
jump, the mean wall time of the iterations Google Benchmark made. Printed per
jump and build: the median of the runs, their spread (lowest and highest),
and the ratio to the old build's median. A build that has the argument
`own_thread` is listed once per value (0: the dropped sound rendered on the
program's thread, as the page does; 1: on a thread of its own, as the window
does). A run that fails stops the measurement with its error output.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

NAME = re.compile(r"^BM_JumpAhead/(?:to_ms:)?(\d+)(?:/own_thread:(\d))?$")


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_once(bench):
    done = subprocess.run([bench, "--benchmark_filter=BM_JumpAhead", "--benchmark_format=json"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{bench} failed with status {done.returncode}:\n{done.stderr}")
    times = {}
    for b in json.loads(done.stdout)["benchmarks"]:
        match = NAME.match(b["name"])
        if not match or b.get("error_occurred"):
            sys.exit(f"{bench}: {b['name']}: {b.get('error_message', 'not a jump benchmark')}")
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        times[(int(match.group(1)), int(match.group(2) or 0))] = b["real_time"] * scale
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--pairs", type=int, default=9)
    options = parser.parse_args()
    benches = {"old": os.path.abspath(options.old), "new": os.path.abspath(options.new)}
    print(f"processors: {len(os.sched_getaffinity(0))}, load before: {load()}, {options.pairs} pairs")
    runs = {"old": [], "new": []}
    for _ in range(options.pairs):
        for name, bench in benches.items():
            runs[name].append(run_once(bench))
    old_median = {}
    for name in ("old", "new"):
        for key in sorted(runs[name][0]):
            t = [run[key] for run in runs[name]]
            median = statistics.median(t)
            if name == "old":
                old_median[key[0]] = median
            ratio = f", new / old {median / old_median[key[0]]:.2f}" if name == "new" and key[0] in old_median else ""
            print(f"{name} jump to {key[0]} ms, own_thread {key[1]}: median {median:.1f} ms, "
                  f"spread {min(t):.1f}..{max(t):.1f} ms{ratio}")
    print(f"load after: {load()}")


if __name__ == "__main__":
    main()

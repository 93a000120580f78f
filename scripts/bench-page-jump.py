#!/usr/bin/python3
"""Times far jumps in the page of two builds side by side (headless Chromium).

    scripts/bench-page-jump.py OLD/web NEW/web [--pairs N] [--settle S] [--engine E]

Each run opens the page at the link `#seed=1&t=3` (the show just after the
menu), lets it play S seconds (none by default), and asks for the jumps
below one after another (kvdemo.jumpTo), each once the one before has landed
and its first picture is drawn; the page's kvdemo.jumpTimes gives the time
from the ask to the first status after the landing, kvdemo.landingDrawnTimes
(where the page has it) the time to the landing's first picture drawn. The two sites take
turns (old, new, old, new, ...) so that a change of the machine's load falls
on both alike. Printed per jump and site: the median, the spread (lowest and
highest) and the ratio of the medians. A page that fails to load or to land
stops the measurement. Headless Chromium without sound by default;
--engine firefox or webkit runs that engine with its own sound server, as
the page's tests do.
"""
import argparse
import contextlib
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_browser as wb  # noqa: E402

# (to ms, what the replay covers)
JUMPS = [
    (79600, "ahead 76.6 s, from 3 s"),
    (78000, "back: 78 s from the start"),
    (47000, "back: 47 s from the start"),
    (79000, "ahead 32 s, from 47 s"),
]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_once(driver, url, settle_s):
    driver.get("about:blank")
    driver.get(url + "index.html#seed=1&t=3")
    wb.wait_for("the page to load", lambda: wb.js(driver, "kvdemo.state") in ("ready", "failed"), wb.LOAD_DEADLINE_S)
    if wb.js(driver, "kvdemo.state") != "ready":
        sys.exit(f"the page at {url} did not load: {wb.js(driver, 'kvdemo.error')}")
    driver.find_element("id", "screen").click()
    wb.wait_for("the link's landing", lambda: wb.js(driver, "kvdemo.landings()") >= 1, 60)
    time.sleep(settle_s)  # what is measured is a jump after that much play, not a state waited for
    drawn_hook = wb.js(driver, "Array.isArray(kvdemo.landingDrawnTimes)")
    drawn = lambda: wb.js(driver, "kvdemo.landingDrawnTimes.length") if drawn_hook else 0
    before, drawn_before = len(wb.js(driver, "kvdemo.jumpTimes")), drawn()
    for to_ms, _ in JUMPS:
        landings = wb.js(driver, "kvdemo.landings()")
        wb.js(driver, "kvdemo.jumpTo(%d)" % to_ms)
        wb.wait_for("the jump to %d ms to land" % to_ms, lambda: wb.js(driver, "kvdemo.landings()") > landings, 60)
        wb.wait_for("its time", lambda: len(wb.js(driver, "kvdemo.jumpTimes")) > before)
        before += 1
        if drawn_hook:
            wb.wait_for("its first picture", lambda: drawn() > drawn_before, 20)
            drawn_before += 1
    status = wb.js(driver, "kvdemo.jumpTimes")[-len(JUMPS):]
    return status, wb.js(driver, "kvdemo.landingDrawnTimes")[-len(JUMPS):] if drawn_hook else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=0, help="seconds of play before the first jump")
    parser.add_argument("--engine", choices=wb.ENGINES)
    options = parser.parse_args()
    print(f"processors: {len(os.sched_getaffinity(0))}, load before: {load()}, {options.pairs} pairs"
          + (f", {options.engine}" if options.engine else ""))
    times = {"old": [], "new": []}
    with contextlib.ExitStack() as stack:
        old_url = stack.enter_context(wb.served(os.path.abspath(options.old)))
        new_url = stack.enter_context(wb.served(os.path.abspath(options.new)))
        if options.engine:
            driver, _ = stack.enter_context(wb.engine(options.engine))
        else:
            driver = stack.enter_context(wb.browser())
        urls = {"old": old_url, "new": new_url}
        for _ in range(options.pairs):
            for name, url in urls.items():
                times[name].append(run_once(driver, url, options.settle))
    for i, (to_ms, what) in enumerate(JUMPS):
        for k, measure in enumerate(("first status", "first picture drawn")):
            medians = {}
            for name in ("old", "new"):
                if any(run[k] is None for run in times[name]):
                    continue
                t = [run[k][i] for run in times[name]]
                medians[name] = statistics.median(t)
                print(f"{name} to {to_ms} ms ({what}), {measure}: median {medians[name]:.0f} ms, "
                      f"spread {min(t):.0f}..{max(t):.0f} ms")
            if len(medians) == 2:
                print(f"  new / old: {medians['new'] / medians['old']:.2f}")
    print(f"load after: {load()}")


if __name__ == "__main__":
    main()

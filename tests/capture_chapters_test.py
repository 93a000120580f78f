#!/usr/bin/env python3
"""kvdemo-capture --chapters: the show's seven scenes, named and started
where the run's own timeline and pictures show them, for several seeds, both
sound devices, both tunes and F1 at other times; a key during the show keeps
the scenes shown before it; --from leaves out those before it.
Usage: capture_chapters_test.py DEMO_DIR"""
import csv
import os
import subprocess
import sys
import tempfile

DEMO_DIR = os.path.abspath(sys.argv[1])
RUNNER = os.path.join(DEMO_DIR, "kvdemo-capture")
NAMES = ["Title", "Wipe", "Slides", "Plasma", "Cross-lines", "Curtain", "Credits"]
# The menu starts on its device line with the sound card and the first tune.
SPEAKER = "1000:Space"
TUNE_2 = "1200:Up,1400:Space"

# (seed, keys, the player's device and tune as the timeline names them, why)
RUNS = [
    (1, [], "player init 3", "KVDEMO5.MOD", "the sound card, the first tune"),
    (77, [SPEAKER], "player init 1", "KVDEMO5.MOD", "the speaker"),
    (4242, [TUNE_2], "player init 3", "KV5.MOD", "the second tune"),
    (9, [SPEAKER, TUNE_2], "player init 1", "KV5.MOD", "the speaker and the second tune"),
    (123456, ["5321:F1"], "player init 3", "KVDEMO5.MOD", "F1 later, off the menu's first wait"),
]

failures = []


def check(label, ok, detail=""):
    if not ok:
        failures.append(label)
        print(f"FAIL: {label}: {detail}")


def capture(work, seed, keys, extra=()):
    args = [RUNNER, "--data", DEMO_DIR, "--seed", str(seed)] + [a for k in keys for a in ("--keys", k)]
    if not any(k.endswith(":F1") for k in keys):
        args.append("--start")
    paths = {name: os.path.join(work, name) for name in ("chapters", "timeline", "frames")}
    run = subprocess.run(args + ["--chapters", paths["chapters"], "--timeline", paths["timeline"], "--frames",
                                 paths["frames"]] + list(extra), capture_output=True, text=True, timeout=300)
    chapters = [(float(ms), name) for ms, name in (line.split(" ", 1) for line in open(paths["chapters"]).read().splitlines())]
    events = [(float(ms), event) for ms, event in (line.split(" ", 1) for line in open(paths["timeline"]).read().splitlines())]
    frames = [(float(r["ms"]), r["mode"], float(r["luma"]), r["crc32"]) for r in csv.DictReader(open(paths["frames"]))]
    return run, chapters, events, frames


def evidence(events, frames):
    """Where each scene begins by what the run did and showed, in the show's order."""
    def at(event, after=0.0):
        return next(ms for ms, e in events if e == event and ms >= after)

    key_tests = [ms for ms, e in events if e.startswith("keytest")]
    title = at("mode 0x13")
    shown = [f for f in frames if f[1] == "0x13" and f[0] >= title]
    # The title stands still, then the wipe's first band changes it: the
    # wipe begins after the last frame of the longest still stretch.
    runs, first = [], 0
    for i in range(1, len(shown) + 1):
        if i == len(shown) or shown[i][3] != shown[first][3]:
            runs.append((i - first, first, i))
            first = i
    _, _, changed = max(r for r in runs if shown[r[1]][0] < at("open tandor1.kvg"))
    wipe = (shown[changed - 1][0], shown[changed][0])
    # The gaps of black between the pictures, each with the last key test
    # in it (or in the frame before it): after the load of the first slide,
    # after each slide, after each plasma pass, after each line pass, after
    # the curtain.
    gaps, lit = [], None
    for i, (ms, _, luma, _) in enumerate(shown):
        if luma > 0:
            if lit is not None and i > lit + 1:
                tests = [t for t in key_tests if shown[lit][0] < t < ms]
                gaps.append(max(tests) if tests else None)
            lit = i
    slides = max(t for t in key_tests if t <= at("open tandor1.kvg"))
    credits = max(t for t in key_tests if t <= at("open credits.kvg"))
    return {"Title": (title, title), "Wipe": wipe, "Slides": (slides, slides), "gaps": gaps,
            "Credits": (credits, credits), "title_open": at("open wubbular.kvg") == title}


def test_whole_shows(work):
    for seed, keys, device, tune, why in RUNS:
        run, chapters, events, frames = capture(work, seed, keys)
        check(f"{why}: status", run.returncode == 0, run.stderr)
        check(f"{why}: the menu's choices", any(e.startswith(device + " ") for _, e in events)
              and ("player load %s OK" % tune) in [e for _, e in events], [e for _, e in events if "player" in e][:3])
        print(why + ": " + ", ".join(f"{name} {ms:.3f}" for ms, name in chapters))
        check(f"{why}: names", [n for _, n in chapters] == NAMES, chapters)
        if [n for _, n in chapters] != NAMES:
            continue
        start = {name: ms for ms, name in chapters}
        got = evidence(events, frames)
        check(f"{why}: the title opens its picture at the mode switch", got["title_open"])
        # The gaps of black, in order: slide 1's load, slides 1-3, plasma
        # passes 1-2, line passes 1-3, the curtain.
        gaps = got["gaps"]
        check(f"{why}: ten gaps of black", len(gaps) == 10, gaps)
        if len(gaps) == 10:
            got.update({"Plasma": (gaps[3], gaps[3]), "Cross-lines": (gaps[5], gaps[5]),
                        "Curtain": (gaps[8], gaps[8])})
            check(f"{why}: the slideshow's gap", gaps[0] == got["Slides"][0], (gaps[0], got["Slides"]))
            check(f"{why}: the credits' gap", gaps[9] == got["Credits"][0], (gaps[9], got["Credits"]))
        for name in NAMES:
            if name not in got:
                continue
            low, high = got[name]
            # The timeline writes times to the microsecond.
            ok = low - 0.0015 <= start[name] <= high + 0.0015 if low != high else abs(start[name] - low) < 0.0015
            if name == "Wipe":
                ok = low < start[name] <= high
            check(f"{why}: {name} at {start[name]:.3f}", ok, f"the run shows it at {low:.3f}..{high:.3f}")


# A key pressed in the show ends it at the next key test: the scenes shown
# up to there stay, the next one never begins. (keys, names, why)
ABORTS = [
    (["2500:F1", "2600:Space"], [], "a key before the music"),
    (["2500:F1", "16000:Space"], NAMES[:2], "a key during the wipe"),
    (["2500:F1", "30000:Space"], NAMES[:3], "a key during the second slide"),
    (["2500:F1", "50000:Space"], NAMES[:4], "a key during the plasma's second pass"),
    (["2500:F1", "70000:Space"], NAMES[:6], "a key during the curtain"),
    (["2500:F1", "75000:Space"], NAMES, "a key on the credits"),
]


def test_aborts(work):
    for keys, names, why in ABORTS:
        run, chapters, _, _ = capture(work, 5, keys)
        check(f"{why}: status", run.returncode == 0, run.stderr)
        check(f"{why}: {names}", [n for _, n in chapters] == names, chapters)


def test_from(work):
    _, whole, _, _ = capture(work, 5, [])
    for cut in (0, whole[3][0], whole[3][0] + 0.001, 79000):
        _, chapters, _, _ = capture(work, 5, [], ["--from", "%.3f" % cut])
        check(f"--from {cut:.3f}", chapters == [c for c in whole if c[0] >= cut], chapters)


def test_write_error(work):
    run = subprocess.run([RUNNER, "--data", DEMO_DIR, "--start", "--until", "10000", "--chapters", "/dev/full"],
                         cwd=work, capture_output=True, text=True, timeout=300)
    check("--chapters /dev/full", run.returncode == 74 and "cannot write /dev/full" in run.stderr,
          f"{run.returncode} {run.stderr!r}")


def main():
    with tempfile.TemporaryDirectory(prefix="kv-chapters-") as work:
        test_whole_shows(work)
        test_aborts(work)
        test_from(work)
        test_write_error(work)
    print("FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

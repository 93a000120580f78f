#!/usr/bin/env python3
"""kvdemo-capture --from MS: a clip's frames CSV, WAV samples, timeline and
film pictures are those of the same span of one whole run, for cut points at
a scene start, in fades and mid-scene; bad --from values are refused.
Usage: capture_from_test.py DEMO_DIR"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import wave

DEMO_DIR = os.path.abspath(sys.argv[1])
RUNNER = os.path.join(DEMO_DIR, "kvdemo-capture")
TICKS_PER_MS = 1_007_000
FRAME_MS = 800 * 449 * 40 / TICKS_PER_MS
RATE = 48000
SHOW = ["--seed", "1", "--start"]

# (from, until, why); the full run goes to the latest until.
CUTS = [
    (7139.395, 9000, "the title scene's mode switch"),
    (25900, 27500, "mid-fade out of a slide and into the next"),
    (35000, 37000, "the fade into the third slide"),
    (41600, 42500, "mid-fade out"),
    (46123.456, 47500, "mid-scene, between two frames"),
]
FILMED = {35000, 46123.456}
FULL_UNTIL = max(until for _, until, _ in CUTS)
# --png-at and --text-at times: before both filmed clips, and inside the one from 35000.
PICTURES = [8000, 36000]
FILM = ["--video-size", "160x120", "--lossless"]

failures = []


def run(args, work):
    return subprocess.run([RUNNER, "--data", DEMO_DIR] + args, cwd=work, capture_output=True, text=True,
                          timeout=600)


def frames(path):
    rows = open(path, encoding="utf-8").read().splitlines()
    return [r.split(",") for r in rows[1:]]


def samples(path):
    with wave.open(path) as w:
        return w.readframes(w.getnframes())


def timeline(path):
    return [line for line in open(path, encoding="utf-8").read().splitlines() if line]


def film_frames(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"],
                         capture_output=True, text=True, timeout=600, check=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def sample_at(ms):
    return round(ms * TICKS_PER_MS) * RATE // (1000 * TICKS_PER_MS)


def capture(work, name, args, film):
    outputs = ["--frames", name + ".csv", "--wav", name + ".wav", "--timeline", name + ".txt"]
    if film:
        outputs += FILM + ["--video", name + ".mkv"]
    if film:
        for ms in PICTURES:
            outputs += ["--png-at", f"{ms}:{name}-{ms}.png", "--text-at", f"{ms}:{name}-{ms}.txt"]
    proc = run(SHOW + args + outputs, work)
    if proc.returncode != 124:
        failures.append(f"{name}: status {proc.returncode}: {proc.stderr.strip()}")
        return None
    base = os.path.join(work, name)
    pictures = [open(f"{base}-{ms}.{kind}", "rb").read() for ms in PICTURES for kind in ("png", "txt")] if film else None
    return {"frames": frames(base + ".csv"), "wav": samples(base + ".wav"), "timeline": timeline(base + ".txt"),
            "film": film_frames(base + ".mkv") if film else None, "pictures": pictures}


def check_clips(work):
    full = capture(work, "full", ["--until", str(FULL_UNTIL)], True)
    if not full:
        return
    print(f"{'from':>10} {'until':>7} {'frames':>6} {'samples':>8} {'events':>6} {'film':>6}  cut")
    for start, until, why in CUTS:
        name = f"clip{start}"
        clip = capture(work, name, ["--from", str(start), "--until", str(until)], start in FILMED)
        if not clip:
            continue
        # The frames on show from `start` to the stop (the first time the run
        # sees at or past `until`), as the whole run listed them.
        on_show = [r for r in full["frames"] if float(r[1]) + FRAME_MS > start]
        want_frames = on_show[:len(clip["frames"])]
        first, last = sample_at(start), sample_at(until)
        want_wav = full["wav"][first * 4:first * 4 + len(clip["wav"])]
        want_events = [line for line in full["timeline"] if start <= float(line.split()[0]) < until]
        results = {
            "frames": clip["frames"] == want_frames and bool(want_frames) and float(want_frames[0][1]) <= start
            and float(want_frames[-1][1]) + FRAME_MS > until,
            "samples": clip["wav"] == want_wav and len(want_wav) >= (last - first) * 4,
            "events": clip["timeline"] == want_events,
        }
        film = "-"
        if clip["film"] is not None:
            number = int(want_frames[0][0])
            want_film = full["film"][number:number + len(clip["film"])]
            results["film"] = clip["film"] == want_film and len(clip["film"]) >= len(want_frames) - 1
            film = "same" if results["film"] else "DIFF"
            # --png-at and --text-at keep the run's times, before the clip or in it.
            results["pictures"] = clip["pictures"] == full["pictures"]
        marks = {k: "same" if v else "DIFF" for k, v in results.items()}
        print(f"{start:>10} {until:>7} {marks['frames']:>6} {marks['samples']:>8} {marks['events']:>6} {film:>6}  {why}")
        for key, ok in results.items():
            if not ok:
                failures.append(f"--from {start}: the clip's {key} differ from the whole run's")


REFUSED = [
    (["--from", "5000", "--until", "5000"], r"^kvdemo-capture: --from 5000 is not before --until 5000 \(see kvdemo-capture --help\)$"),
    (["--from", "700000"], r"^kvdemo-capture: --from 700000 is not before --until 600000 \(see kvdemo-capture --help\)$"),
    (["--from", "-1"], r"^kvdemo-capture: --from: '-1' is not a number in 0\.\.86400000 \(see kvdemo-capture --help\)$"),
    (["--from", "nan"], r"^kvdemo-capture: --from: 'nan' is not a number in 0\.\.86400000 \(see kvdemo-capture --help\)$"),
    (["--from", "1e3"], r"^kvdemo-capture: --from: '1e3' is not a number"),
    (["--from"], r"^kvdemo-capture: --from needs a value \(see kvdemo-capture --help\)$"),
]


def check_refusals(work):
    for args, pattern in REFUSED:
        proc = run(["--wav", "never.wav"] + args, work)
        line = proc.stderr.strip()
        if proc.returncode != 64 or not re.search(pattern, line) or "\n" in line:
            failures.append(f"{' '.join(args)}: status {proc.returncode}, {line!r}")
        if os.path.exists(os.path.join(work, "never.wav")):
            failures.append(f"{' '.join(args)}: wrote an output")


def main():
    with tempfile.TemporaryDirectory() as work:
        check_refusals(work)
        check_clips(work)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

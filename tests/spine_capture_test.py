#!/usr/bin/python3
"""The show's spine through the headless runner: the full order with its key
tests and exit code, the abort at key test 1, and the frame counts of the
flash and fades in the frames CSV.

Usage: spine_capture_test.py DEMO_DIR
"""
import csv
import os
import subprocess
import sys
import tempfile

demo_dir = sys.argv[1]
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def run(keys, work):
    timeline = os.path.join(work, "timeline.txt")
    frames = os.path.join(work, "frames.csv")
    proc = subprocess.run(
        ["./kvdemo-capture", "--seed", "1", "--keys", keys, "--timeline", timeline, "--frames", frames],
        cwd=demo_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
    events = [line.split(" ", 1)[1].strip() for line in open(timeline)]
    rows = list(csv.DictReader(open(frames)))
    return proc.returncode, events, rows


def runs_of(values, step):
    """Lengths of the maximal runs in which each value moves by `step`'s sign."""
    runs, length = [], 0
    for a, b in zip(values, values[1:]):
        if (b - a) * step > 0:
            length += 1
        else:
            if length:
                runs.append(length)
            length = 0
    if length:
        runs.append(length)
    return runs


with tempfile.TemporaryDirectory() as work:
    # F1 at 2500 ms starts the show; no other key: the whole order runs.
    status, events, rows = run("2500:F1", work)
    check(status == 0, f"full show exit status {status}")
    modes = [e for e in events if e.startswith("mode")]
    check(modes == ["mode 0x13", "mode 0x03"], f"full show mode sets {modes}")
    check(events[-1] == "exit 0", f"full show ends with {events[-1]}")
    keytests = [e for e in events if e.startswith("keytest")]
    check(len(keytests) >= 4 and all(k == "keytest 0" for k in keytests), f"key tests {keytests[:6]}")

    # The flash right after F1: luma rises over 63 frames (level 0 changes
    # nothing), then falls over 63 to black; the 64th writes of each are repeats.
    text_rows = [r for r in rows if r["mode"] == "0x03" and float(r["ms"]) > 2500]
    luma = [float(r["luma"]) for r in text_rows]
    rises = runs_of(luma, +1)
    falls = runs_of(luma, -1)
    check(63 in rises, f"flash rise runs {rises[:5]}")
    check(63 in falls, f"flash fall runs {falls[:5]}")
    peak = luma.index(max(luma))
    check(max(luma) > 250, f"flash peak luma {max(luma)}")
    check(all(v == 0 for v in luma[peak + 64:peak + 100]), "the text screen stays black after the flash")

    # A key typed while the flash runs ends the show at key test 1.
    status, events, rows = run("2500:F1,2700:a", work)
    check(status == 0, f"abort exit status {status}")
    check("mode 0x13" not in events, "abort at key test 1 never sets mode 0x13")
    first_test = next(e for e in events if e.startswith("keytest"))
    check(first_test == "keytest 1", f"first key test {first_test}")
    check(events[-2:] == ["mode 0x03", "exit 0"], f"abort ends with {events[-2:]}")

for f in failures:
    print("FAIL:", f)
print(f"{3 - min(3, len(failures))} checks groups passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

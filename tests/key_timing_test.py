#!/usr/bin/python3
"""Keys against the show's clock, through the headless runner: a key typed a
moment before key test 1 aborts there (the test sees every key due by its own
time, not only those the last frame brought), the abort plays no music at all
and exits exactly 64 frames (the screen fade) plus 1300 ms (the silent music
fade) after the test, and a key during the closing fades changes nothing.

Usage: key_timing_test.py DEMO_DIR
"""
import os
import subprocess
import sys
import tempfile

demo_dir = sys.argv[1]
FRAME_MS = 1000 * 800 * 449 / 25.175e6  # one VGA frame
MUSIC_FADE_MS = 65 * 20
failures = []


def run(keys, work):
    """The timeline of one show as (ms, event) pairs, and the exit status."""
    timeline = os.path.join(work, "timeline.txt")
    proc = subprocess.run(["./kvdemo-capture", "--seed", "1", "--keys", keys, "--timeline", timeline],
                          cwd=demo_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
    events = []
    for line in open(timeline):
        ms, event = line.rstrip("\n").split(" ", 1)
        events.append((float(ms), event))
    return proc.returncode, events


def first(events, name, after=0.0):
    return next((ms for ms, e in events if e == name and ms >= after), None)


def fail(label, message):
    failures.append(f"{label}: {message}")


def check_abort_at_test_1(label, status, events, test_1_ms):
    tests = [ms for ms, e in events if e.startswith("keytest")]
    if not tests or tests[0] != test_1_ms or [e for ms, e in events if ms == test_1_ms][0] != "keytest 1":
        fail(label, f"key test 1 at {test_1_ms} ms did not find the key; key tests: {tests[:3]}")
    players = [e for ms, e in events if e.startswith("player") or e.startswith("open goldplay")]
    if players:
        fail(label, f"player events after an abort at key test 1: {players[:3]}")
    exit_ms = first(events, "exit 0")
    want = test_1_ms + 64 * FRAME_MS + MUSIC_FADE_MS
    if status != 0 or exit_ms is None or abs(exit_ms - want) > 0.002:
        fail(label, f"status {status}, exit at {exit_ms} ms; expected exit 0 at {want:.3f} ms")


def main():
    with tempfile.TemporaryDirectory() as work:
        status, plain = run("2500:F1", work)
        menu_ms = first(plain, "readkey 59")
        test_1_ms = next(ms for ms, e in plain if e.startswith("keytest") and ms >= menu_ms)
        exit_ms = first(plain, "exit 0")
        if status != 0 or exit_ms is None:
            sys.exit(f"the plain show ended with status {status}, no exit 0 in its timeline")

        # Typed in the last frame before the test: no frame or wait brings it in.
        for before_ms in (5, 1, 0.1):
            label = f"a key {before_ms} ms before key test 1"
            s, events = run(f"2500:F1,{test_1_ms - before_ms:.3f}:a", work)
            check_abort_at_test_1(label, s, events, test_1_ms)

        s, aborted = run(f"2500:F1,{test_1_ms - 1:.3f}:a", work)
        abort_exit_ms = first(aborted, "exit 0")
        # The closing fades hold no key test: one more key changes nothing.
        cases = [
            ("a key in the closing screen fade", f"2500:F1,{exit_ms - MUSIC_FADE_MS - 400:.3f}:b", plain),
            ("a key in the closing music fade", f"2500:F1,{exit_ms - 600:.3f}:b", plain),
            ("a key in the fades after an abort", f"2500:F1,{test_1_ms - 1:.3f}:a,{abort_exit_ms - 700:.3f}:b",
             aborted),
        ]
        for label, keys, reference in cases:
            s, events = run(keys, work)
            if s != 0 or events != reference:
                diff = next(((a, b) for a, b in zip(events, reference) if a != b), (events[-1:], reference[-1:]))
                fail(label, f"status {s}; the timeline differs from the show without that key at {diff}")

    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()

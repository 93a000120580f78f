#!/usr/bin/env python3
"""SIGINT or SIGTERM during a film: the runner stops the show and completes
every output up to its last frame (a film ffprobe opens with one frame per
CSV row, a WAV of the same length, the full CSV), says so in one line and
exits 130 or 143. The signal goes when the timeline shows a chosen event.
Usage: capture_signal_test.py DEMO_DIR"""
import os
import signal
import subprocess
import sys
import tempfile
import wave

DEMO_DIR = os.path.abspath(sys.argv[1])
RUNNER = os.path.join(DEMO_DIR, "kvdemo-capture")
TIMEOUT_S = 300
FRAME_S = 359200 / 25175000
# The moments: in the menu after F1, as the tune starts, as graphics mode comes.
MOMENTS = [("readkey 59", signal.SIGINT), ("player start", signal.SIGTERM), ("mode 0x13", signal.SIGINT)]


def interrupt_at(event, number, work):
    proc = subprocess.Popen([RUNNER, "--data", DEMO_DIR, "--seed", "1", "--keys", "2500:F1", "--timeline", "-",
                             "--frames", "frames.csv", "--wav", "sound.wav", "--video-size", "320x240",
                             "--video", "film.mp4"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    seen = False
    for line in proc.stdout:
        if line.split(" ", 1)[1].strip() == event:
            proc.send_signal(number)
            seen = True
            break
    try:
        _, err = proc.communicate(timeout=TIMEOUT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        return [f"no end within {TIMEOUT_S} s after the signal"]
    if not seen:
        return [f"the timeline never showed {event!r}"]
    problems = []
    name = "SIGINT" if number == signal.SIGINT else "SIGTERM"
    lines = err.strip().splitlines()
    if proc.returncode != 128 + number:
        problems.append(f"status {proc.returncode}, expected {128 + number}")
    if len(lines) != 1 or f"interrupted by {name}" not in lines[0]:
        problems.append(f"stderr {lines!r}")
    left = sorted(os.listdir(work))
    if left != ["film.mp4", "frames.csv", "sound.wav"]:
        return problems + [f"files {left}"]
    rows = open(os.path.join(work, "frames.csv")).read().splitlines()
    if rows[0] != "frame,ms,mode,visible,luma,crc32" or int(rows[-1].split(",")[0]) != len(rows) - 2:
        problems.append(f"frames CSV ends with {rows[-1]!r} after {len(rows)} lines")
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", os.path.join(work, "film.mp4")],
                           capture_output=True, text=True, timeout=TIMEOUT_S)
    if probe.returncode != 0 or probe.stdout.strip() != str(len(rows) - 1):
        problems.append(f"film: ffprobe {probe.returncode} {probe.stderr.strip()!r}, {probe.stdout.strip()} frames "
                        f"for {len(rows) - 1} CSV rows")
    with wave.open(os.path.join(work, "sound.wav")) as w:
        seconds = w.getnframes() / w.getframerate()
        size = os.path.getsize(os.path.join(work, "sound.wav"))
        if size != 44 + w.getnframes() * 4 or abs(seconds - (len(rows) - 1) * FRAME_S) > 2 * FRAME_S:
            problems.append(f"WAV of {seconds:.3f} s ({size} bytes) for {len(rows) - 1} frames")
    return problems


def main():
    failures = []
    for event, number in MOMENTS:
        with tempfile.TemporaryDirectory() as work:
            failures += [f"{signal.Signals(number).name} at {event!r}: {p}" for p in interrupt_at(event, number, work)]
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

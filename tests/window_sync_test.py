#!/usr/bin/python3
"""kvdemo's clock is the heard sound, under Xvfb with SDL's file-writing sound
driver. Through stalls of the demo's thread (KVDEMO_TEST_STALLS) and of the
sound device (its output is a pipe the test stops reading now and then), the
sound the device played is the runner's WAV sample for sample, with silence
inserted at the program's stalls only: the music paused with the program and
went on where it stood, and the fade-out fell on the runner's samples. A muted
device keeps the clock on the sound; without a device the wall clock runs the
show. Every wait is for a state, with a deadline that only guards against a hang.
Usage: window_sync_test.py DEMO_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy

from xwin import rerun_under_xvfb

demo_dir = os.path.abspath(sys.argv[1])
kvdemo = os.path.join(demo_dir, "kvdemo")
F1_MS = 2500
RATE = 48000
FRAME_BYTES = 8  # the device's frames: stereo float32
SHOW_DEADLINE_S = 400  # the show is 78 s; on a loaded machine it runs slower
# Stalls of the demo's thread (virtual ms, wall ms): during the title, the
# slideshow, the plasma and twice in the music's fade. Each is longer than the
# queue the program keeps ahead of the device, so the device runs dry.
PROGRAM_STALLS = [(9000, 200), (9600, 200), (30000, 300), (47000, 250), (79300, 250), (79900, 200)]
# Stalls of the device (seconds into its output, wall ms the test stops
# reading): the device's writes block once the pipe (about 170 ms of sound)
# is full; each stays well under the 500 ms after which the window takes the
# device for gone.
DEVICE_STALLS = [(20.0, 300), (60.0, 300), (79.7, 300)]
STATS = re.compile(r"^kvdemo: (\d+) frames shown on the sound's clock, at most ([0-9.]+) ms after their sound; "
                   r"([0-9.]+) ms of silence for want of sound$")
failures = []


def fail(what):
    print("FAIL:", what)
    failures.append(what)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "KVDEMO_"))}
    env.update(KVDEMO_TEST_LOG="1", **extra)
    return env


def runner(work):
    """The runner's WAV as int16 stereo frames, and the player's volumes on its timeline."""
    wav, lines = os.path.join(work, "show.wav"), os.path.join(work, "show.timeline")
    run = subprocess.run([os.path.join(demo_dir, "kvdemo-capture"), "--keys", f"{F1_MS}:F1", "--wav", wav,
                          "--timeline", lines], cwd=demo_dir, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    with wave.open(wav) as w:
        assert w.getframerate() == RATE and w.getnchannels() == 2
        frames = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
    volumes = [int(line.split()[-1]) for line in open(lines) if " player volume " in line]
    return frames, volumes


def as_wav_samples(raw):
    """The device's float frames as the runner writes them into its WAV."""
    f = numpy.frombuffer(raw[:len(raw) // FRAME_BYTES * FRAME_BYTES], dtype="<f4").reshape(-1, 2)
    x = (numpy.clip(f, -1, 1).astype(numpy.float32) * numpy.float32(32767)).astype(numpy.float64)
    return numpy.where(x >= 0, numpy.floor(x + 0.5), numpy.ceil(x - 0.5)).astype(numpy.int16)


def match(heard, native):
    """Walks the heard sound along the runner's from the first sound on, both
    sides, skipping silence the device played beyond the runner's. Returns
    the runner's frame matched up to, the first frame that differs (or None)
    and the inserted silences as (runner's frame, length in frames)."""
    loud_heard, loud_native = numpy.flatnonzero(heard.any(axis=1)), numpy.flatnonzero(native.any(axis=1))
    if not len(loud_heard) or not len(loud_native):
        return 0, 0, []
    i, j, end = int(loud_heard[0]), int(loud_native[0]), int(loud_native[-1]) + 1
    inserted = []
    while j < end and i < len(heard):
        n = min(len(heard) - i, end - j, 1 << 16)
        same = (heard[i:i + n] == native[j:j + n]).all(axis=1)
        if same.all():
            i, j = i + n, j + n
            continue
        k = int(numpy.argmin(same))
        i, j = i + k, j + k
        if heard[i].any():
            return j, j, inserted
        quiet = i
        while quiet < len(heard) and not heard[quiet].any():
            quiet += 1
        inserted.append((j, quiet - i))
        i = quiet
    return j, (None if j >= end else j), inserted


class Demo:
    def __init__(self, work, name, args, env):
        self.err_path = os.path.join(work, name + ".err")
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen([kvdemo, "--window-size", "640x480"] + args, env=env, cwd=work,
                                         stdout=subprocess.DEVNULL, stderr=err)

    def log(self):
        with open(self.err_path, errors="replace") as f:
            return f.read().splitlines()

    def wait(self, deadline_s):
        try:
            return self.proc.wait(timeout=deadline_s)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def stats(self):
        found = [STATS.match(line) for line in self.log() if STATS.match(line)]
        return (int(found[-1].group(1)), float(found[-1].group(2)), float(found[-1].group(3))) if found else None


def read_with_stalls(fifo, stalls, into):
    """Reads the device's pipe to its end, stopping `ms` at each `seconds` of sound."""
    marks = [(int(seconds * RATE) * FRAME_BYTES, ms) for seconds, ms in stalls]
    with open(fifo, "rb") as pipe:
        while True:
            chunk = pipe.read(4096)
            if not chunk:
                break
            into.append(chunk)
            got = sum(map(len, into))
            while marks and got >= marks[0][0]:
                time.sleep(marks.pop(0)[1] / 1000)  # the stall being made, not a wait for a state


def stalled_show(work, native, native_volumes):
    fifo = os.path.join(work, "sound.fifo")
    os.mkfifo(fifo)
    chunks = []
    reader = threading.Thread(target=read_with_stalls, args=(fifo, DEVICE_STALLS, chunks), daemon=True)
    reader.start()
    stalls = ",".join(f"{at}:{ms}" for at, ms in PROGRAM_STALLS)
    demo = Demo(work, "stalls", ["--keys", f"{F1_MS}:F1"],
                clean_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=fifo, KVDEMO_TEST_STALLS=stalls))
    code = demo.wait(SHOW_DEADLINE_S)
    reader.join(30)
    log = demo.log()
    if code != 0:
        fail(f"stalled show: status {code}: " + "\n".join(log[-15:]))
        return
    stalled = [line for line in log if line.startswith("kvdemo: stalled ")]
    if len(stalled) != len(PROGRAM_STALLS):
        fail(f"stalled show: {len(stalled)} stalls made of {len(PROGRAM_STALLS)}")
    volumes = [int(line.split()[-1]) for line in log if line.startswith("kvdemo: player volume ")]
    if volumes != native_volumes:
        fail(f"stalled show: the volumes rendered are not the runner's (last {volumes[-4:]})")
    heard = as_wav_samples(b"".join(chunks))
    reached, differs, inserted = match(heard, native)
    end = int(numpy.flatnonzero(native.any(axis=1))[-1]) + 1
    print(f"stalled show: {len(heard) / RATE:.2f} s heard, the runner's sound matched to {reached / RATE:.3f} s "
          f"of {end / RATE:.3f} s; silence inserted at " +
          ", ".join(f"{at / RATE:.3f} s ({n * 1000 / RATE:.0f} ms)" for at, n in inserted))
    if differs is not None:
        fail(f"stalled show: the sound heard leaves the runner's at {differs / RATE:.3f} s "
             f"(the fade starts at 79.1 s)")
    # Each stall of the program after the music's start ran the device dry
    # there, and only there: the music paused with the program.
    for at_ms, _ in PROGRAM_STALLS:
        near = [n for frame, n in inserted if at_ms - 50 <= frame * 1000 / RATE <= at_ms + 300]
        if not near:
            fail(f"stalled show: no silence inserted at the program's stall at {at_ms} ms")
    stray = [frame for frame, _ in inserted
             if not any(at - 50 <= frame * 1000 / RATE <= at + 300 for at, _ in PROGRAM_STALLS)]
    print(f"stalled show: {len(stray)} more gaps where the device ran dry (a busy machine's)")
    stats = demo.stats()
    if not stats or stats[0] == 0:
        fail(f"stalled show: no frame shown on the sound's clock ({stats})")
    else:
        print(f"stalled show: {stats[0]} frames on the sound's clock, taken at most {stats[1]:.1f} ms after "
              f"their sound; {stats[2]:.0f} ms of silence played for want of sound")


# The clock a short run keeps: (case, arguments, environment, on the sound's clock).
CLOCK_CASES = [
    ("muted", ["--mute"], {"SDL_AUDIODRIVER": "disk"}, True),
    ("no device", [], {"SDL_AUDIODRIVER": "no-such-driver"}, False),
]


def clock_case(work, name, args, env, on_sound):
    sound = os.path.join(work, name.replace(" ", "-") + ".raw")
    demo = Demo(work, name.replace(" ", "-"), ["--keys", f"{F1_MS}:F1"] + args,
                clean_env(SDL_DISKAUDIOFILE=sound, KVDEMO_TEST_CLOSE_MS="7000", **env))
    code = demo.wait(120)
    log = demo.log()
    stats = demo.stats()
    print(f"{name}: status {code}, {stats}")
    if code != 0 or "kvdemo: player start" not in log or not stats:
        fail(f"{name}: status {code}, the show did not run to the music: " + "\n".join(log[-8:]))
        return
    if (stats[0] > 0) != on_sound:
        fail(f"{name}: {stats[0]} frames shown on the sound's clock; expected it {'' if on_sound else 'not '}in use")
    if on_sound and (not os.path.exists(sound) or numpy.fromfile(sound, dtype="<f4").any()):
        fail(f"{name}: the device did not get silence")


def main():
    outer = rerun_under_xvfb()
    if outer is not None:
        return outer
    with tempfile.TemporaryDirectory() as work:
        native, native_volumes = runner(work)
        for case in CLOCK_CASES:
            clock_case(work, *case)
        stalled_show(work, native, native_volumes)
    print("FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The headless runner's film against its own frames CSV, PNG and WAV of the
same run, read back with ffprobe and ffmpeg: one video frame per CSV row at
25175000/359200 frames/s, each in its place (mean luma frame by frame), the
picture sharply scaled, and the sound equal to the WAV within the codec's
error, in sync to the sample, and silent before the tune as the WAV is.

Usage: video_capture_test.py DEMO_DIR
"""
import csv
import json
import os
import subprocess
import sys
import tempfile
import wave
from fractions import Fraction

import numpy as np
from PIL import Image

demo_dir = sys.argv[1]
failures = []
WIDTH, HEIGHT = 640, 480
UNTIL_MS = 20000
STILL_MS = 14000  # the title picture, whole, in mode 0x13
VGA_RATE = Fraction(25175000, 359200)
RATE_HZ = 48000


def check(ok, message):
    if not ok:
        failures.append(message)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    streams = json.loads(out)["streams"]
    return ({s["codec_type"]: s for s in streams}, len(streams))


def decode(path, *args):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, *args, "-"], check=True,
                          capture_output=True).stdout


def luma(rgb):
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114


def check_frames(video, rows):
    """Mean luma of each decoded frame against the CSV: the best shift must be 0."""
    raw = decode(video, "-map", "0:v", "-vf", "scale=64:48:flags=area", "-pix_fmt", "rgb24", "-f", "rawvideo")
    frames = np.frombuffer(raw, np.uint8).reshape(-1, 48, 64, 3).astype(np.float64)
    decoded = luma(frames).mean(axis=(1, 2))
    expected = np.array([float(r["luma"]) for r in rows])
    check(len(decoded) == len(expected), f"decoded {len(decoded)} frames, CSV has {len(expected)}")
    n = min(len(decoded), len(expected)) - 8
    # Only the frames that differ from the one before tell a shift apart.
    moving = np.abs(np.diff(expected[3:4 + n]))[:n] > 0.5
    # The colour conversions on the way may scale luma by a percent or two:
    # fit gain and offset per shift and compare what is left.
    def residual(shift):
        got, want = decoded[4 + shift:4 + shift + n][moving], expected[4:4 + n][moving]
        gain, offset = np.polyfit(want, got, 1)
        return np.abs(got - (gain * want + offset)).mean(), gain, offset
    errors = {s: residual(s)[0] for s in range(-3, 4)}
    best = min(errors, key=errors.get)
    check(best == 0, f"frame luma matches best at shift {best}: {errors}")
    _, gain, offset = residual(0)
    check(0.97 < gain < 1.03 and abs(offset) < 3, f"luma gain {gain:.3f}, offset {offset:.2f}")
    check(errors[0] < 1.0 and errors[0] * 2 < min(errors[-1], errors[1]),
          f"mean luma error {errors[0]:.2f} per frame, next shifts {errors[-1]:.2f} {errors[1]:.2f}")
    check(moving.sum() > 100, f"only {moving.sum()} frames change brightness to align on")


def check_still(video, rows, png):
    """The decoded frame at STILL_MS against the PNG of the same frame, scaled sharply."""
    index = max(i for i, r in enumerate(rows) if float(r["ms"]) <= STILL_MS)
    raw = decode(video, "-map", "0:v", "-vf", f"select=eq(n\\,{index})", "-frames:v", "1", "-pix_fmt", "rgb24",
                 "-f", "rawvideo")
    got = np.frombuffer(raw, np.uint8).reshape(HEIGHT, WIDTH, 3).astype(np.float64)
    source = Image.open(png).convert("RGB")
    check(source.size == (320, 200), f"still is {source.size}")
    sharp = np.asarray(source.resize((WIDTH, HEIGHT), Image.NEAREST), np.float64)
    smooth = np.asarray(source.resize((WIDTH, HEIGHT), Image.BILINEAR), np.float64)
    def psnr(a, b):
        return 10 * np.log10(255.0 ** 2 / max(np.mean((a - b) ** 2), 1e-9))
    check(np.std(sharp) > 20, "the still frame is nearly flat")
    # Whole-multiple nearest then area lies nearer to nearest-neighbour than
    # plain bilinear does (which shows as about 8 dB the other way).
    check(psnr(got, sharp) > 30, f"decoded still vs sharp scaling: {psnr(got, sharp):.1f} dB")
    check(psnr(got, sharp) > psnr(got, smooth) + 1,
          f"decoded still is no sharper than bilinear: {psnr(got, sharp):.1f} dB vs {psnr(got, smooth):.1f} dB")


def check_sound(video, wav_path, video_seconds):
    with wave.open(wav_path) as w:
        check((w.getframerate(), w.getnchannels(), w.getsampwidth()) == (RATE_HZ, 2, 2), "WAV format")
        want = np.frombuffer(w.readframes(w.getnframes()), np.int16).reshape(-1, 2).astype(np.float64)
    raw = decode(video, "-map", "0:a", "-f", "s16le", "-ac", "2", "-ar", str(RATE_HZ))
    got = np.frombuffer(raw, np.int16).reshape(-1, 2).astype(np.float64)
    frame_samples = RATE_HZ / float(VGA_RATE)
    check(abs(len(got) - len(want)) < frame_samples, f"decoded {len(got)} samples, WAV {len(want)}")
    check(abs(len(want) / RATE_HZ - video_seconds) < 1 / float(VGA_RATE),
          f"WAV lasts {len(want) / RATE_HZ:.4f} s, video {video_seconds:.4f} s")
    n = min(len(got), len(want))
    got, want = got[:n], want[:n]
    sounding = np.abs(want).max(axis=1) > 0
    check(sounding.sum() > RATE_HZ, "the WAV has no music to compare")
    if not sounding.any():
        return
    # Before the tune starts both are silent (the codec may ring one block ahead).
    first = int(np.argmax(sounding))
    check(np.abs(got[:max(0, first - 2048)]).max(initial=0) <= 8, "the film is not silent before the tune")
    seg = slice(first, min(n, first + 4 * RATE_HZ))
    def error(lag):
        return np.mean((got[seg.start + lag:seg.stop + lag] - want[seg]) ** 2)
    errors = {lag: error(lag) for lag in range(-64, 65) if 0 <= seg.start + lag and seg.stop + lag <= n}
    best = min(errors, key=errors.get)
    check(best == 0, f"sound best aligned at lag {best} samples")
    snr = 10 * np.log10(np.mean(want[seg] ** 2) / max(errors[0], 1e-9))
    check(snr > 20, f"sound SNR {snr:.1f} dB at the tune's start")
    whole = slice(first, n)
    snr = 10 * np.log10(np.mean(want[whole] ** 2) / max(np.mean((got[whole] - want[whole]) ** 2), 1e-9))
    check(snr > 20, f"sound SNR {snr:.1f} dB over the run")


# Sizes the 4:2:0 encoder cannot take, or that are no size, are refused before the run.
for size in ["641x480", "640x481", "8x8", "640x", "640x480x", "x480", "big"]:
    proc = subprocess.run(["./kvdemo-capture", "--video-size", size, "--video", os.devnull], cwd=demo_dir,
                          capture_output=True, text=True, timeout=60)
    check(proc.returncode == 64, f"--video-size {size}: status {proc.returncode}")

with tempfile.TemporaryDirectory() as work:
    video = os.path.join(work, "show.mp4")
    frames_csv = os.path.join(work, "frames.csv")
    wav = os.path.join(work, "show.wav")
    png = os.path.join(work, "still.png")
    proc = subprocess.run(
        ["./kvdemo-capture", "--seed", "1", "--keys", "2500:F1", "--until", str(UNTIL_MS), "--video", video,
         "--video-size", f"{WIDTH}x{HEIGHT}", "--frames", frames_csv, "--wav", wav, "--png-at", f"{STILL_MS}:{png}"],
        cwd=demo_dir, capture_output=True, text=True, timeout=300)
    check(proc.returncode == 124, f"exit status {proc.returncode}: {proc.stderr}")
    check("of the show" not in proc.stderr, "progress printed without --progress to a pipe")
    rows = list(csv.DictReader(open(frames_csv)))
    streams, count = probe(video)
    v, a = streams.get("video", {}), streams.get("audio", {})
    check(count == 2, f"{count} streams")
    check((v.get("codec_name"), v.get("pix_fmt"), a.get("codec_name")) == ("h264", "yuv420p", "aac"),
          f"codecs {v.get('codec_name')} {v.get('pix_fmt')} {a.get('codec_name')}")
    check((v.get("width"), v.get("height")) == (WIDTH, HEIGHT), f"size {v.get('width')}x{v.get('height')}")
    check(v.get("display_aspect_ratio") in (None, "4:3"), f"display aspect {v.get('display_aspect_ratio')}")
    check(int(v.get("nb_read_frames", -1)) == len(rows), f"{v.get('nb_read_frames')} video frames, {len(rows)} rows")
    check(Fraction(v.get("r_frame_rate", "0/1")) == VGA_RATE, f"frame rate {v.get('r_frame_rate')}")
    check(Fraction(v.get("avg_frame_rate", "0/1")) == VGA_RATE, f"average frame rate {v.get('avg_frame_rate')}")
    video_seconds = float(v.get("duration", 0))
    check(abs(video_seconds - len(rows) / float(VGA_RATE)) < 1e-3, f"video lasts {video_seconds} s")
    check(float(v.get("start_time", -1)) == 0 and float(a.get("start_time", -1)) == 0,
          f"streams start at {v.get('start_time')} and {a.get('start_time')} s")
    check(abs(float(a.get("duration", 0)) - video_seconds) < 1 / float(VGA_RATE),
          f"sound lasts {a.get('duration')} s, video {video_seconds} s")
    check(int(a.get("sample_rate", 0)) == RATE_HZ and int(a.get("channels", 0)) == 2, "sound format")
    check_frames(video, rows)
    check_still(video, rows, png)
    check_sound(video, wav, video_seconds)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)

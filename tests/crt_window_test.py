#!/usr/bin/python3
"""kvdemo --view crt under Xvfb with Mesa's software OpenGL: screenshots of
known frames (the setup menu in text mode, a slideshow picture in mode 0x13)
show scanlines at the 400-line pitch with a dip between the two scanlines of
each 320x200 line, keep the sharp view's mean brightness within 10 %, equal
kvdemo-capture's --view crt PNG of the same frame, and turn into the sharp
view in a small window. Without OpenGL the window says so in one line and
shows the sharp view.

Usage: crt_window_test.py DEMO_DIR WORK_DIR  (runs itself under xvfb-run)
"""
import os
import signal
import subprocess
import sys
import time

import numpy as np
from PIL import Image

from xwin import XError, find_window, screenshot

demo_dir = os.path.abspath(sys.argv[1])
work = os.path.abspath(sys.argv[2])
W, H = 1600, 1200  # 3 output rows per scanline, 6 per line of mode 0x13
DEADLINE_S = 120   # a hang guard for a state to be reached on a busy machine
MENU_MAGENTA = (170, 0, 170)

failures = []
started = []  # every kvdemo, stopped before the X server goes


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    failures.append(message)


def base_env(**changes):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "KVDEMO_"))}
    env.update(SDL_AUDIODRIVER="dummy", LIBGL_ALWAYS_SOFTWARE="1")
    env.update(changes)
    return env


class Demo:
    """One kvdemo in its own window, moved to x so that windows never overlap."""

    def __init__(self, name, args, x, **env):
        self.name = name
        self.err_path = os.path.join(work, name + ".err")
        self.proc = subprocess.Popen(["./kvdemo", *args], cwd=demo_dir, env=base_env(**env),
                                     stdout=subprocess.DEVNULL, stderr=open(self.err_path, "w"),
                                     start_new_session=True)
        started.append(self)
        try:
            self.win = find_window(["--pid", str(self.proc.pid)], DEADLINE_S, lambda: self.proc.poll() is None)
        except XError as e:
            raise SystemExit(f"FAIL: {name}: {e}; stderr {self.stderr_lines()[:3]}")
        subprocess.run(["xdotool", "windowmove", "--sync", self.win, str(x), "0"], check=False)

    def resize(self, w, h):
        subprocess.run(["xdotool", "windowsize", "--sync", self.win, str(w), str(h)], check=False)

    def shot(self):
        return screenshot(self.win, DEADLINE_S)

    def stderr_lines(self):
        with open(self.err_path) as f:
            return f.read().splitlines()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def await_shot(demo, accept, what, steady=False):
    """Screenshots until accept(image) holds; the last one either way. A
    steady image is the same in two screenshots running, so that it cannot be
    caught while the window is still changing from one frame to the next."""
    end = time.monotonic() + DEADLINE_S
    last = None
    image = np.zeros((1, 1, 3))
    error = ""
    while True:
        try:
            image = demo.shot()
            error = ""
        except XError as e:
            error, image = f" (the last screenshot: {e})", np.zeros((1, 1, 3))
        if not error and accept(image) and (not steady or (last is not None and np.array_equal(image, last))):
            return image, True
        last = None if error else image
        if time.monotonic() > end:
            fail(f"{demo.name}: {what} never seen within {DEADLINE_S} s{error}")
            return image, False
        time.sleep(0.2)


def await_paused(demo):
    """Waits for the pause KVDEMO_TEST_PAUSE_MS asked for; whether it came."""
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end and demo.proc.poll() is None:
        if any(line.startswith("kvdemo: paused at ") for line in demo.stderr_lines()):
            return True
        time.sleep(0.1)
    fail(f"{demo.name}: never paused (stderr {demo.stderr_lines()[:3]})")
    return False


def load_png(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)


def mean_abs_diff(a, b):
    return float(np.abs(a - b).mean()) if a.shape == b.shape else 255.0


def rows_profile(image, x0, x1, y0, y1):
    """Mean of each row between y0 and y1 over the columns x0..x1."""
    return image[y0:y1, x0:x1, :].mean(axis=(1, 2))


def check_scanlines(label, image, y0, y1, x0, x1, doubled):
    profile = rows_profile(image, x0, x1, y0 - y0 % 6, y1 - y1 % 6)
    phase = [profile[i::3].mean() for i in range(3)]
    centre, gap = phase[1], phase[0]
    print(f"{label}: rows by phase of 3 {[round(p, 1) for p in phase]}")
    if not gap < 0.85 * centre:
        fail(f"{label}: no scanline gaps at the 400-line pitch (centres {centre:.1f}, gaps {gap:.1f})")
    if doubled:
        # Rows 6j+3: between the two scanlines of one line of mode 0x13.
        inner = profile[3::6].mean()
        print(f"{label}: between the scanlines of a line {inner:.1f}, centres {centre:.1f}")
        if not inner < 0.85 * centre:
            fail(f"{label}: no dip between the two scanlines of a line ({inner:.1f} vs {centre:.1f})")


def runner_pngs():
    crt = ["--view", "crt", "--video-size", f"{W}x{H}"]
    subprocess.run(["./kvdemo-capture", "--seed", "1", "--until", "2500", *crt,
                    "--png-at", f"2400:{work}/menu_crt.png"], cwd=demo_dir, capture_output=True, timeout=300)
    subprocess.run(["./kvdemo-capture", "--seed", "1", "--keys", "2500:F1", "--until", "23500", *crt,
                    "--png-at", f"23000:{work}/picture_crt.png"], cwd=demo_dir, capture_output=True, timeout=300)
    subprocess.run(["./kvdemo-capture", "--seed", "1", "--keys", "2500:F1", "--until", "23500",
                    "--png-at", f"23000:{work}/picture.png"], cwd=demo_dir, capture_output=True, timeout=300)
    return load_png(f"{work}/menu_crt.png"), load_png(f"{work}/picture_crt.png"), load_png(f"{work}/picture.png")


def fallback_cases():
    # No GL library to be had: one line, and the sharp view's exact colours.
    demo = Demo("no_gl", ["--view", "crt"], 0, SDL_OPENGL_LIBRARY="/nonexistent/libGL.so.1",
                SDL_VIDEO_GL_DRIVER="/nonexistent/libGL.so.1")
    await_shot(demo, lambda im: tuple(int(c) for c in im[im.shape[0] // 2, im.shape[1] * 3 // 100]) == MENU_MAGENTA,
               "the sharp menu")
    demo.stop()
    lines = [l for l in demo.stderr_lines() if "OpenGL" in l]
    if len(lines) != 1 or not lines[0].startswith("kvdemo: no OpenGL for the CRT view (") or \
            not lines[0].endswith("; showing the sharp view"):
        fail(f"no_gl: stderr {demo.stderr_lines()[:3]}, expected one line on the missing OpenGL")
    # SDL's dummy video driver has no GL at all; the show goes on.
    done = subprocess.run(["./kvdemo", "--view", "crt"], cwd=demo_dir, capture_output=True, text=True, timeout=60,
                          env=base_env(SDL_VIDEODRIVER="dummy", KVDEMO_TEST_CLOSE_MS="500"))
    if done.returncode != 0 or len(done.stderr.splitlines()) != 1 or "no OpenGL" not in done.stderr:
        fail(f"dummy driver: status {done.returncode}, stderr {done.stderr.splitlines()[:3]}")
    bad = subprocess.run(["./kvdemo", "--view", "soft"], cwd=demo_dir, capture_output=True, text=True, timeout=60,
                         env=base_env(SDL_VIDEODRIVER="dummy"))
    if bad.returncode != 64:
        fail(f"--view soft: status {bad.returncode}, expected 64")


def main():
    os.makedirs(work, exist_ok=True)
    menu_ref, picture_ref, picture_sharp = runner_pngs()
    fallback_cases()

    # ---- Text mode: the setup menu waits for a key and stays as it is ----------
    crt = Demo("menu_crt", ["--view", "crt"], 0)
    sharp = Demo("menu_sharp", [], W + 10)
    crt.resize(W, H)
    sharp.resize(W, H)
    image, seen = await_shot(crt, lambda im: mean_abs_diff(im, menu_ref) < 2.0, "the runner's CRT menu", steady=True)
    Image.fromarray(image.astype(np.uint8)).save(f"{work}/menu_crt_window.png")
    if seen:
        print(f"menu: window vs runner, mean difference {mean_abs_diff(image, menu_ref):.2f}")
        diff = np.abs(image - menu_ref)
        if np.percentile(diff, 99.9) > 24:
            fail(f"menu: window and runner differ by {np.percentile(diff, 99.9):.0f} at the 99.9th percentile")
        # The left margin is the menu's plain magenta: single-scanned, 400 lines.
        check_scanlines("menu", image, 300, 900, 10, 50, doubled=False)
    menu_sharp, _ = await_shot(sharp, lambda im: im.shape[:2] == (H, W) and
                               tuple(int(c) for c in im[H // 2, 30]) == MENU_MAGENTA, "the sharp menu")
    ratio = image.mean() / max(1e-9, menu_sharp.mean())
    print(f"menu: mean brightness {image.mean():.1f} (CRT) vs {menu_sharp.mean():.1f} (sharp)")
    if abs(ratio - 1) > 0.1:
        fail(f"menu: mean brightness {ratio:.3f} of the sharp view's")
    big_diff = mean_abs_diff(image, menu_sharp)
    # A small window: 240 rows for 200 scanline pairs, the sharp view.
    crt.resize(320, 240)
    sharp.resize(320, 240)
    # Steady, so that it is not a picture the window had not yet redrawn at its new size.
    small_sharp, _ = await_shot(sharp, lambda im: im.shape[:2] == (240, 320), "the small sharp window", steady=True)
    small, seen = await_shot(crt, lambda im: im.shape[:2] == (240, 320) and mean_abs_diff(im, small_sharp) < 4.0,
                             "the sharp view in a small CRT window")
    print(f"small window: CRT vs sharp mean difference {mean_abs_diff(small, small_sharp):.2f} "
          f"(at {W}x{H}: {big_diff:.2f})")
    crt.stop()
    sharp.stop()

    # ---- Mode 0x13: a slideshow picture, on screen from 20.4 s to 26.4 s -------
    # The sharp view's mean is the frame's own here (its area scaling keeps
    # it, as the menu's two windows show): one window less to draw meanwhile.
    # The PC pauses at the runner's frame, so screenshots take what time they need.
    keys = {"KVDEMO_TEST_KEYS": "2500:F1", "KVDEMO_TEST_PAUSE_MS": "23000"}
    crt = Demo("picture_crt", ["--view", "crt"], 0, **keys)
    crt.resize(W, H)
    image, seen = np.zeros((1, 1, 3)), False
    if await_paused(crt):
        image, seen = await_shot(crt, lambda im: mean_abs_diff(im, picture_ref) < 2.0,
                                 "the runner's CRT picture", steady=True)
    Image.fromarray(image.astype(np.uint8)).save(f"{work}/picture_crt_window.png")
    if seen:
        print(f"picture: window vs runner, mean difference {mean_abs_diff(image, picture_ref):.2f}")
        diff = np.abs(image - picture_ref)
        if np.percentile(diff, 99.9) > 24:
            fail(f"picture: window and runner differ by {np.percentile(diff, 99.9):.0f} at the 99.9th percentile")
        check_scanlines("picture", image, 60, H - 60, 60, W - 60, doubled=True)
        ratio = image.mean() / max(1e-9, picture_sharp.mean())
        print(f"picture: mean brightness {image.mean():.1f} (CRT) vs {picture_sharp.mean():.1f} (sharp)")
        if abs(ratio - 1) > 0.1:
            fail(f"picture: mean brightness {ratio:.3f} of the sharp view's")
    crt.stop()

    if failures:
        sys.exit(1)
    print("crt window test: ok")


if __name__ == "__main__":
    if os.environ.get("KV_INSIDE_XVFB") != "1":
        os.environ["KV_INSIDE_XVFB"] = "1"
        screen = f"-screen 0 {2 * W + 20}x{H + 40}x24"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", screen, sys.executable, *sys.argv])
    try:
        main()
    finally:
        for demo in started:
            demo.stop()

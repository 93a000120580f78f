#!/usr/bin/python3
"""kvdemo's scene keys under Xvfb: Ctrl+Right from the title scene lands on
the wipe's start, again on the slideshow's (the first slide's picture is the
next file opened), Ctrl+Home on the title, and no key of a jump reaches the PC.
Every wait is for a state, with a deadline that only guards against a hang.
Usage: window_jump_test.py DEMO_DIR"""
import os
import re
import subprocess
import sys
import tempfile

from waits import await_state
from xwin import rerun_under_xvfb

demo_dir = os.path.abspath(sys.argv[1])
kvdemo = os.path.join(demo_dir, "kvdemo")
TITLE = "Kestrovan - Wubbular Demo"
LANDED = re.compile(r"^kvdemo: landed at ([0-9.]+) ms; scenes at((?: [0-9.]+:[A-Za-z-]+)*)$")
failures = []


def fail(what):
    print("FAIL:", what)
    failures.append(what)


def scene_keys(work):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "KVDEMO_"))}
    env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(work, "sound.raw"), KVDEMO_TEST_LOG="1")
    err_path = os.path.join(work, "kvdemo.err")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([kvdemo, "--window-size", "640x480", "--keys", "2500:F1"], env=env, cwd=work,
                                stdout=subprocess.DEVNULL, stderr=err)

    def log():
        with open(err_path, errors="replace") as f:
            return f.read().splitlines()

    def landings():
        return [(i, LANDED.match(line)) for i, line in enumerate(log()) if LANDED.match(line)]

    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{TITLE}$"],
                               capture_output=True, text=True, timeout=30).stdout.split()
        if not found:
            fail("no window")
            return
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], timeout=30)
        if not await_state(lambda: "kvdemo: mode 0x13" in log()):
            fail("the show never reached graphics")
            return
        def jump(key, name):
            """The landing of `key` (the next one logged), checked against the scene `name`."""
            count = len(landings())
            before = len(log())
            subprocess.run(["xdotool", "key", key], check=True, timeout=30)
            if not await_state(lambda: len(landings()) > count):
                fail(f"{key} never landed ({log()[-3:]})")
                return None
            landed = landings()[count][1]
            at = float(landed.group(1))
            scenes = {n: float(ms) for ms, n in (s.split(":") for s in landed.group(2).split())}
            print(f"{key} landed at {at:.3f} ms; scenes at {scenes}")
            if name not in scenes or not scenes[name] - 0.001 <= at < scenes[name] + 15:
                fail(f"{key} landed at {at} ms, not at the start of {name} ({scenes})")
            return before, scenes

        if not jump("ctrl+Right", "Wipe"):
            return
        landed = jump("ctrl+Right", "Slides")
        if not landed:
            return
        opened = await_state(lambda: [l for l in log()[landed[0]:] if l.startswith("kvdemo: open ")])
        if not opened or opened[0] != "kvdemo: open tandor1.kvg":
            fail(f"after Ctrl+Right the next file opened is {opened[:1]}, not the first slide's picture")
        if list(landed[1])[:3] != ["Title", "Wipe", "Slides"]:
            fail(f"the scenes reached are {list(landed[1])}")
        if not jump("ctrl+Home", "Title"):
            return
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True, timeout=30)
        try:
            code = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            code = None
        if code != 0:
            fail(f"Ctrl+Q after the jumps gave status {code}: " + "\n".join(log()[-25:]))
        keys = [line for line in log() if line.startswith("kvdemo: key ")]
        if keys != ["kvdemo: key 0 0x3b"]:
            fail(f"the PC got {keys}, expected only the scripted F1")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    outer = rerun_under_xvfb()
    if outer is not None:
        return outer
    with tempfile.TemporaryDirectory() as work:
        scene_keys(work)
    print("FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

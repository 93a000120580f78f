#!/usr/bin/python3
"""kvdemo on a desktop, each case on an X server of its own: the server
killed under the window (status 1, one line, no crash), a flood of the
window's keys queued behind a SIGTERM or a close (the program still ends,
and says how long it took), a flood of F12 (at most one PNG a frame shown,
each whole), the window's keys by their label on the us, fr
and de layouts, its class and icon, and the settings file through
--print-config.

Every wait is for a state, with a deadline that only guards against a hang.
Usage: window_desktop_test.py DEMO_DIR [WORK_DIR]"""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from waits import await_state  # noqa: E402

demo_dir = os.path.abspath(sys.argv[1])
work = os.path.realpath(sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp())
os.makedirs(work, exist_ok=True)
kvdemo = os.path.join(demo_dir, "kvdemo")
here = os.path.dirname(os.path.abspath(__file__))
failures = []
TITLE = "Kestrovan - Wubbular Demo"
LOST = "kvdemo: the connection to the display was lost"


def fail(what):
    print("FAIL:", what)
    failures.append(what)


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class XServer:
    """An Xvfb of its own, so that a case may kill it."""

    def __init__(self, size="1920x1080"):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"],
                                     pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        if not await_state(lambda: self.run(["xdotool", "getdisplaygeometry"]).returncode == 0):
            fail(f"Xvfb on {self.display} never answered")

    def run(self, args, **kw):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(args, env=env, capture_output=True, text=True, timeout=30, **kw)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Demo:
    """kvdemo in the background on `x`, its stderr in a file."""

    def __init__(self, x, name, args, **env_changes):
        self.err_path = os.path.join(work, name + ".err")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "KVDEMO_"))}
        env.update(DISPLAY=x.display, XDG_CONFIG_HOME=os.path.join(work, "no-config"), SDL_AUDIODRIVER="dummy")
        env.update(env_changes)
        self.proc = subprocess.Popen([kvdemo] + args, env=env, cwd=work, preexec_fn=no_core,
                                     stdout=subprocess.DEVNULL, stderr=open(self.err_path, "w"))

    def log(self):
        with open(self.err_path, errors="replace") as f:
            return f.read().splitlines()

    def wait(self, limit_s):
        try:
            return self.proc.wait(timeout=limit_s)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def window_of(x, title=f"^{TITLE}"):
    def find():
        ids = x.run(["xdotool", "search", "--onlyvisible", "--name", title]).stdout.split()
        return ids[0] if ids else None
    return await_state(find)


def title_of(x, win):
    return x.run(["xdotool", "getwindowname", win]).stdout.strip()


def display_lost():
    # Killed at the boot line, in the menu and in graphics, in both views.
    for n, (view, at) in enumerate([("sharp", None), ("crt", None), ("sharp", "mode 0x13"), ("crt", "mode 0x13"),
                                    ("sharp", "player start")]):
        x = XServer()
        what = f"display lost {n} ({view}, {at or 'first window'})"
        demo = Demo(x, f"lost-{n}", ["--view", view, "--keys", "2500:F1"], KVDEMO_TEST_LOG="1",
                    LIBGL_ALWAYS_SOFTWARE="1")
        if not window_of(x) or (at and not await_state(lambda: any(at in line for line in demo.log()))):
            fail(f"{what}: the window never got there")
        x.close()
        code = demo.wait(30)
        ours = [line for line in demo.log() if not line.startswith("kvdemo: key ") and
                not line.startswith("kvdemo: mode ") and not line.startswith("kvdemo: player ")]
        if code != 1 or ours[-1:] != [LOST] or ours.count(LOST) != 1 or any("XIO" in line for line in ours):
            fail(f"{what}: status {code}, stderr {ours[-4:]}; expected 1 and one line {LOST!r}")


def pictures_in(folder):
    return sorted(os.listdir(folder))


def key_flood(ending):
    """The window's keys queued while kvdemo is stopped, then `ending` (a
    SIGTERM or a close) behind them; the time from it to the end."""
    x = XServer()
    pictures = os.path.join(work, f"flood-{ending}-pictures")
    shutil.rmtree(pictures, ignore_errors=True)
    os.makedirs(pictures)
    demo = Demo(x, f"flood-{ending}", ["--window-size", "720x540", "--keys", "2500:F1"], XDG_PICTURES_DIR=pictures)
    win = window_of(x)
    if not win:
        fail(f"flood {ending}: no window")
        demo.wait(0)
        x.close()
        return
    x.run(["xdotool", "windowfocus", "--sync", win])
    mixed = ["F11", "alt+Return", "F12", "Pause", "ctrl+m", "ctrl+plus", "ctrl+minus"]
    keys = [mixed[i % len(mixed)] for i in range(5000)]
    demo.proc.send_signal(signal.SIGSTOP)
    flood = x.run(["xdotool", "key", "--delay", "0"] + keys)
    if flood.returncode != 0:
        fail(f"flood then {ending}: xdotool: {flood.stderr.strip()[:200]}")
    if ending == "close":
        sent = x.run([sys.executable, os.path.join(here, "window_close.py"), win])
        if sent.returncode != 0:
            fail(f"flood then close: window_close.py: {sent.stderr.strip()}")
    demo.proc.send_signal(signal.SIGCONT)
    started = time.monotonic()
    if ending == "SIGTERM":
        demo.proc.send_signal(signal.SIGTERM)
    code = demo.wait(60)
    took_ms = (time.monotonic() - started) * 1000
    x.close()
    expected = 128 + signal.SIGTERM if ending == "SIGTERM" else 0
    written = pictures_in(pictures)
    print(f"flood then {ending}: ended {took_ms:.0f} ms after it, status {code}, {len(written)} screenshots")
    if code != expected:
        fail(f"flood then {ending}: status {code}, expected {expected} within 60 s")
    if any(name.startswith(".") or not name.endswith(".png") for name in written):
        fail(f"flood then {ending}: left {written}")


def png_problem(path):
    """What is wrong with the PNG at `path`, None when it is whole: every
    chunk's CRC right, the picture's rows all there, and the end chunk."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "no PNG signature"
    at, header, pixels = 8, None, b""
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or data[at + 8 + length:at + 12 + length] != struct.pack(">I", zlib.crc32(kind + body)):
            return f"chunk {kind!r} cut short or with a bad CRC"
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            pixels += body
        elif kind == b"IEND":
            if header is None:
                return "no header"
            width, height, depth, colour = header
            channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour, 0)
            if (width, height) not in [(320, 200), (720, 400)]:
                return f"{width}x{height}"
            try:
                rows = zlib.decompress(pixels)
            except zlib.error as e:
                return f"pixels: {e}"
            expected = height * (1 + (width * channels * depth + 7) // 8)
            return None if len(rows) == expected else f"{len(rows)} bytes of pixels, expected {expected}"
    return "no end chunk"


def screenshot_flood():
    """F12 pressed many times at once: at most one PNG from each frame put on
    screen, each one whole, also while the program still runs."""
    presses = 300
    x = XServer()
    pictures = os.path.join(work, "shots-pictures")
    shutil.rmtree(pictures, ignore_errors=True)
    os.makedirs(pictures)
    demo = Demo(x, "shots", ["--window-size", "720x540", "--keys", "2500:F1"], KVDEMO_TEST_LOG="1",
                XDG_PICTURES_DIR=pictures)
    win = window_of(x)
    if not win or not await_state(lambda: any("first frame on screen" in line for line in demo.log())):
        fail("F12 flood: no window")
        demo.wait(0)
        x.close()
        return
    x.run(["xdotool", "windowfocus", "--sync", win])
    # Stopped, so that the presses wait for the window all at once; the
    # pause behind them tells when the window has handled them all. SDL takes
    # a press in the same millisecond as the release before it for the key's
    # own repeat, so the presses are a few milliseconds apart.
    demo.proc.send_signal(signal.SIGSTOP)
    flood = x.run(["xdotool", "key", "--delay", "6"] + ["F12"] * presses + ["Pause"])
    demo.proc.send_signal(signal.SIGCONT)
    if flood.returncode != 0:
        fail(f"F12 flood: xdotool: {flood.stderr.strip()[:200]}")
    if not await_state(lambda: title_of(x, win) == f"{TITLE} - paused", limit_s=60):
        fail(f"F12 flood: the Pause behind the presses never came ({title_of(x, win)!r})")
    broken = {}

    def taken_and_saved():
        for name in pictures_in(pictures):
            if name.endswith(".png") and not name.startswith("."):
                problem = png_problem(os.path.join(pictures, name))
                if problem:
                    broken[name] = problem
        lines = demo.log()
        taken = [line for line in lines if line.startswith("kvdemo: screenshot of present ")]
        saved = [line for line in lines if line.startswith("kvdemo: screenshot saved to ")]
        return taken and len(saved) == len(taken)

    if not await_state(taken_and_saved):
        fail(f"F12 flood: no screenshot written ({demo.log()[-3:]})")
    x.run(["xdotool", "key", "--window", win, "ctrl+q"])
    code = demo.wait(30)
    x.close()
    lines = demo.log()
    presents = [line.rsplit(" ", 1)[1] for line in lines if line.startswith("kvdemo: screenshot of present ")]
    saved = [line for line in lines if line.startswith("kvdemo: screenshot saved to ")]
    written = pictures_in(pictures)
    for name in written:
        problem = png_problem(os.path.join(pictures, name)) if name.endswith(".png") else None
        if problem:
            broken[name] = problem
    print(f"F12 flood: {presses} presses, {len(written)} PNGs from {len(set(presents))} presents")
    if code != 0:
        fail(f"F12 flood: status {code} after Ctrl+Q")
    if len(set(presents)) != len(presents) or not 1 <= len(presents) < presses // 4:
        fail(f"F12 flood: screenshots at presents {presents[:20]}...; expected a few, each of its own present")
    if len(written) != len(presents) or len(saved) != len(presents) or any(not n.endswith(".png") or n.startswith(".")
                                                                            for n in written):
        fail(f"F12 flood: {len(presents)} taken, {len(saved)} told, files {written}")
    if broken:
        fail(f"F12 flood: PNGs not whole: {broken}")


def layouts():
    # The key marked with the letter on each layout, and where the PC's key
    # (always by position, US) lands: Ctrl+A is 1/0x1e where A sits as on a
    # US keyboard and Ctrl+Q's 17/0x10 where AZERTY has its A.
    for layout, ctrl_a in [("us", "kvdemo: key 1 0x1e"), ("fr", "kvdemo: key 17 0x10"), ("de", "kvdemo: key 1 0x1e")]:
        # The layout is changed under the running window, as a user switches
        # layouts: SDL learns the keys' positions from the layout it starts on.
        x = XServer("1280x1024")
        x.run(["setxkbmap", "us"])
        sound = os.path.join(work, f"layout-{layout}.raw")
        demo = Demo(x, f"layout-{layout}", [], KVDEMO_TEST_LOG="1", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound)
        win = window_of(x)
        # Mute and volume act once the sound device is open, after the first frame.
        if not win or not await_state(lambda: os.path.exists(sound) and
                                      any("first frame on screen" in line for line in demo.log())):
            fail(f"{layout}: no window or no sound")
            demo.wait(0)
            x.close()
            continue
        x.run(["xdotool", "windowfocus", "--sync", win])
        done = x.run(["setxkbmap", layout])
        if done.returncode != 0:
            fail(f"{layout}: setxkbmap: {done.stderr.strip()}")
        # AZERTY's minus is on the 6, which SDL 2 gives the keycode of the digit.
        for keys, title in [("ctrl+m", f"{TITLE} - muted"), ("ctrl+m", TITLE), ("ctrl+minus", f"{TITLE} - volume 90%"),
                            ("ctrl+plus", TITLE), ("ctrl+KP_Subtract", f"{TITLE} - volume 90%")]:
            x.run(["xdotool", "key", keys])
            if not await_state(lambda: title_of(x, win) == title, limit_s=10):
                fail(f"{layout}: {keys} left the title {title_of(x, win)!r}, expected {title!r}")
        x.run(["xdotool", "key", "ctrl+a"])
        if not await_state(lambda: ctrl_a in demo.log(), limit_s=10):
            fail(f"{layout}: ctrl+a gave the PC {[l for l in demo.log() if l.startswith('kvdemo: key ')]}, "
                 f"expected {ctrl_a!r}")
        if demo.proc.poll() is not None:
            fail(f"{layout}: ctrl+a ended the program")
        x.run(["xdotool", "key", "ctrl+q"])
        code = demo.wait(20)
        keys_seen = [line for line in demo.log() if line.startswith("kvdemo: key ")]
        if code != 0 or keys_seen != [ctrl_a]:
            fail(f"{layout}: ctrl+q gave status {code}, the PC got {keys_seen}; expected 0 and only {ctrl_a!r}")
        x.close()


def class_and_icon():
    x = XServer()
    demo = Demo(x, "desktop", [])
    win = window_of(x)
    props = x.run(["xprop", "-id", win, "WM_CLASS", "_NET_WM_ICON"]).stdout if win else ""
    size = x.run(["xdotool", "getwindowgeometry", win]).stdout if win else ""
    x.run(["xdotool", "key", "--window", win, "ctrl+q"]) if win else None
    demo.wait(20)
    x.close()
    if 'WM_CLASS(STRING) = "org.kestrovan.Wubbular", "org.kestrovan.Wubbular"' not in props:
        fail(f"class: {props.splitlines()[:1]}")
    if "Icon (32 x 32)" not in props:
        fail("icon: no 32x32 _NET_WM_ICON")
    if "Geometry: 1224x918" not in size:
        fail(f"first window on 1920x1080: {size.strip()!r}, expected 1224x918")


def settings_file():
    home = os.path.join(work, "config-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.join(home, "kvdemo"))
    conf = os.path.join(home, "kvdemo", "kvdemo.conf")
    with open(conf, "w") as f:
        f.write("# mine\nview = crt\nvolume = 40\nfullscreen = maybe\nwindow-size = 800x600\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "KVDEMO_", "DISPLAY"))}
    env["XDG_CONFIG_HOME"] = home
    p = subprocess.run([kvdemo, "--print-config", "--volume", "70"], env=env, capture_output=True, text=True,
                       timeout=30)
    expected = [f"# kvdemo's settings in force; the config file is {conf}",
                f"view = crt              # {conf}:2",
                "scale = sharp           # default",
                "volume = 70             # command line",
                "mute = no               # default",
                "fullscreen = no         # default",
                f"window-size = 800x600   # {conf}:5"]
    warning = f"kvdemo: {conf}:4: fullscreen: 'maybe' is not yes or no; the line is ignored"
    if p.returncode != 0 or p.stdout.splitlines() != expected or p.stderr.splitlines() != [warning]:
        fail(f"--print-config: status {p.returncode}, stdout {p.stdout.splitlines()}, stderr {p.stderr.splitlines()}")


def main():
    settings_file()
    screenshot_flood()
    class_and_icon()
    layouts()
    display_lost()
    key_flood("SIGTERM")
    key_flood("close")
    print("FAILED" if failures else "ok")
    sys.exit(1 if failures else 0)


main()

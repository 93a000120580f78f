#!/usr/bin/python3
"""kvdemo as a user starts it: its command line (status and message, no
window for a bad one), the data folder and its missing files, the sound
library's own lines kept back without a sound device, SIGTERM while the demo
is stuck opening a named pipe; then under Xvfb the window's own keys (Pause
stops frames and sound and resumes them, F12 writes the frame shown, Ctrl+Q
ends at once, none of them reaches the PC's key buffer), the first frame on
screen while the sound device is still opening (the show's clock waiting for
it) and a flood of fullscreen toggles that must not outlive the show.

Every wait is for a state, with a deadline that only guards against a hang.
Usage: window_host_test.py DEMO_DIR [WORK_DIR]"""
import array
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from waits import await_state

demo_dir = os.path.abspath(sys.argv[1])
work = os.path.realpath(sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp())
os.makedirs(work, exist_ok=True)
kvdemo = os.path.join(demo_dir, "kvdemo")
failures = []
TITLE = "Kestrovan - Wubbular Demo"


def fail(what):
    print("FAIL:", what)
    failures.append(what)


def clean_env(**changes):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "KVDEMO_"))}
    env.update({k: v for k, v in changes.items() if v is not None})
    for k, v in changes.items():
        if v is None:
            env.pop(k, None)
    return env


class Demo:
    """kvdemo in the background, its stderr in a file."""

    def __init__(self, name, args, env, cwd=None):
        self.err_path = os.path.join(work, name + ".err")
        self.out_path = os.path.join(work, name + ".out")
        self.proc = subprocess.Popen([kvdemo] + args, env=env, cwd=cwd or work,
                                     stdout=open(self.out_path, "w"), stderr=open(self.err_path, "w"))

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


def run(args, env, limit_s=60):
    p = subprocess.run([kvdemo] + args, env=env, cwd=work, capture_output=True, text=True, timeout=limit_s)
    return p.returncode, p.stdout, p.stderr.splitlines()


def command_lines():
    # Without a display: a command line that got as far as the window would
    # end with "no display available" and status 1.
    env = clean_env(DISPLAY=None, WAYLAND_DISPLAY=None)
    version = open(os.path.join(os.path.dirname(demo_dir), "generated", "kvdemo_version.h")).read()
    version = version.split('KVDEMO_VERSION "')[1].split('"')[0]
    cases = [
        (["--version"], 0, f"kvdemo {version}\n", None),
        (["--help"], 0, "Usage: kvdemo [OPTION]...", None),
        (["--frobnicate"], 64, "", "kvdemo: unknown option '--frobnicate' (see kvdemo --help)"),
        (["--volume", "101"], 64, "", "kvdemo: --volume: '101' is not a whole number in 0..100 (see kvdemo --help)"),
        (["--scale", "big"], 64, "", "kvdemo: --scale: 'big' is not sharp, nearest or smooth (see kvdemo --help)"),
        (["--keys", "1000:Nope"], 64, "", "kvdemo: --keys: "),
        (["extra"], 64, "", "kvdemo: unexpected argument 'extra' (see kvdemo --help)"),
        (["--data", os.path.join(work, "no-such-folder")], 66, "",
         f"kvdemo: data folder {os.path.join(work, 'no-such-folder')}: No such file or directory"),
        (["--data", kvdemo], 66, "", f"kvdemo: data folder {kvdemo}: not a folder"),
        ([], 1, "", "kvdemo: no display available ("),
    ]
    for args, status, out, err in cases:
        code, stdout, stderr = run(args, env)
        what = f"kvdemo {' '.join(args)}"
        if code != status:
            fail(f"{what}: status {code}, expected {status}")
        if not stdout.startswith(out) or (out.endswith("\n") and stdout != out):
            fail(f"{what}: stdout {stdout[:80]!r}")
        if err is None and stderr:
            fail(f"{what}: stderr {stderr}")
        if err is not None and (len(stderr) != 1 or not stderr[0].startswith(err)):
            fail(f"{what}: stderr {stderr}, expected one line {err!r}")
    # The test hook's time is read as strictly as the command line's.
    code, _, stderr = run([], clean_env(DISPLAY=None, WAYLAND_DISPLAY=None, KVDEMO_TEST_CLOSE_MS="nan"))
    if code != 64 or stderr != ["kvdemo: KVDEMO_TEST_CLOSE_MS: 'nan' is not a number in 0..86400000"]:
        fail(f"KVDEMO_TEST_CLOSE_MS=nan: status {code}, stderr {stderr}")
    help_text = run(["--help"], env)[1]
    wide = [line for line in help_text.splitlines() if len(line) > 80]
    if wide or "128+N" not in help_text:
        fail(f"kvdemo --help: lines over 80 columns {wide}, or no 128+N status")


def copy_of_data(name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for f in os.listdir(demo_dir):
        if not f.startswith("kvdemo"):
            shutil.copy(os.path.join(demo_dir, f), folder)
    return folder


def data_files():
    folder = copy_of_data("without-overlay")
    os.remove(os.path.join(folder, "goldplay.ovl"))
    env = clean_env(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    code, out, err = run(["--data", folder, "--keys", "2500:F1"], env)
    if code != 2 or out != "Runtime error 002 at LoadPlayer reading goldplay.ovl.\n":
        fail(f"missing overlay: status {code}, stdout {out!r}")
    if err != [f"kvdemo: data file goldplay.ovl in {folder} is missing"]:
        fail(f"missing overlay: stderr {err}")


def sound_library_lines():
    if os.path.exists("/dev/snd"):
        print("note: this machine has sound devices; the no-device case is not tried")
        return
    # SDL's own choice of driver (ALSA first) without any sound card.
    env = clean_env(SDL_VIDEODRIVER="dummy")
    code, out, err = run(["--keys", "1000:Esc"], env)
    if code != 0 or len(err) != 1 or "the show runs silent" not in err[0]:
        fail(f"no sound device: status {code}, stderr {err[:10]}")


def blocked_thread_syscall(pid):
    """Whether a thread of pid waits in openat (x86-64 257, arm64 56)."""
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                if f.read().split()[0] in ("257", "56"):
                    return True
    except OSError:
        pass
    return False


def sigterm_while_stuck():
    folder = copy_of_data("fifo-title")
    os.remove(os.path.join(folder, "wubbular.kvg"))
    os.mkfifo(os.path.join(folder, "wubbular.kvg"))
    env = clean_env(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", KVDEMO_TEST_LOG="1")
    demo = Demo("sigterm", ["--data", folder, "--keys", "2500:F1"], env)
    # Stuck in the pipe's open, or (where the PC refuses pipes) past it.
    state = await_state(lambda: blocked_thread_syscall(demo.proc.pid) or
                        any("wubbular.kvg" in line for line in demo.log()))
    if not state:
        fail("sigterm: the demo never reached the title picture")
    sent = time.monotonic()
    demo.proc.send_signal(signal.SIGTERM)
    code = demo.wait(10)
    took_ms = (time.monotonic() - sent) * 1000
    print(f"sigterm: ended {took_ms:.0f} ms after the signal, status {code}")
    if code != 128 + signal.SIGTERM:
        fail(f"sigterm: status {code}, expected {128 + signal.SIGTERM} within 10 s")


# ---- under Xvfb -------------------------------------------------------------------

def window_id(name):
    from xwin import XError, find_window
    try:
        return find_window(["--name", name], 60)
    except XError as e:
        print(f"window {name!r}: {e}")
        return None


def screenshot(win, path):
    subprocess.run(["import", "-window", win, path], check=True, timeout=60)
    from PIL import Image
    return Image.open(path).convert("RGB")


def key(*keys):
    subprocess.run(["xdotool", "key"] + list(keys), check=True, timeout=30)


def logged_keys(demo):
    return [line for line in demo.log() if line.startswith("kvdemo: key ")]


def window_keys():
    from PIL import Image
    pictures = os.path.join(work, "pictures")
    shutil.rmtree(pictures, ignore_errors=True)
    os.makedirs(pictures)
    sound = os.path.join(work, "keys-sound.raw")
    env = clean_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound, KVDEMO_TEST_LOG="1",
                    XDG_PICTURES_DIR=pictures)
    demo = Demo("keys", ["--scale", "nearest", "--window-size", "960x720", "--keys", "2500:F1"], env)
    win = window_id(f"^{TITLE}$")
    if not win:
        fail("keys: no window")
        demo.wait(0)
        return
    subprocess.run(["xdotool", "windowfocus", "--sync", win], timeout=30)
    # The title picture unfolds band by band: the frames keep changing.
    if not await_state(lambda: "kvdemo: mode 0x13" in demo.log()):
        fail("keys: the show never reached graphics")
    first = screenshot(win, os.path.join(work, "moving-1.png"))
    if not await_state(lambda: screenshot(win, os.path.join(work, "moving-2.png")).tobytes() != first.tobytes()):
        fail("keys: the frames do not change before the pause")
    key("Pause")
    if not window_id(f"^{TITLE} - paused$"):
        fail("keys: the title never said paused")
    paused_at = time.monotonic()
    held = screenshot(win, os.path.join(work, "paused.png"))
    # A paused PC shows the same frame however long one looks (about 1.5 s here).
    shots = 0
    while time.monotonic() - paused_at < 1.5:
        shots += 1
        if screenshot(win, os.path.join(work, "paused-again.png")).tobytes() != held.tobytes():
            fail("keys: the frame changed while paused")
            break
    key("F12", "ctrl+m", "ctrl+m", "ctrl+equal", "ctrl+minus", "ctrl+KP_Add")
    saved = await_state(lambda: [l for l in demo.log() if l.startswith("kvdemo: screenshot saved to ")])
    if not saved:
        fail(f"keys: F12 wrote nothing ({demo.log()[-3:]})")
    else:
        path = saved[0].split("saved to ", 1)[1]
        if os.path.dirname(path) != pictures:
            fail(f"keys: screenshot in {path}, not in XDG_PICTURES_DIR")
        png = Image.open(path).convert("RGB")
        if png.size != (320, 200):
            fail(f"keys: screenshot is {png.size}, not the frame's 320x200")
        else:
            # Nearest scaling to 960x720: each frame pixel's centre on screen is that pixel.
            w, h = held.size
            src, shown = png.load(), held.load()
            wrong = sum(1 for y in range(200) for x in range(320)
                        if src[x, y] != shown[int((x + 0.5) * w / 320), int((y + 0.5) * h / 200)])
            if wrong:
                fail(f"keys: the screenshot differs from the frame shown in {wrong} of 64000 pixels")
    resumed_at = time.monotonic()
    key("Pause")
    if not window_id(f"^{TITLE}$"):
        fail("keys: the title never lost paused")
    if not await_state(lambda: screenshot(win, os.path.join(work, "resumed.png")).tobytes() != held.tobytes()):
        fail("keys: the frames never moved on after the pause")
    key("ctrl+q")
    code = demo.wait(10)
    if code != 0:
        fail(f"keys: Ctrl+Q gave status {code}, expected 0 at once")
    log = demo.log()
    if any(l == "kvdemo: mode 0x03" for l in log):
        fail("keys: the show's shutdown ran after Ctrl+Q")
    if logged_keys(demo) != ["kvdemo: key 0 0x3b"]:
        fail(f"keys: the PC got {logged_keys(demo)}, expected only the scripted F1")
    # The sound: a stretch of silence as long as the pause, inside the music.
    samples = array.array("f")
    with open(sound, "rb") as f:
        samples.frombytes(f.read()[: os.path.getsize(sound) // 4 * 4])
    frames = [abs(samples[i]) + abs(samples[i + 1]) for i in range(0, len(samples) - 1, 2)]
    first_sound = next((i for i, v in enumerate(frames) if v > 0), None)
    longest = run_len = 0
    for v in frames[first_sound or 0:]:
        run_len = run_len + 1 if v == 0 else 0
        longest = max(longest, run_len)
    pause_s = resumed_at - paused_at
    print(f"keys: paused {pause_s:.2f} s; longest silence in the music {longest / 48000:.2f} s; "
          f"{shots} shots while paused")
    if first_sound is None or longest / 48000 < 0.8 * pause_s:
        fail(f"keys: the sound did not stop for the pause ({longest / 48000:.2f} s of {pause_s:.2f} s)")


def sound_after_first_frame():
    # The disk driver's output is a pipe nobody reads yet: opening the sound
    # device blocks. The boot line is on screen all the same, and the show's
    # clock stands until the device is open (the key at 300 ms waits for it).
    fifo = os.path.join(work, "late-sound.fifo")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    env = clean_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=fifo, KVDEMO_TEST_LOG="1", KVDEMO_TEST_CLOSE_MS="2200")
    demo = Demo("late-sound", ["--window-size", "720x540", "--keys", "300:Esc"], env)
    win = window_id(f"^{TITLE}$")

    def boot_line_while_blocked():
        if not blocked_thread_syscall(demo.proc.pid):
            return False
        shot = screenshot(win, os.path.join(work, "late-sound.png"))
        w, h = shot.size
        top = shot.crop((0, 0, w, h * 12 // 100)).convert("L")
        return sum(top.getdata()) / (top.size[0] * top.size[1]) > 2.5

    if not win or not await_state(boot_line_while_blocked):
        fail("late sound: no boot line on screen while the sound device was opening")
    looked_at = time.monotonic()
    while time.monotonic() - looked_at < 1.0:
        if logged_keys(demo):
            fail("late sound: the show's clock ran while the sound device was opening")
            break
        time.sleep(0.05)
    heard = []
    reader = threading.Thread(target=lambda: heard.append(len(open(fifo, "rb").read())), daemon=True)
    reader.start()
    code = demo.wait(60)
    reader.join(30)
    if code != 0 or logged_keys(demo) != ["kvdemo: key 27 0x01"]:
        fail(f"late sound: status {code}, keys {logged_keys(demo)}; expected 0 and the scripted Esc")
    if not heard or heard[0] == 0:
        fail("late sound: the device got nothing once it was open")


def fullscreen_flood():
    env = clean_env(SDL_AUDIODRIVER="dummy", KVDEMO_TEST_LOG="1")
    demo = Demo("flood", ["--keys", "5000:Esc"], env)
    win = window_id(f"^{TITLE}$")
    if not win:
        fail("flood: no window")
        demo.wait(0)
        return
    started = time.monotonic()
    subprocess.run(["xdotool", "windowfocus", "--sync", win], timeout=30)
    # Far more toggles than the window can carry out, until the program ends.
    flood = subprocess.Popen(["xdotool", "key", "--delay", "5", "--repeat", "4000", "alt+Return", "F11"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    code = demo.wait(60)
    ended = time.monotonic() - started
    flood.kill()
    flood.wait()
    print(f"flood: ended {ended:.1f} s after the window appeared (Esc at 5 s of virtual time)")
    if code != 0:
        fail(f"flood: status {code}, expected 0 from the menu's Esc within 60 s")
    if logged_keys(demo) != ["kvdemo: key 27 0x01"]:
        fail(f"flood: the PC got {logged_keys(demo)[:4]}, expected only the scripted Esc")


def main():
    if os.environ.get("KV_INSIDE_XVFB") != "1":
        command_lines()
        data_files()
        sound_library_lines()
        sigterm_while_stuck()
        env = dict(os.environ, KV_INSIDE_XVFB="1")
        inner = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "/usr/bin/python3",
                                os.path.abspath(__file__), demo_dir, work], env=env)
        if inner.returncode != 0:
            failures.append("under Xvfb")
    else:
        window_keys()
        sound_after_first_frame()
        fullscreen_flood()
    print("FAILED" if failures else "ok")
    sys.exit(1 if failures else 0)


main()

#!/usr/bin/python3
"""Run-time faults of the windowed demo (kvdemo) on SDL's dummy video driver:
the window closed at each stage of the show ends the program with exit 0
before anything else of the show runs; the whole show runs to its end; with
no sound device the show runs silent after one line on stderr and ends with
0; with no display the program says so in one line and ends with 1; a pipe,
a device or a socket in place of a data file is refused at once. No case
may crash, hang or leave a process behind.

The window runs in wall-clock time, so the cases run all at once; the longest
is the whole show (about 81 s).

Usage: window_faults_test.py DEMO_DIR
"""
import concurrent.futures
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

demo_dir = os.path.abspath(sys.argv[1])
SHOW_END_MS = 81000  # F1 at 2500 ms: the show's exit comes near 80.4 s
MARGIN_S = 120       # hang guard beyond the case's own length, for slow or sanitizer builds

# Where the window is closed (virtual ms, F1 at 2500), what the test log must
# hold by then, and what it must not. ("volume below", N) asks for a volume
# line under N: the audio thread's renders show the fade has begun.
CLOSE_STAGES = [
    ("the menu", 1500, [], ["kvdemo: key 0 0x3b"]),
    ("the flash", 3200, ["kvdemo: key 0 0x3b"], ["kvdemo: player init"]),
    ("the music lead-in", 6000, ["kvdemo: player start"], ["kvdemo: mode 0x13"]),
    ("the title reveal", 10000, ["kvdemo: mode 0x13"], []),
    ("the slideshow", 25000, ["kvdemo: mode 0x13"], []),
    ("the plasma", 47000, ["kvdemo: mode 0x13"], []),
    ("the cross-lines", 60000, ["kvdemo: mode 0x13"], []),
    ("the sine curtain", 69000, ["kvdemo: mode 0x13"], []),
    ("the credits", 75000, ["kvdemo: mode 0x13"], ["kvdemo: player volume 63"]),
    ("the screen fade", 78700, ["kvdemo: mode 0x13"], ["kvdemo: player volume 63"]),
    ("the music fade", 79800, [("volume below", 64)], ["kvdemo: player stop"]),
]


def base_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "KVDEMO_"))}
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", KVDEMO_TEST_KEYS="2500:F1")
    return env


def run(env, length_ms, cwd=demo_dir):
    proc = subprocess.Popen(["./kvdemo"], cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=length_ms / 1000 + MARGIN_S)
        hung = False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        hung = True
    try:
        os.killpg(proc.pid, 0)
        os.killpg(proc.pid, signal.SIGKILL)
        stray = True
    except ProcessLookupError:
        stray = False
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), hung, stray


def basic_problems(result, status):
    code, out, err, hung, stray = result
    if hung:
        return ["did not end (killed)"]
    if code < 0:
        return [f"killed by signal {-code}; stderr: {err.strip()[-400:]}"]
    problems = []
    if stray:
        problems.append("left a process behind")
    if code != status:
        problems.append(f"exit status {code}, expected {status}; stderr: {err.strip()[-400:]}")
    if out:
        problems.append(f"stdout {out[:200]!r}")
    return problems


def close_case(stage, close_ms, present, absent):
    env = base_env()
    env.update(KVDEMO_TEST_CLOSE_MS=str(close_ms), KVDEMO_TEST_LOG="1")
    result = run(env, close_ms)
    problems = basic_problems(result, 0)
    log = result[2].splitlines()
    volumes = [int(l.split()[-1]) for l in log if l.startswith("kvdemo: player volume ")]
    for line in present:
        if isinstance(line, tuple):
            reached = any(v < line[1] for v in volumes)
        else:
            reached = any(l.startswith(line) for l in log)
        if not reached:
            problems.append(f"the log lacks {line!r} (stage not reached)")
    # Closing ends the program at once: nothing of the show runs after it,
    # Shutdown included (it would set text mode 3).
    for line in absent + ["kvdemo: mode 0x03"]:
        if any(l.startswith(line) for l in log):
            problems.append(f"the log has {line!r}")
    return [f"closed during {stage} ({close_ms} ms): {p}" for p in problems]


def whole_show_case():
    env = base_env()
    env.update(KVDEMO_TEST_LOG="1")
    result = run(env, SHOW_END_MS)
    problems = basic_problems(result, 0)
    log = result[2].splitlines()
    wanted = ["kvdemo: player start", "kvdemo: mode 0x13", "kvdemo: player stop", "kvdemo: mode 0x03"]
    have = [w for w in wanted if w in log]
    if have != wanted:
        problems.append(f"the log holds {have} of {wanted}")
    # The volume lines come as the audio thread renders: every value written
    # is heard, the fade's last steps included, each once and in order.
    volumes = [int(l.split()[-1]) for l in log if l.startswith("kvdemo: player volume ")]
    if volumes != list(range(64, -1, -1)):
        missing = sorted(set(range(65)) - set(volumes))
        problems.append(f"the rendered volumes are not 64 down to 0: missing {missing}, last {volumes[-5:]}")
    return [f"whole show: {p}" for p in problems]


NOT_FILES = {"a named pipe": os.mkfifo, "a character device": lambda p: os.symlink("/dev/zero", p),
             "a socket": lambda p: socket.socket(socket.AF_UNIX).bind(p)}
# A data file of each kind, the window's close time and what the run gives:
# refused at the open (DOS 5), never waited on.
NOT_FILE_CASES = [
    ("KVDEMO5.MOD", 6000, 0, "", ["kvdemo: player load KVDEMO5.MOD 5"], ["kvdemo: player start"]),
    ("wubbular.kvg", 9000, 0, "", ["kvdemo: mode 0x13"], []),
    ("goldplay.ovl", 6000, 5, "Runtime error 005 at LoadPlayer reading goldplay.ovl.\n", [], ["kvdemo: player init"]),
]


def not_a_file_case(kind, name, close_ms, status, stdout, present, absent):
    with tempfile.TemporaryDirectory() as work:
        for f in os.listdir(demo_dir):
            if f != name and os.path.isfile(os.path.join(demo_dir, f)):
                shutil.copy2(os.path.join(demo_dir, f), work)
        NOT_FILES[kind](os.path.join(work, name))
        env = base_env()
        env.update(KVDEMO_TEST_CLOSE_MS=str(close_ms), KVDEMO_TEST_LOG="1")
        result = run(env, close_ms, cwd=work)
    code, out, err, hung, stray = result
    problems = basic_problems((code, "", err, hung, stray), status)
    if out != stdout:
        problems.append(f"stdout {out!r}, expected {stdout!r}")
    log = err.splitlines()
    problems += [f"the log lacks {line!r}" for line in present if line not in log]
    problems += [f"the log has {line!r}" for line in absent if any(l.startswith(line) for l in log)]
    return [f"{kind} as {name}: {p}" for p in problems]


def one_line_case(label, env_changes, status, length_ms, wanted_text):
    env = base_env()
    for key, value in env_changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    result = run(env, length_ms)
    problems = basic_problems(result, status)
    lines = result[2].splitlines()
    if len(lines) != 1 or wanted_text not in lines[0]:
        problems.append(f"stderr {lines[:4]}, expected one line with {wanted_text!r}")
    return [f"{label}: {p}" for p in problems]


def main():
    no_display = {"SDL_VIDEODRIVER": None, "DISPLAY": None, "WAYLAND_DISPLAY": None}
    jobs = [(close_case, stage) for stage in CLOSE_STAGES]
    jobs += [
        (whole_show_case, ()),
        *[(not_a_file_case, (kind,) + case) for kind in NOT_FILES for case in NOT_FILE_CASES],
        # SDL's audio cannot start at all: the show runs silent to its end.
        (one_line_case, ("no sound driver", {"SDL_AUDIODRIVER": "no-such-driver"}, 0, SHOW_END_MS,
                         "the show runs silent")),
        # The driver starts but the device cannot open (its output file cannot be written).
        (one_line_case, ("no sound device", {"SDL_AUDIODRIVER": "disk",
                                             "SDL_DISKAUDIOFILE": "/nonexistent-dir/kvdemo.raw"},
                         0, SHOW_END_MS, "the show runs silent")),
        (one_line_case, ("no display at all", no_display, 1, 0, "no display available")),
        (one_line_case, ("an unknown video driver", {"SDL_VIDEODRIVER": "no-such-driver"}, 1, 0,
                         "no display available")),
    ]
    failures = []
    # Each case is a real-time show that mostly waits for the wall clock:
    # all of them at once, or the real time adds up case by case (the
    # volume checks read what the sound output rendered, whenever it ran).
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        for problems in pool.map(lambda job: job[0](*job[1]), jobs):
            failures += problems
    print(f"{len(jobs)} cases")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()

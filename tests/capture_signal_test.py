#!/usr/bin/env python3
"""How the runner ends when it is told to, and what it leaves: every signal
that ends a program by default, during a film (the outputs completed up to the
last frame, one line, 128+N), at start-up, twice, SIGPIPE from a reader that
left, SIGTERM while a write waits on a full pipe, SIGKILL (nothing at all on
disk), a closed standard output, and names as long as the folder allows. No
case leaves a hidden file. Signals go when the timeline or the process's own
state shows the moment, never after a fixed sleep.
Usage: capture_signal_test.py DEMO_DIR"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

DEMO_DIR = os.path.abspath(sys.argv[1])
RUNNER = os.path.join(DEMO_DIR, "kvdemo-capture")
TIMEOUT_S = 300
FRAME_S = 359200 / 25175000
FILM = ["--seed", "1", "--keys", "2500:F1", "--frames", "frames.csv", "--wav", "sound.wav", "--video-size",
        "320x240", "--video", "film.mp4"]
FILM_FILES = ["film.mp4", "frames.csv", "sound.wav"]


def start(args, work, **popen):
    popen.setdefault("stdout", subprocess.PIPE)
    return subprocess.Popen([RUNNER, "--data", DEMO_DIR] + args, cwd=work, stderr=subprocess.PIPE, **popen)


def wait_for_event(proc, event):
    """Reads the timeline on the runner's standard output up to `event`."""
    for line in proc.stdout:
        if line.decode().split(" ", 1)[1].strip() == event:
            return True
    return False


def wait_until(condition, what):
    deadline = time.monotonic() + TIMEOUT_S
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {TIMEOUT_S} s")
        time.sleep(0.005)


def finish(proc):
    try:
        out, err = proc.communicate(timeout=TIMEOUT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError(f"no end within {TIMEOUT_S} s")
    return proc.returncode, err.decode().strip().splitlines()


def film_problems(work):
    """What is wrong with a completed film run's outputs, cut short anywhere."""
    rows = open(os.path.join(work, "frames.csv")).read().splitlines()
    problems = []
    if rows[0] != "frame,ms,mode,visible,luma,crc32" or (len(rows) > 1 and int(rows[-1].split(",")[0]) != len(rows) - 2):
        problems.append(f"frames CSV ends with {rows[-1]!r} after {len(rows)} lines")
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", os.path.join(work, "film.mp4")],
                           capture_output=True, text=True, timeout=TIMEOUT_S)
    if probe.returncode != 0 or probe.stdout.strip() != str(len(rows) - 1):
        problems.append(f"film: ffprobe {probe.returncode} {probe.stderr.strip()!r}, {probe.stdout.strip()} frames "
                        f"for {len(rows) - 1} CSV rows")
    problems += wav_problems(os.path.join(work, "sound.wav"), (len(rows) - 1) * FRAME_S)
    return problems


def wav_problems(path, seconds=None):
    with wave.open(path) as w:
        length = w.getnframes() / w.getframerate()
        size = os.path.getsize(path)
        if size != 44 + w.getnframes() * 4 or (seconds is not None and abs(length - seconds) > 2 * FRAME_S):
            return [f"WAV of {length:.3f} s ({size} bytes), expected {seconds} s"]
    return []


# ---- the cases: each returns (status, stderr lines) and leaves its files in work


def signal_at(event, number):
    def case(work):
        proc = start(["--timeline", "-"] + FILM, work)
        if not wait_for_event(proc, event):
            raise AssertionError(f"the timeline never showed {event!r}")
        proc.send_signal(number)
        return finish(proc)
    return case


def caught(pid, number):
    """Whether the process has its handler for the signal in place."""
    try:
        status = open(f"/proc/{pid}/status").read()
    except FileNotFoundError:
        return True
    mask = int(re.search(r"SigCgt:\s*([0-9a-f]+)", status).group(1), 16)
    return bool(mask >> (number - 1) & 1)


def at_start_up(work):
    # As soon as the handler is there: before the outputs are open or the show has begun.
    proc = start(["--start"] + FILM, work, stdout=subprocess.DEVNULL)
    wait_until(lambda: caught(proc.pid, signal.SIGINT), "handler for SIGINT")
    proc.send_signal(signal.SIGINT)
    return finish(proc)


def twice(work):
    proc = start(["--timeline", "-"] + FILM, work)
    wait_for_event(proc, "player start")
    proc.send_signal(signal.SIGINT)
    proc.send_signal(signal.SIGINT)
    return finish(proc)


def reader_leaves(work):
    proc = start(["--start", "--timeline", "-", "--wav", "sound.wav"], work)
    proc.stdout.read(100)
    proc.stdout.close()
    proc.stdout = None
    return finish(proc)


def blocked_syscall(pid):
    """Whether the process waits in write(1, ...): a full pipe."""
    try:
        fields = open(f"/proc/{pid}/syscall").read().split()
    except (FileNotFoundError, PermissionError):
        return False
    return len(fields) > 1 and fields[0] == "1" and fields[1] == "0x1"


def full_pipe_then_sigterm(work):
    proc = start(["--start", "--wav", "-"], work)
    wait_until(lambda: blocked_syscall(proc.pid), "write waiting on the full pipe")
    proc.send_signal(signal.SIGTERM)
    # Nobody reads the pipe until the runner has ended.
    wait_until(lambda: proc.poll() is not None, "end after SIGTERM")
    return finish(proc)


def killed(work):
    proc = start(["--timeline", "-"] + FILM, work)
    wait_for_event(proc, "player start")
    proc.kill()
    return finish(proc)


def broken_data(work):
    folder = os.path.join(work, "data")
    shutil.copytree(DEMO_DIR, folder, ignore=shutil.ignore_patterns("kvdemo*"))
    with open(os.path.join(folder, "wubbular.kvg"), "r+b") as f:
        f.truncate(100)
    return folder


def stdout_closed(work):
    # The first output must not become descriptor 1: the demo's "Runtime error"
    # line would go into it.
    proc = subprocess.run([RUNNER, "--data", broken_data(work), "--start", "--timeline", "t.txt", "--frames", "f.csv"],
                          cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=TIMEOUT_S,
                          preexec_fn=lambda: os.close(1))
    shutil.rmtree(os.path.join(work, "data"))
    return proc.returncode, proc.stderr.decode().strip().splitlines()


def timeline_on_stdout(work):
    # The timeline owns standard output: the demo's own text goes to standard error.
    proc = subprocess.run([RUNNER, "--data", broken_data(work), "--start", "--timeline", "-"], cwd=work,
                          capture_output=True, text=True, timeout=TIMEOUT_S)
    shutil.rmtree(os.path.join(work, "data"))
    with open(os.path.join(work, "t.txt"), "w") as f:
        f.write(proc.stdout)
    return proc.returncode, proc.stderr.strip().splitlines()


def long_name(extra):
    def case(work):
        name = "n" * (os.pathconf(work, "PC_NAME_MAX") - 4 + extra) + ".wav"
        proc = subprocess.run([RUNNER, "--data", DEMO_DIR, "--until", "100", "--wav", name], cwd=work,
                              capture_output=True, text=True, timeout=TIMEOUT_S)
        return proc.returncode, proc.stderr.strip().splitlines()
    return case


# ---- what each case leaves on disk


def film_whole(work, files):
    return [f"files {files}"] if files != FILM_FILES else film_problems(work)


def film_whole_or_cut(work, files):
    # The second signal may come while the outputs are being completed: those
    # done by then are whole, the rest are not there.
    return film_whole(work, files) if files == FILM_FILES else film_parts_whole(work, files)


def film_parts_whole(work, files):
    # Before the show an output with nothing in it may be refused: the others are whole.
    problems = [] if set(files) <= set(FILM_FILES) else [f"files {files}"]
    if "sound.wav" in files:
        problems += wav_problems(os.path.join(work, "sound.wav"))
    return problems


def nothing(work, files):
    return [] if files == [] else [f"files {files}"]


def whole_wav(work, files):
    return [f"files {files}"] if files != ["sound.wav"] else wav_problems(os.path.join(work, "sound.wav"))


TIMELINE_LINE = re.compile(r"\d+\.\d{3} \S.*")
CSV_ROW = re.compile(r"\d+,\d+\.\d{3},0x[0-9a-f]{2},[01],\d+\.\d{2},[0-9a-f]{8}")


def timeline_problems(work):
    lines = open(os.path.join(work, "t.txt")).read().splitlines()
    if not lines or not all(TIMELINE_LINE.fullmatch(line) for line in lines) or lines[-1] != "7139.395 exit 100":
        return [f"timeline {lines[:2]} .. {lines[-1:]}"]
    return []


def clean_text_outputs(work, files):
    if files != ["f.csv", "t.txt"]:
        return [f"files {files}"]
    rows = open(os.path.join(work, "f.csv")).read().splitlines()
    foreign = [row for row in rows[1:] if not CSV_ROW.fullmatch(row)]
    return timeline_problems(work) + ([f"frames CSV has a foreign line: {foreign[0]!r}"] if foreign else [])


def only_timeline(work, files):
    return timeline_problems(work) if files == ["t.txt"] else [f"files {files}"]


def the_long_name(work, files):
    return [] if len(files) == 1 and len(files[0]) == os.pathconf(work, "PC_NAME_MAX") else [f"files {files}"]


# Each row: label, case, status, the one line on standard error (None: no line
# at all, a list: one of them), what must be on disk.
RUNTIME = r"run-time error 100 while reading data file wubbular\.kvg in .*"
CASES = [
    ("SIGINT in the menu", signal_at("readkey 59", signal.SIGINT), 130, r"interrupted by SIGINT", film_whole),
    ("SIGTERM as the tune starts", signal_at("player start", signal.SIGTERM), 143, r"interrupted by SIGTERM",
     film_whole),
    ("SIGHUP as the tune starts", signal_at("player start", signal.SIGHUP), 129, r"interrupted by SIGHUP", film_whole),
    ("SIGQUIT in graphics mode", signal_at("mode 0x13", signal.SIGQUIT), 131, r"interrupted by SIGQUIT", film_whole),
    ("SIGINT at start-up", at_start_up, 130, r"stopped at \d+\.\d{3} ms: interrupted by SIGINT", film_parts_whole),
    ("a second SIGINT", twice, 130, r"interrupted by SIGINT|SIGINT again; stopped at once, no output written",
     film_whole_or_cut),
    ("the timeline's reader leaves", reader_leaves, 141, r"closed its pipe \(SIGPIPE\)", whole_wav),
    ("SIGTERM on a full pipe", full_pipe_then_sigterm, 143, r"interrupted by SIGTERM", nothing),
    ("SIGKILL", killed, -signal.SIGKILL, None, nothing),
    ("standard output closed", stdout_closed, 100, RUNTIME, clean_text_outputs),
    ("the timeline on standard output", timeline_on_stdout, 100,
     [r"Runtime error 100 at LoadPicture\(wubbular\.kvg\) reading the colour table\.", RUNTIME], only_timeline),
    ("a name of NAME_MAX bytes", long_name(0), 124, r"the run reached --until 100 ms", the_long_name),
    ("a name a byte too long", long_name(1), 74, r"cannot write n+\.wav: File name too long", nothing),
]


def message_problems(lines, message):
    if message is None:
        return [] if not lines else [f"stderr {lines!r}"]
    patterns = message if isinstance(message, list) else [message]
    if len(lines) != len(patterns) or not all(re.search(p, l) for p, l in zip(patterns, lines)):
        return [f"stderr {lines!r}, expected {patterns!r}"]
    return []


def main():
    failures = []
    for label, case, status, message, on_disk in CASES:
        with tempfile.TemporaryDirectory() as work:
            try:
                code, lines = case(work)
                files = sorted(os.listdir(work))
                hidden = [f for f in files if f.startswith(".")]
                problems = [] if code == status else [f"status {code}, expected {status}"]
                problems += message_problems(lines, message)
                problems += [f"hidden files left: {hidden}"] if hidden else on_disk(work, files)
            except AssertionError as e:
                problems = [str(e)]
            failures += [f"{label}: {p}" for p in problems]
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

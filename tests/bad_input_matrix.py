#!/usr/bin/python3
"""The demo against damaged input files, one file damaged at a time, through
the headless runner: each damage of each picture, the player overlay and the
two tunes gives the outcome the demo's rules give, and nothing else: a picture
skipped and the show going on (exit 0), the run-time error stop with its exact
message and exit code, or a silent show that still ends with exit 0. No case
may crash, hang or leave a process behind.

Unreadable files: root reads them anyway, so as root those cases run the
runner as the unprivileged user nobody (setpriv); without setpriv they are
skipped and the script says so.

Usage: bad_input_matrix.py DEMO_DIR
"""
import concurrent.futures
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

import matrix_rules as rules

demo_dir = os.path.abspath(sys.argv[1])
rules.load_data_files(demo_dir)
CASE_TIMEOUT_S = 300  # a hang guard only; a case takes well under a second
UNTIL_MS = 200000      # the whole show ends near 60 s of virtual time

run_as_nobody = []
if os.geteuid() == 0:
    if shutil.which("setpriv"):
        run_as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
    else:
        print("note: running as root without setpriv: unreadable-file cases skipped")


def damaged_versions(name, original, rng):
    """(label, content) pairs: bytes, or one of the markers for non-file damage."""
    size = len(original)
    yield "missing", rules.MISSING
    yield "empty", b""
    for cut in rules.cut_points(name, size):
        yield f"cut at {cut}", original[:cut]
    noise = rng.randbytes(size)
    yield "random bytes", noise
    yield "random bytes after its first word", original[:2] + noise[2:]
    yield "a directory", rules.DIRECTORY
    yield "a named pipe", rules.FIFO
    yield "a character device", rules.DEVICE
    yield "a socket", rules.SOCKET
    if run_as_nobody or os.geteuid() != 0:
        yield "unreadable", rules.UNREADABLE
    yield "a sparse file of 6 GB", rules.SPARSE
    yield "much larger", original + rng.randbytes(rules.extra_bytes(name))


def prepare(case_dir, name, content):
    for f in rules.DEMO_FILES:
        shutil.copy(os.path.join(demo_dir, f), case_dir)
    os.chmod(case_dir, 0o777)
    if name is None:
        return
    path = os.path.join(case_dir, name)
    os.remove(path)
    if content is rules.DIRECTORY:
        os.mkdir(path)
    elif content is rules.FIFO:
        os.mkfifo(path)
    elif content is rules.DEVICE:
        os.symlink("/dev/zero", path)
    elif content is rules.SOCKET:
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(path)
    elif content is rules.UNREADABLE:
        shutil.copy(os.path.join(demo_dir, name), path)
        os.chmod(path, 0)
    elif content is rules.SPARSE:
        with open(path, "wb") as f:
            f.truncate(rules.SPARSE_BYTES)
    elif content is not rules.MISSING:
        with open(path, "wb") as f:
            f.write(content)


def run_case(runner, work, index, name, label, content, keys):
    case_dir = os.path.join(work, f"case{index}")
    os.mkdir(case_dir)
    prepare(case_dir, name, content)
    timeline = os.path.join(case_dir, "timeline.txt")
    prefix = run_as_nobody if content is rules.UNREADABLE else []
    cmd = prefix + [runner, "--data", ".", "--keys", keys, "--seed", "1", "--until", str(UNTIL_MS),
                    "--timeline", timeline]
    proc = subprocess.Popen(cmd, cwd=case_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        out, err = proc.communicate(timeout=CASE_TIMEOUT_S)
        hung = False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        hung = True
    stray = True
    try:
        os.killpg(proc.pid, 0)
    except ProcessLookupError:
        stray = False
    if stray:
        os.killpg(proc.pid, signal.SIGKILL)
    events = []
    if os.path.exists(timeline):
        events = [line.split(" ", 1)[1].rstrip("\n") for line in open(timeline, errors="replace") if " " in line]
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), events, hung, stray


def problems_of(result, expected):
    status, out, err, events, hung, stray = result
    found = []
    if hung:
        return [f"hung (killed after {CASE_TIMEOUT_S} s)"]
    if status < 0:
        return [f"killed by signal {-status}; stderr: {err.strip()[-300:]}"]
    if stray:
        found.append("left a process behind")
    if status != expected.status:
        found.append(f"exit status {status}, expected {expected.status}; stderr: {err.strip()[-300:]}")
    if out != expected.stdout:
        found.append(f"stdout {out!r}, expected {expected.stdout!r}")
    last = f"exit {expected.status}" if expected.ends_by_exit else None
    if last and (not events or events[-1] != last):
        found.append(f"timeline ends with {events[-1:]}, expected {last!r}")
    for event in expected.events:
        if event not in events:
            found.append(f"timeline lacks {event!r}")
    for event in expected.absent_events:
        if event in events:
            found.append(f"timeline has {event!r}")
    if expected.check:
        found += expected.check(events)
    return found


def main():
    rng = random.Random(1995)
    runner_dir = tempfile.mkdtemp(prefix="kv-matrix-")
    failures = []
    try:
        os.chmod(runner_dir, 0o755)
        runner = os.path.join(runner_dir, "kvdemo-capture")
        shutil.copy(os.path.join(demo_dir, "kvdemo-capture"), runner)  # reachable by nobody too
        cases = []
        for name in rules.DAMAGED_FILES:
            original = open(os.path.join(demo_dir, name), "rb").read()
            for label, content in damaged_versions(name, original, rng):
                cases.append((name, label, content, rules.expected(name, content, original)))
        cases += rules.key_cases()
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
            futures = {}
            for index, (name, label, content, expected) in enumerate(cases):
                futures[pool.submit(run_case, runner, runner_dir, index, name, label, content,
                                    expected.keys)] = (name, label, expected)
            for future in concurrent.futures.as_completed(futures):
                name, label, expected = futures[future]
                for p in problems_of(future.result(), expected):
                    failures.append(f"{name}, {label}: {p}")
        print(f"{len(cases)} cases")
    finally:
        shutil.rmtree(runner_dir, ignore_errors=True)
    for f in sorted(failures):
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()

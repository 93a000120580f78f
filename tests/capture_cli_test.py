#!/usr/bin/env python3
"""The headless runner's command line and outputs: a table of command lines
with their status and message, write errors for every output, containers by
name, --fps 60, --start, the key script's spellings and the WAV header.
Usage: capture_cli_test.py DEMO_DIR"""
import json
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile

DEMO_DIR = os.path.abspath(sys.argv[1])
RUNNER = os.path.join(DEMO_DIR, "kvdemo-capture")
FAILURES = []
TIMEOUT_S = 300


def run(args, cwd, preexec=None, data=True):
    command = [RUNNER] + (["--data", DEMO_DIR] if data else []) + args
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=TIMEOUT_S,
                          preexec_fn=preexec)


def check(label, ok, detail=""):
    if not ok:
        FAILURES.append(f"{label}: {detail}")


def expect(label, proc, status, message):
    lines = proc.stderr.strip().splitlines()
    check(label, proc.returncode == status, f"status {proc.returncode}, expected {status}; {proc.stderr.strip()}")
    check(label, len(lines) == 1 and re.search(message, lines[0]) is not None,
          f"stderr {lines!r}, expected one line matching {message!r}")


# Each row: options, status, the one line on standard error (a pattern).
TABLE = [
    (["--seed", "abc"], 64, r"--seed: 'abc' is not a whole number in 0\.\.4294967295"),
    (["--seed", "010", "--seed", "99999999999999999999"], 64, r"'99999999999999999999' is not a whole number"),
    (["--seed", "-1"], 64, r"--seed: '-1'"),
    (["--until", "abc"], 64, r"--until: 'abc' is not a number in 0\.\.86400000"),
    (["--until", "-5"], 64, r"--until: '-5'"),
    (["--until", "nan"], 64, r"--until: 'nan'"),
    (["--until", "210000000"], 64, r"--until: '210000000' is not a number in 0\.\.86400000"),
    (["--keys", "nan:F1"], 64, r"--keys: bad key entry 'nan:F1'.*not a number"),
    (["--keys", "inf:F1"], 64, r"bad key entry 'inf:F1'"),
    (["--keys", "1e300:F1"], 64, r"bad key entry '1e300:F1'"),
    (["--keys", "200000000:F1", "--until", "210000000"], 64, r"bad key entry '200000000:F1'"),
    (["--keys", "100:Foo"], 64, r"unknown key 'Foo' \(keys: Esc, F1, Up, Down, Left, Right, Space, Enter, or one"),
    (["--keys", "100F1"], 64, r"bad key entry '100F1' \(expected MS:KEY\)"),
    (["--video-size", "4294967616x240", "--video", "a.mp4"], 64, r"--video-size: '4294967616x240' is not WxH"),
    (["--video-size", "321x240", "--video", "a.mp4"], 64, r"odd side"),
    (["--video-size", "8x8", "--video", "a.mp4"], 64, r"is not WxH with each in 16\.\.8192"),
    (["--png-at", "abc:x.png"], 64, r"--png-at: 'abc'"),
    (["--text-at", "100"], 64, r"--text-at: '100' is not MS:FILE"),
    (["--fps", "0", "--video", "a.mp4"], 64, r"--fps: '0' is not a whole number in 1\.\.240"),
    (["--fps", "60", "--vfr", "--video", "a.mp4"], 64, r"--fps and --vfr exclude each other"),
    (["--crf", "64", "--video", "a.mp4"], 64, r"--crf: '64'"),
    (["--preset", "quick", "--video", "a.mp4"], 64, r"--preset: 'quick' is not one of ultrafast"),
    (["--lossless"], 64, r"film options need --video FILE"),
    (["--bogus"], 64, r"unknown option '--bogus' \(see kvdemo-capture --help\)"),
    (["--start=1"], 64, r"--start takes no value"),
    (["--data="], 64, r"--data: the folder name is empty"),
    (["--wav="], 64, r"--wav: the file name is empty"),
    (["--crf", "52", "--video", "a.mp4"], 64, r"--crf: '52' is not a whole number in 0\.\.51 for H\.264"),
    (["--until", "100", "--wav"], 64, r"--wav needs a value"),
    (["stray"], 64, r"unexpected argument 'stray'"),
    (["--video", "a.avi"], 64, r"AVI .* not made here \(use \.mp4, \.mov, \.mkv or \.webm\)"),
    (["--video", "a.film"], 64, r"cannot tell a film container from the name a\.film"),
    (["--video", "a"], 64, r"cannot tell a film container"),
    (["--frames", "same", "--wav", "same"], 64, r"two outputs would write the same file same"),
    (["--timeline", "-", "--frames", "/dev/stdout"], 64, r"two outputs would write the same file"),
    (["--png-at", "100:p.png", "--png-at", "200:./p.png"], 64, r"two outputs would write the same file"),
    (["--png-at", "100:."], 74, r"cannot write \.: it is a folder"),
    (["--data", "/nonexistent-kv-folder"], 66, r"data folder /nonexistent-kv-folder: No such file or directory"),
    (["--until", "10"], 124, r"stopped at 15\.444 ms: the run reached --until 10 ms"),
    (["--until=10", "--seed=5"], 124, r"the run reached --until 10 ms"),
    (["--keys", "1000:esc"], 0, None),
    ([], 125, r"waits for a key and no key is left \(--start presses F1 there\)"),
]


def test_table(work):
    for args, status, message in TABLE:
        case = tempfile.mkdtemp(dir=work)
        proc = run(args, case)
        label = " ".join(args) or "(no options)"
        if message is None:
            check(label, proc.returncode == status and not proc.stderr, f"{proc.returncode} {proc.stderr!r}")
        else:
            expect(label, proc, status, message)
        if status in (64, 66):
            check(label, os.listdir(case) == [], f"left {os.listdir(case)}")
    help_text = run(["--help"], work).stdout
    for name in ["keys", "start", "seed", "until", "data", "timeline", "chapters", "frames", "png-at", "text-at", "wav", "video",
                 "video-size", "fps", "vfr", "crf", "preset", "lossless", "title", "progress", "help"]:
        check("--help", f"--{name}" in help_text, f"does not list --{name}")
    wide = [line for line in help_text.splitlines() if len(line) > 80]
    check("--help", not wide, f"lines wider than 80 columns: {wide}")
    statuses = help_text[help_text.index("Exit status"):]
    for status in ["64", "66", "71", "74", "124", "125", "128+N", "141"]:
        check("--help", status in statuses, f"does not list status {status}")
    version = run(["--version"], work, data=False)
    check("--version", version.returncode == 0 and re.fullmatch(r"kvdemo-capture \d+\.\d+\.\d+\n", version.stdout),
          f"{version.returncode} {version.stdout!r}")
    # VP9 takes the whole 0..63.
    proc = run(["--until", "10", "--video-size", "320x240", "--crf", "63", "--video", "a.webm"], work)
    expect("--crf 63 for .webm", proc, 124, r"the run reached --until 10 ms")


OUTPUTS = {  # option and value for a path, with the options that make it write early
    "wav": lambda p: ["--wav", p],
    "frames": lambda p: ["--frames", p],
    "timeline": lambda p: ["--timeline", p],
    "text": lambda p: ["--text-at", f"50:{p}"],
    "png": lambda p: ["--png-at", f"50:{p}"],
    "video": lambda p: ["--video", p + ".mp4", "--video-size", "320x240"],
}


def limit_file_size():
    # A disk that fills after 16 KiB: writes past it fail with EFBIG.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))


def test_write_errors(work):
    for name, option in OUTPUTS.items():
        if name != "video":
            proc = run(option("/dev/full") + ["--until", "3000", "--keys", "100:Down"], work)
            expect(f"{name} to /dev/full", proc, 74, r"cannot write /dev/full: No space left on device")
        # A folder that cannot hold files: its place is taken by a file (and by
        # permissions too when the test is not run as root).
        case = tempfile.mkdtemp(dir=work)
        open(os.path.join(case, "file"), "w").close()
        proc = run(option("file/out") + ["--until", "100"], case)
        expect(f"{name} into a non-folder", proc, 74, r"cannot write file/out.*: Not a directory")
        if os.geteuid() != 0:
            locked = os.path.join(case, "locked")
            os.mkdir(locked, 0o555)
            proc = run(option("locked/out") + ["--until", "100"], case)
            expect(f"{name} into a read-only folder", proc, 74, r"cannot write locked/out.*: Permission denied")
        # A disk that fills during the show: nothing under the name, no hidden part left.
        if name in ("wav", "frames", "video"):
            case = tempfile.mkdtemp(dir=work)
            proc = run(option("out") + ["--keys", "2500:F1", "--until", "20000"], case, preexec=limit_file_size)
            expect(f"{name} on a full disk", proc, 74, r"cannot write out.*File too large")
            check(f"{name} on a full disk", os.listdir(case) == [], f"left {os.listdir(case)}")
    # A picture too large for the disk: one line, not libpng's own besides.
    case = tempfile.mkdtemp(dir=work)
    proc = run(["--keys", "2500:F1", "--until", "9100", "--view", "crt", "--png-at", "9000:out.png"], case,
               preexec=limit_file_size)
    expect("png on a full disk", proc, 74, r"cannot write out\.png: File too large")
    check("png on a full disk", os.listdir(case) == [], f"left {os.listdir(case)}")


def limit_open_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))


def test_many_pictures(work):
    # Pictures waiting for their time hold no open file: more of them than
    # the process may open at once.
    args = ["--until", "1200"]
    for n in range(100):
        args += ["--png-at", f"{n * 10}:p{n}.png"]
    proc = run(args, work, preexec=limit_open_files)
    expect("100 --png-at under ulimit -n 64", proc, 124, r"the run reached --until 1200 ms")
    check("100 --png-at", len(os.listdir(work)) == 100, f"{len(os.listdir(work))} files")


def ffprobe(path, entries):
    proc = subprocess.run(["ffprobe", "-v", "error", "-of", "json"] + entries + [path], capture_output=True,
                          text=True, timeout=TIMEOUT_S)
    return json.loads(proc.stdout) if proc.returncode == 0 else None


def test_containers(work):
    cases = [("a.mp4", [], "mov,mp4", "h264", "aac"), ("b.MKV", [], "matroska", "h264", "aac"),
             ("c.mov", [], "mov,mp4", "h264", "aac"), ("d.webm", [], "matroska,webm", "vp9", "opus"),
             ("e.mkv", ["--lossless"], "matroska", "ffv1", "aac"), ("f.mp4", ["--lossless"], "mov,mp4", "h264", "aac")]
    for name, extra, container, video, audio in cases:
        proc = run(["--seed", "1", "--until", "1500", "--video-size", "320x240", "--video", name, "--title", "Kv"]
                   + extra, work)
        check(name, proc.returncode == 124, proc.stderr)
        info = ffprobe(os.path.join(work, name), ["-show_entries", "stream=codec_name:format=format_name:format_tags"])
        if not info:
            check(name, False, "ffprobe cannot open it")
            continue
        codecs = [s["codec_name"] for s in info["streams"]]
        check(name, info["format"]["format_name"].startswith(container), info["format"]["format_name"])
        check(name, codecs == [video, audio], f"streams {codecs}")
        tags = {k.lower(): v for k, v in info["format"].get("tags", {}).items()}
        check(name, tags.get("title") == "Kv", f"tags {tags}")


FRAME_TICKS, TICKS_PER_SECOND = 14368000, 1007000000


def test_frame_rates(work):
    proc = run(["--seed", "1", "--keys", "2500:F1", "--until", "9000", "--frames", "frames.csv",
                "--video-size", "320x240", "--fps", "60", "--video", "film.mp4"], work)
    check("--fps 60", proc.returncode == 124, proc.stderr)
    rows = [line.split(",") for line in open(os.path.join(work, "frames.csv")).read().splitlines()[1:]]
    # Output frame k shows at k/60 s, while VGA frames 0..n-1 cover n frame periods.
    expected = -(-len(rows) * FRAME_TICKS * 60 // TICKS_PER_SECOND)
    times = packet_times(os.path.join(work, "film.mp4"))
    check("--fps 60 frames", len(times) == expected, f"{len(times)} frames, expected {expected}")
    check("--fps 60 times", all(abs(t - k / 60) < 1e-3 for k, t in enumerate(times)), str(times[:5]))
    # --vfr: each changed frame once at its own time, and the last picture again
    # at the last frame when it was held.
    proc = run(["--seed", "1", "--keys", "2500:F1", "--until", "9000", "--video-size", "320x240", "--vfr",
                "--video", "vfr.mp4"], work)
    check("--vfr", proc.returncode == 124, proc.stderr)
    changed = [i for i, row in enumerate(rows) if i == 0 or row[5] != rows[i - 1][5]]
    if changed[-1] != len(rows) - 1:
        changed.append(len(rows) - 1)
    times = packet_times(os.path.join(work, "vfr.mp4"))
    check("--vfr frames", len(times) == len(changed), f"{len(times)} frames for {len(changed)} changes")
    check("--vfr times", all(abs(t - n * FRAME_TICKS / TICKS_PER_SECOND) < 1e-3 for n, t in zip(changed, times)),
          f"{times[:4]} for frames {changed[:4]}")


def packet_times(path):
    info = ffprobe(path, ["-select_streams", "v", "-show_entries", "packet=pts_time"])
    return sorted(float(p["pts_time"]) for p in info["packets"]) if info else []


def timeline_events(path):
    return [line.split(" ", 1)[1].strip() for line in open(path)]


def test_keys_and_start(work):
    # Names in any case, and two --keys merged in time order, are the one script.
    a = run(["--seed", "2", "--keys", "2500:f1", "--keys", "2000:SPACE", "--until", "6000", "--timeline", "a.txt"], work)
    b = run(["--seed", "2", "--keys", "2000:Space,2500:F1", "--until", "6000", "--timeline", "b.txt"], work)
    check("merged keys", a.returncode == b.returncode == 124, a.stderr + b.stderr)
    check("merged keys", open(os.path.join(work, "a.txt")).read() == open(os.path.join(work, "b.txt")).read(),
          "timelines differ")
    # --start: the whole show with the menu's first choices, to the exit.
    proc = run(["--start", "--timeline", "start.txt"], work)
    events = timeline_events(os.path.join(work, "start.txt"))
    check("--start", proc.returncode == 0, proc.stderr)
    check("--start", "readkey 59" in events and events[-1] == "exit 0", str(events[:3] + events[-2:]))


def test_wav_pipe(work):
    # Through a pipe the header cannot be rewritten: it says "length unknown".
    proc = subprocess.run([RUNNER, "--data", DEMO_DIR, "--until", "500", "--wav", "/dev/stdout"], cwd=work,
                          capture_output=True, timeout=TIMEOUT_S)
    data = proc.stdout
    check("wav to a pipe", proc.returncode == 124 and data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt ",
          repr(data[:16]))
    check("wav to a pipe", struct.unpack("<I", data[40:44])[0] == 0xFFFFFFFF and len(data) >= 44 + 24000 * 4,
          f"data size field {data[40:44]!r}, {len(data)} bytes")


def test_wav_header(work):
    # Every field of the header of a file the runner could rewrite: 16-bit
    # stereo PCM at 48 kHz, the chunk sizes those of the file, and the sound
    # as long as the run, to the sample.
    proc = run(["--until", "500", "--wav", "a.wav"], work)
    stopped = re.search(r"stopped at ([0-9.]+) ms", proc.stderr)
    check("wav header", proc.returncode == 124 and stopped is not None, proc.stderr)
    if not stopped:
        return
    data = open(os.path.join(work, "a.wav"), "rb").read()
    riff, riff_size, wave, fmt, fmt_size = struct.unpack("<4sI4s4sI", data[:20])
    audio_format, channels, rate, byte_rate, block_align, bits = struct.unpack("<HHIIHH", data[20:36])
    data_id, data_size = struct.unpack("<4sI", data[36:44])
    got = (riff, riff_size, wave, fmt, fmt_size, audio_format, channels, rate, byte_rate, block_align, bits, data_id,
           data_size)
    want = (b"RIFF", len(data) - 8, b"WAVE", b"fmt ", 16, 1, 2, 48000, 48000 * 4, 4, 16, b"data", len(data) - 44)
    check("wav header", got == want, f"{got}, expected {want}")
    frames = data_size // 4
    check("wav length", data_size % 4 == 0 and abs(frames - float(stopped.group(1)) * 48) <= 1,
          f"{data_size} bytes of sound for a run stopped at {stopped.group(1)} ms")


def limit_address_space(limit=2 << 30):
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def sanitized(binary):
    # A sanitizer's shadow memory alone reserves far more than 2 GiB of
    # addresses, so such a build cannot start under the limit at all.
    with open(binary, "rb") as f:
        image = f.read()
    return b"__asan_init" in image or b"__tsan_init" in image


def test_memory(work):
    # Against a 2 GiB address space: the largest film is refused up front with
    # its estimate, while the default one fits and plays.
    if sanitized(RUNNER):
        print("memory: not run, the runner is built with a sanitizer")
        return
    case = tempfile.mkdtemp(dir=work)
    proc = run(["--video-size", "8192x8192", "--video", "big.mp4"], case, preexec=limit_address_space)
    expect("8192x8192 film in 2 GiB", proc, 64,
           r"a 8192x8192 film needs about [4-5]\d{3} MB of address space and the limit \(ulimit -v\) leaves \d+ MB")
    check("8192x8192 film in 2 GiB", os.listdir(case) == [], f"left {os.listdir(case)}")
    proc = run(["--keys", "2500:F1", "--until", "3000", "--video", "show.mp4"], case, preexec=limit_address_space)
    expect("1440x1080 film in 2 GiB", proc, 124, r"the run reached --until 3000 ms")
    # Around the film's own estimate of address space: whole, refused up front,
    # or ended for memory with one line; never a crash, never a file left.
    small = run(["--video", "probe.mp4"], case, preexec=lambda: limit_address_space(256 << 20))
    found = re.search(r"needs about (\d+) MB of address space and the limit \(ulimit -v\) leaves (\d+) MB", small.stderr)
    check("film estimate", found is not None, small.stderr)
    if not found:
        return
    estimate_mb = int(found.group(1)) + 256 - int(found.group(2))
    for limit_mb in (estimate_mb - 64, estimate_mb - 8, estimate_mb + 8, estimate_mb + 64, estimate_mb + 160):
        sized = tempfile.mkdtemp(dir=work)
        proc = run(["--keys", "2500:F1", "--until", "8000", "--video", "show.mp4"], sized,
                   preexec=lambda: limit_address_space(limit_mb << 20))
        label = f"1440x1080 film in {limit_mb} MB (estimate {estimate_mb} MB)"
        lines = proc.stderr.strip().splitlines()
        check(label, len(lines) == 1, f"stderr {lines!r}")
        if proc.returncode == 124:
            info = ffprobe(os.path.join(sized, "show.mp4"), ["-show_entries", "format=duration"])
            check(label, info is not None and float(info["format"]["duration"]) > 7, f"film {info}")
            check(label, os.listdir(sized) == ["show.mp4"], f"left {os.listdir(sized)}")
        else:
            check(label, proc.returncode in (64, 71, 74) and ("memory" in proc.stderr or "address space" in proc.stderr),
                  f"status {proc.returncode}: {lines!r}")
            check(label, os.listdir(sized) == [], f"left {os.listdir(sized)}")
        if limit_mb >= estimate_mb:
            check(label, proc.returncode == 124, f"an accepted film ended with {proc.returncode}: {lines!r}")


def main():
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        for test in (test_table, test_write_errors, test_many_pictures, test_containers, test_frame_rates, test_keys_and_start,
                     test_wav_pipe, test_wav_header, test_memory):
            sub = tempfile.mkdtemp(dir=work)
            test(sub)
    for f in FAILURES:
        print("FAIL:", f, file=sys.stderr)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The whole show against its goldens: for each run of tests/golden/scripts.txt
the headless runner's frames (one CRC per changed frame, with its number), its
timeline and its sound (one CRC per second of samples) must equal the files in
tests/golden/. On a difference it names the first differing frame, event or
second of sound.

Usage: golden_show_test.py DEMO_DIR [--refresh]
  --refresh   rewrite the goldens from fresh runs instead of comparing
              (scripts/refresh-golden.sh; a deliberate step, reviewed)
"""
import concurrent.futures
import csv
import os
import subprocess
import sys
import tempfile
import zlib

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
SOUND_BLOCK_BYTES = 48000 * 4  # one second of 48 kHz 16-bit stereo
WAV_HEADER_BYTES = 44
FRAME_MS = 1000 / 70.086  # the VGA card's frame period


def read_scripts():
    scripts = []
    for line in open(os.path.join(GOLDEN_DIR, "scripts.txt")):
        if line.strip() and not line.startswith("#"):
            name, seed, keys, what = line.split(None, 3)
            scripts.append((name, seed, keys, what.strip()))
    return scripts


def changed_frames(frames_csv):
    """'FRAME CRC' for each frame that differs from the one before (a mode set or
    the screen switched off or on counts, even when the pixels stay black)."""
    lines, previous = [], None
    for row in csv.DictReader(open(frames_csv)):
        key = (row["mode"], row["visible"], row["crc32"])
        if key != previous:
            lines.append(f'{row["frame"]} {row["crc32"]}')
        previous = key
    return lines


def sound_seconds(wav):
    with open(wav, "rb") as f:
        data = f.read()[WAV_HEADER_BYTES:]
    return [f"{i // SOUND_BLOCK_BYTES} {zlib.crc32(data[i:i + SOUND_BLOCK_BYTES]):08x}"
            for i in range(0, len(data), SOUND_BLOCK_BYTES)]


def fresh_run(demo_dir, seed, keys, work):
    paths = {k: os.path.join(work, k) for k in ("timeline", "frames", "wav")}
    proc = subprocess.run(
        ["./kvdemo-capture", "--seed", seed, "--keys", keys, "--timeline", paths["timeline"],
         "--frames", paths["frames"], "--wav", paths["wav"]],
        cwd=demo_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=900)
    outputs = {
        "status": [str(proc.returncode)],
        "frames": changed_frames(paths["frames"]),
        "timeline": [line.rstrip("\n") for line in open(paths["timeline"])],
        "sound": sound_seconds(paths["wav"]),
    }
    return outputs, proc.stderr


def golden_path(name):
    return os.path.join(GOLDEN_DIR, f"{name}.txt")


def read_golden(path):
    """The sections of a golden file: '## KIND' starts one, '#' lines are notes."""
    sections, kind = {}, None
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("## "):
            kind = line[3:]
            sections[kind] = []
        elif not line.startswith("#") and kind:
            sections[kind].append(line)
    return sections


def first_difference(golden, fresh):
    for i, (g, f) in enumerate(zip(golden, fresh)):
        if g != f:
            return f"line {i + 1}: golden '{g}', fresh '{f}'"
    if len(golden) != len(fresh):
        i = min(len(golden), len(fresh))
        extra = (golden if len(golden) > i else fresh)[i]
        side = "golden" if len(golden) > i else "fresh run"
        return f"line {i + 1}: only the {side} has '{extra}' ({len(golden)} golden lines, {len(fresh)} fresh)"
    return None


def where(kind, diff):
    """The show's time of a differing frame or second of sound, for the reader."""
    number = diff.split("'")[1].split()[0] if "'" in diff else ""
    if not number.isdigit():
        return ""
    if kind == "frames":
        return f" (frame {number}, about {int(number) * FRAME_MS:.0f} ms into the run)"
    if kind == "sound":
        return f" (second {number} of the sound)"
    return ""


def last_key_ms(keys):
    return max(float(k.split(":", 1)[0]) for k in keys.split(","))


def split_frames_at(frames, frame_number):
    """The changed frames before frame `frame_number`, and the rest."""
    before = [l for l in frames if int(l.split()[0]) < frame_number]
    return before, frames[len(before):]


def check_script(demo_dir, script, full_frames, refresh):
    """Compares one run with its golden (or rewrites it). A run that presses a
    key after F1 keeps only the frames from that key on in its golden: the ones
    before it must be the full show's, which are checked against its own."""
    name, seed, keys, what = script
    with tempfile.TemporaryDirectory() as work:
        outputs, stderr = fresh_run(demo_dir, seed, keys, work)
    problems = []
    notes = [f"# kvdemo-capture --seed {seed} --keys {keys}", f"# {what}"]
    if full_frames is not None:
        # The frame shown about when the key comes; the ones before it were
        # shown before the key and cannot depend on it.
        first = int(last_key_ms(keys) / FRAME_MS)
        before, outputs["frames"] = split_frames_at(outputs["frames"], first)
        full_before, _ = split_frames_at(full_frames, first)
        if before != full_before:
            problems.append(f"{name}: frames before the key differ from the full show's: "
                            f"{first_difference(full_before, before)}")
        notes.append(f"# frames from frame {first} on; the ones before are the full show's")
    path = golden_path(name)
    if refresh:
        with open(path, "w") as f:
            f.write("\n".join(notes) + "\n")
            for kind, lines in outputs.items():
                f.write("\n".join([f"## {kind}"] + lines) + "\n")
        return problems, outputs
    if not os.path.exists(path):
        return problems + [f"{name}: no golden (scripts/refresh-golden.sh makes it)"], outputs
    golden = read_golden(path)
    for kind, lines in outputs.items():
        diff = first_difference(golden.get(kind, []), lines)
        if diff:
            problems.append(f"{name} ({what}): first {kind} difference at {diff}{where(kind, diff)}")
    if problems and stderr.strip():
        problems.append(f"{name}: runner said: {stderr.strip()[-400:]}")
    return problems, outputs


def main():
    demo_dir = sys.argv[1]
    refresh = "--refresh" in sys.argv[2:]
    scripts = read_scripts()
    workers = max(1, min(4, len(os.sched_getaffinity(0)) // 2))
    # The first run is the whole show with no key after F1; the key runs
    # are held against its frames.
    problems, full = check_script(demo_dir, scripts[0], None, refresh)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        results = list(pool.map(
            lambda s: check_script(demo_dir, s, None if s[2].endswith(":F1") else full["frames"],
                                   refresh)[0], scripts[1:]))
    problems += [p for r in results for p in r]
    for p in problems:
        print("FAIL:", p)
    verb = "rewrote" if refresh else "checked"
    print(f"{verb} {len(scripts)} runs, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The runner's frames CSV and WAV are byte for byte, and its PNGs pixel for
pixel, what they were when recorded (tests/fixtures/capture_identity.txt), for
the same keys and seed. A PNG is hashed as its decoded pixels (mode, size, then
the rows), so a zlib that packs the same picture differently changes nothing.
A case whose options begin with "@processors=N" runs with its affinity cut
to N processors (the frames CSV's workers are sized by it).
Usage: capture_identity_test.py DEMO_DIR FIXTURE [--refresh]
  --refresh  rewrites the fixture's hashes from this run (scripts/refresh-capture-identity.sh)"""
import hashlib
import os
import subprocess
import sys
import tempfile

from PIL import Image


def read_fixture(path):
    cases, hashes = {}, {}
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "case":
            cases[words[1]] = words[2:]
        else:
            hashes[words[0]] = words[1]
    return cases, hashes


def digest(path):
    if not os.path.exists(path):
        return "missing"
    if path.endswith(".png"):
        with Image.open(path) as image:
            image.load()
            pixels = f"{image.mode} {image.width}x{image.height}\n".encode() + image.tobytes()
        return hashlib.sha256(pixels).hexdigest()
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fresh_hashes(demo_dir, cases, hashes):
    got, failures = {}, []
    for name, options in cases.items():
        limit = None
        if options and options[0].startswith("@processors="):
            limit = set(sorted(os.sched_getaffinity(0))[:int(options[0].split("=", 1)[1])])
            options = options[1:]
        with tempfile.TemporaryDirectory() as work:
            command = [os.path.join(demo_dir, "kvdemo-capture"), "--data", demo_dir,
                       "--frames", "frames.csv", "--wav", "sound.wav"] + options
            proc = subprocess.run(command, cwd=work, capture_output=True, text=True, timeout=600,
                                  preexec_fn=(lambda: os.sched_setaffinity(0, limit)) if limit else None)
            if proc.returncode not in (0, 124):
                failures.append(f"{name}: status {proc.returncode}: {proc.stderr.strip()}")
                continue
            for key in hashes:
                case, file = key.split("/", 1)
                if case == name:
                    got[key] = digest(os.path.join(work, file))
    return got, failures


def refresh(fixture, got):
    lines = []
    for line in open(fixture, encoding="utf-8"):
        words = line.split()
        if len(words) == 2 and words[0] in got:
            line = f"{words[0]} {got[words[0]]}\n"
        lines.append(line)
    with open(fixture, "w", encoding="utf-8") as f:
        f.writelines(lines)


def main():
    demo_dir, fixture = os.path.abspath(sys.argv[1]), sys.argv[2]
    cases, hashes = read_fixture(fixture)
    got, failures = fresh_hashes(demo_dir, cases, hashes)
    if "--refresh" in sys.argv[3:]:
        if failures:
            print("\n".join("FAIL: " + f for f in failures), file=sys.stderr)
            return 1
        refresh(fixture, got)
        changed = [key for key in hashes if got[key] != hashes[key]]
        print(f"rewrote {len(got)} hashes, {len(changed)} changed: {' '.join(changed)}")
        return 0
    for key, want in hashes.items():
        if key in got and got[key] != want:
            failures.append(f"{key}: {got[key]}, expected {want}")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

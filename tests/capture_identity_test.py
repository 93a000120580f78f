#!/usr/bin/env python3
"""The runner's frames CSV, WAV and PNGs are byte for byte what they were when
first recorded (tests/fixtures/capture_identity.txt), for the same keys and seed.
Usage: capture_identity_test.py DEMO_DIR FIXTURE"""
import hashlib
import os
import subprocess
import sys
import tempfile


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


def main():
    demo_dir, fixture = os.path.abspath(sys.argv[1]), sys.argv[2]
    cases, hashes = read_fixture(fixture)
    failures = []
    for name, options in cases.items():
        with tempfile.TemporaryDirectory() as work:
            command = [os.path.join(demo_dir, "kvdemo-capture"), "--data", demo_dir,
                       "--frames", "frames.csv", "--wav", "sound.wav"] + options
            proc = subprocess.run(command, cwd=work, capture_output=True, text=True, timeout=600)
            if proc.returncode not in (0, 124):
                failures.append(f"{name}: status {proc.returncode}: {proc.stderr.strip()}")
                continue
            for key, want in hashes.items():
                case, file = key.split("/", 1)
                if case != name:
                    continue
                path = os.path.join(work, file)
                got = hashlib.sha256(open(path, "rb").read()).hexdigest() if os.path.exists(path) else "missing"
                if got != want:
                    failures.append(f"{key}: {got}, expected {want}")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

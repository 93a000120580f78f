#!/usr/bin/env python3
"""Loads each tune in two independent players, openmpt123 and xmp, checks
neither warns, and that they agree on the length (within a second) and
that it is at least 90 seconds. Both players quietly accept a truncated
file, so the file's size is also checked against its header."""
import re
import subprocess
import sys


def run(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    text = done.stdout + done.stderr
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({done.returncode}):\n{text}")
    warnings = [l for l in text.splitlines() if re.search(r"warn|error|invalid|unsupported", l, re.I)]
    if warnings:
        sys.exit(f"{' '.join(cmd)} warned:\n" + "\n".join(warnings))
    return text


def openmpt_seconds(path):
    text = run(["openmpt123", "--info", path])
    m = re.search(r"^Duration\.*:\s*(?:(\d+):)?(\d+):(\d+(?:\.\d+)?)", text, re.M)
    if not m:
        sys.exit(f"openmpt123 gave no duration for {path}:\n{text}")
    hours, minutes, seconds = m.groups()
    return int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds)


def xmp_seconds(path):
    text = run(["xmp", "--norc", "--load-only", "-v", path])
    m = re.search(r"^Duration\s*:\s*(?:(\d+)min)?(\d+)s", text, re.M)
    if not m:
        sys.exit(f"xmp gave no duration for {path}:\n{text}")
    return int(m.group(1) or 0) * 60 + int(m.group(2))


def check_size(path):
    data = open(path, "rb").read()
    if len(data) < 1084 or data[1080:1084] != b"M.K.":
        sys.exit(f"{path}: no M.K. tag at offset 1080")
    patterns = max(data[952:1080]) + 1
    samples = sum(2 * int.from_bytes(data[20 + 30 * i + 22:20 + 30 * i + 24], "big") for i in range(31))
    if len(data) != 1084 + 1024 * patterns + samples:
        sys.exit(f"{path}: {len(data)} bytes, the header accounts for {1084 + 1024 * patterns + samples}")


def main(paths):
    for path in paths:
        check_size(path)
        a, b = openmpt_seconds(path), xmp_seconds(path)
        print(f"{path}: openmpt123 {a:.3f} s, xmp {b} s")
        if abs(a - b) > 1.0:
            sys.exit(f"{path}: players disagree on the length")
        if min(a, b) < 90:
            sys.exit(f"{path}: shorter than 90 s")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: tune_players_check.py FILE...")
    main(sys.argv[1:])

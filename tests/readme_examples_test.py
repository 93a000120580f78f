#!/usr/bin/python3
"""Runs the README's headless examples as a user would type them: every
kvdemo-capture command in its sh blocks, in a fresh folder, with the built
program. Each must end as the demo's show does (status 0) and leave every
output it names; a film example runs its first seconds only (--until), as a
whole film takes a minute of processor time and its command line is the same;
a clip, which names its own span, runs as written.
The example's text screen must show the setup menu and its picture the whole
title (no row still black).

Usage: readme_examples_test.py README DEMO_DIR
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

from PIL import Image

readme, demo_dir = sys.argv[1], os.path.abspath(sys.argv[2])
FILM_UNTIL_MS = "3000"
failures = []


def commands(text):
    """The kvdemo-capture commands of the ```sh blocks, continuation lines joined."""
    found = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        for line in block.replace("\\\n", " ").splitlines():
            words = shlex.split(line, comments=True)
            if words and os.path.basename(words[0]) == "kvdemo-capture":
                found.append(words)
    return found


def outputs(words):
    """(option, file) for each output the command names, '-' left out."""
    named = []
    for option, value in zip(words, words[1:]):
        if option in ("--timeline", "--frames", "--wav", "--video"):
            named.append((option, value))
        elif option in ("--png-at", "--text-at"):
            named.append((option, value.split(":", 1)[1]))
    return [(o, f) for o, f in named if f != "-"]


def check(words, work):
    film = "--video" in words
    # A film that names its own span (a clip) runs as written.
    shorten = film and "--until" not in words
    argv = [os.path.join(demo_dir, "kvdemo-capture")] + words[1:] + (["--until", FILM_UNTIL_MS] if shorten else [])
    run = subprocess.run(argv, cwd=work, capture_output=True, text=True, timeout=600)
    wanted = 124 if film else 0
    if run.returncode != wanted:
        return f"status {run.returncode}, not {wanted}: {run.stderr.strip()}"
    if "--timeline" in words and words[words.index("--timeline") + 1] == "-":
        if not re.match(r"\d+\.\d+ \S", run.stdout):
            return f"no timeline on standard output: {run.stdout[:200]!r}"
    for option, name in outputs(words):
        path = os.path.join(work, name)
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            return f"{option} {name}: no file, or an empty one"
        if option == "--text-at":
            with open(path, encoding="utf-8") as f:
                screen = f.read()
            if "Sounddevice" not in screen:
                return f"{name} does not show the setup menu:\n{screen[:400]}"
        if option == "--png-at":
            picture = Image.open(path).convert("RGB")
            w, h = picture.size
            rows = [max(max(p) for p in picture.crop((0, y, w, y + 1)).getdata()) for y in range(h)]
            black = [y for y, brightest in enumerate(rows) if brightest <= 24]
            if black:
                return f"{name} is not whole: {len(black)} rows black from row {black[0]}"
    return None


found = commands(open(readme, encoding="utf-8").read())
if len(found) < 4:
    sys.exit(f"FAIL: only {len(found)} kvdemo-capture examples found in {readme}")
for words in found:
    with tempfile.TemporaryDirectory() as work:
        problem = check(words, work)
    label = shlex.join(words)
    print(("FAIL: " if problem else "ok: ") + label + (f"\n  {problem}" if problem else ""))
    if problem:
        failures.append(label)
sys.exit(1 if failures else 0)

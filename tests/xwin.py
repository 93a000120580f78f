"""The X side of the window tests: finding a window, screenshots of it.

`xdotool search` fails outright (BadWindow) when a window goes while it scans
the tree, and `import` may take seconds on a busy X server: both are tried
again until a deadline, and what went wrong is said, not swallowed."""
import io
import os
import subprocess
import sys
import time

import numpy as np
from PIL import Image


class XError(Exception):
    pass


def rerun_under_xvfb(screen="1024x768x24"):
    """Runs this test script again, with its arguments, under an X server of
    its own; its exit status, or None when this is that run."""
    if os.environ.get("KV_INSIDE_XVFB") == "1":
        return None
    env = dict(os.environ, KV_INSIDE_XVFB="1")
    return subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {screen}", "/usr/bin/python3",
                           os.path.abspath(sys.argv[0]), *sys.argv[1:]], env=env).returncode


def find_window(search_args, limit_s=60, alive=None):
    """The first window `xdotool search --onlyvisible SEARCH_ARGS` finds,
    tried again until limit_s; raises XError with the last error. `alive`, when
    given, is asked between tries whether the program is still there."""
    deadline = time.monotonic() + limit_s
    last = "nothing found"
    while True:
        try:
            p = subprocess.run(["xdotool", "search", "--onlyvisible", *search_args],
                               capture_output=True, text=True, timeout=max(1.0, deadline - time.monotonic()))
            ids = p.stdout.split()
            if ids:
                return ids[0]
            if p.stderr.strip():
                last = f"xdotool: {p.stderr.strip().splitlines()[-1]}"
        except subprocess.TimeoutExpired:
            last = "xdotool search did not answer"
        if alive is not None and not alive():
            raise XError(f"the program ended before its window appeared ({last})")
        if time.monotonic() > deadline:
            raise XError(f"no window within {limit_s} s ({last})")
        time.sleep(0.1)


def screenshot(win, limit_s=60):
    """The window's picture as a float RGB array; raises XError when `import`
    fails or does not answer within limit_s."""
    try:
        p = subprocess.run(["import", "-window", win, "png:-"], capture_output=True, timeout=limit_s)
    except subprocess.TimeoutExpired:
        raise XError(f"import of window {win} did not answer within {limit_s} s") from None
    if p.returncode != 0 or not p.stdout:
        raise XError(f"import of window {win}: status {p.returncode}, "
                     f"{p.stderr.decode(errors='replace').strip()[:200]}")
    return np.asarray(Image.open(io.BytesIO(p.stdout)).convert("RGB"), dtype=np.float64)

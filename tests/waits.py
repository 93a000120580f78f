"""Waits for a state in the tests that drive a program from outside."""
import time


def await_state(check, limit_s=30, every_s=0.05):
    """Polls check() until it gives something true; None at the deadline."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        got = check()
        if got:
            return got
        time.sleep(every_s)
    return None

"""Waiting for a condition instead of sleeping for a fixed time."""

import time


class wait_timeout(AssertionError):
    pass


def wait_until(condition, timeout, what, interval=0.05):
    """Polls `condition` until it returns a true value, which is returned; raises wait_timeout
    naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise wait_timeout(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def holds_for(condition, seconds, interval=0.05):
    """True when `condition` stays true for `seconds` (for checking that something does NOT
    happen, after a positive signal showed that it had its chance)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            return False
        time.sleep(interval)
    return bool(condition())

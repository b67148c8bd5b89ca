"""Children that do not outlive the test process, even when it is killed (a ctest timeout sends
SIGKILL, and no cleanup of ours runs then)."""

import ctypes
import signal

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """preexec_fn for subprocess.Popen: the child gets SIGKILL when the test process ends. The
    setting survives exec, so it holds for the program the child becomes."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def terminate_with_parent():
    """As die_with_parent, with SIGTERM: for a child that must stop its own children first."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)

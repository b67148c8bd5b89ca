"""GUI test harness: a private X display and session bus, a test CA, an HTTPS test server, a runner
that trusts the CA for one program only, and X window helpers. See ../README.md."""

from .display import private_display, private_session_bus
from .tls import test_pki
from .https_server import https_test_server, route
from .runner import launched_program, launch
from . import x11
from .testcase import gui_test_case, main

__all__ = [
    "private_display",
    "private_session_bus",
    "test_pki",
    "https_test_server",
    "route",
    "launched_program",
    "launch",
    "x11",
    "gui_test_case",
    "main",
]

"""unittest base class: each test gets a temporary directory, a private display and session bus,
and on request a test PKI with an HTTPS server; programs it launches are stopped afterwards."""

import os
import shutil
import sys
import tempfile
import unittest

from .display import private_display, private_session_bus
from .https_server import https_test_server
from .runner import launch
from .tls import test_pki


class gui_test_case(unittest.TestCase):
    """Set `program` (a path) in the subclass or through the environment variable named by
    `program_variable`."""

    program_variable = None
    program = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orl-gui-")
        self.addCleanup(self._remove_tmp)
        self.display = self.enter_context(private_display())
        self.bus = self.enter_context(private_session_bus())
        self._pki = None
        if self.program is None and self.program_variable:
            self.program = os.environ.get(self.program_variable)
        if not self.program:
            self.fail(f"no program under test (set {self.program_variable})")

    def enter_context(self, manager):
        value = manager.__enter__()
        self.addCleanup(manager.__exit__, None, None, None)
        return value

    def _remove_tmp(self):
        if os.environ.get("ORL_GUI_KEEP_TMP"):
            sys.stderr.write(f"kept {self.tmp}\n")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    @property
    def pki(self):
        if self._pki is None:
            self._pki = test_pki(os.path.join(self.tmp, "pki"))
        return self._pki

    def start_server(self, routes=None):
        """An HTTPS server with the test certificate; stopped after the test."""
        return self.enter_context(https_test_server(self.pki, routes))

    def base_env(self, **overrides):
        """A small, explicit environment: the private display and bus, a private home and XDG
        directories under the test's temporary directory. A value of None removes a variable."""
        home = os.path.join(self.tmp, "home")
        for sub in ("", ".local/share", ".cache", ".config"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display.name,
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_RUNTIME_DIR": self._runtime_dir(),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            # The private bus has no accessibility bus. Said outright, so that the engine's sandbox
            # does not point web processes at an accessibility proxy it never started (they warn).
            "WEBKIT_A11Y_BUS_ADDRESS": "",
            "LANG": "C.UTF-8",
        }
        for key, value in overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def _runtime_dir(self):
        path = os.path.join(self.tmp, "runtime")
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def launch(self, args=(), env=None, trust_test_ca=True, name="program"):
        """Starts the program under test with `args`; it is stopped (with its helper processes)
        after the test if it is still running."""
        program = launch([self.program, *args], env if env is not None else self.base_env(),
                         self.tmp, bundle=self.pki.bundle if trust_test_ca else None, name=name)
        self.addCleanup(program.stop)
        return program


# The exit status of a script whose tests were all skipped (ctest's SKIP_RETURN_CODE).
SKIPPED_STATUS = 77


def main():
    """Entry point for a test script: `python3 script.py [Class.test_name ...]`.

    With ORL_GUI_AS_USER set and run as root, the script runs again as an unprivileged user (see
    as_user). A run in which every test was skipped ends with SKIPPED_STATUS, after one line
    "skipped: Class.test_name: reason" for each."""
    if os.environ.get("ORL_GUI_AS_USER") and os.geteuid() == 0:
        from .as_user import rerun
        sys.exit(rerun(sys.argv))
    result = unittest.main(module="__main__", verbosity=2, exit=False).result
    for test, reason in result.skipped:
        print(f"skipped: {test.id().removeprefix('__main__.')}: {reason}", flush=True)
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED_STATUS)
    sys.exit(0)

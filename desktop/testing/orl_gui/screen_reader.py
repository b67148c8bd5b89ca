"""A real accessibility bus on a test's private display and session bus, and Debian's screen reader
(Orca) on it, whose speech is read from its debug file instead of being sent to a synthesiser."""

import os
import re
import signal
import subprocess
import sys
import time

from .lifetime import die_with_parent, terminate_with_parent
from .waiting import wait_until

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# How long to wait for another Orca of this user to end before starting one.
OTHER_ORCA_WAIT = 180
ORCA = "/usr/bin/orca"

# Orca writes its debug file through a block buffer and never flushes it, so what it has just said
# can sit in memory while it waits for the next event. This runs the installed orca unchanged, with
# its own open() (the one its launcher opens the debug file with, in Orca 43 and 48 alike) giving a
# line-buffered file; it can go if Orca flushes the file itself (43.1 and 48.1 do not).
_LINE_BUFFERED_ORCA = """
import builtins, runpy, sys
def line_buffered_open(file, mode="r", buffering=-1, *args, **kwargs):
    if buffering == -1 and "b" not in mode:
        buffering = 1
    return builtins.open(file, mode, buffering, *args, **kwargs)
sys.argv.pop(0)
runpy.run_path(sys.argv[0], init_globals={"open": line_buffered_open}, run_name="__main__")
"""

# The words Orca speaks before an object's name for the roles the tests listen for, by Orca's major
# version: 43 calls every landmark "landmark", 48 names the kind ("main content" for <main>).
ROLE_WORDS = {
    43: {"main": "landmark", "alert": "notification"},
    48: {"main": "main content", "alert": "notification"},
}


def orca_version():
    """The installed Orca's version as numbers, (43, 1) say."""
    result = subprocess.run(
        ["/usr/bin/python3", "-c", "from orca import orca_platform; print(orca_platform.version)"],
        capture_output=True, text=True, timeout=30, check=True)
    return tuple(int(part) for part in re.findall(r"\d+", result.stdout))


def role_words():
    """ROLE_WORDS for the installed Orca."""
    version = orca_version()
    if version[0] not in ROLE_WORDS:
        raise AssertionError(f"no role words known for Orca {version}: listen to what it says for "
                             f"each role in ROLE_WORDS and add its wording there")
    return ROLE_WORDS[version[0]]


# One utterance per line: "SPEECH OUTPUT: 'text'" and then the voice, as {...} or [{...}].
_SPEECH = re.compile(r"SPEECH OUTPUT: '(.*?)'\s*(?:\[?\{.*)?$", re.M)


def accessibility_env(env):
    """`env` for a program that takes part in the accessibility bus: the toolkit bridge on, the bus
    found through the session bus, settings kept in memory (the bus launcher and Orca would write
    into the user's dconf database otherwise)."""
    env = dict(env)
    env.pop("NO_AT_BRIDGE", None)
    env.pop("WEBKIT_A11Y_BUS_ADDRESS", None)
    env["GSETTINGS_BACKEND"] = "memory"
    return env


def other_orcas():
    """Pids of Orca processes of this user; Orca refuses to start while one runs."""
    result = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True,
                            text=True)
    return [int(p) for p in result.stdout.split()]


def _stop_group(process):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class accessibility_bus:
    """Context manager: the AT-SPI bus launcher started at once on the session bus `env` names (the
    test's private bus has no service directories, so nothing would activate it). The registry
    daemon is activated on the accessibility bus itself. `.address` is that bus's address."""

    def __init__(self, env):
        self.env = accessibility_env(env)
        self.process = None
        self.address = None

    def __enter__(self):
        # The launcher's bus daemon and registry outlive it when it is killed; the shell in front
        # takes the whole process group down when the test process dies (a ctest timeout).
        self.process = subprocess.Popen(
            ["sh", "-c", 'trap "kill -KILL 0" TERM; "$@" & wait', "sh", LAUNCHER,
             "--launch-immediately", "--a11y=1", "--screen-reader=1"], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=terminate_with_parent)

        def address():
            if self.process.poll() is not None:
                raise AssertionError(f"{LAUNCHER} ended with status {self.process.returncode}")
            result = subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                 "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"], env=self.env,
                capture_output=True, text=True, timeout=30)
            found = re.search(r"'([^']+)'", result.stdout)
            return found.group(1) if result.returncode == 0 and found else None

        self.address = wait_until(address, 30, "the accessibility bus")
        return self

    def __exit__(self, *exc):
        _stop_group(self.process)
        return False


class screen_reader:
    """Context manager: Orca on the accessibility bus of `env`, its preferences in `directory`, its
    debug log at `.log_path`. Speech goes nowhere but the log (SPEECHD_CMD names a program that
    starts no speech server). `mark()` notes where the log stands; `spoken(mark)` lists what was
    said after it."""

    def __init__(self, env, directory):
        self.env = accessibility_env(env)
        self.env["SPEECHD_CMD"] = "/bin/false"
        self.prefs = os.path.join(directory, "orca-prefs")
        self.log_path = os.path.join(directory, "orca-debug.log")
        self.errors_path = os.path.join(directory, "orca-stderr.log")
        self.process = None

    def __enter__(self):
        os.makedirs(self.prefs, exist_ok=True)
        # Orca refuses to start while another Orca of this user runs (another test on a shared
        # machine, say): wait for it to end, and start again if one got in first.
        for _ in range(3):
            wait_until(lambda: not other_orcas(), OTHER_ORCA_WAIT, "another Orca to end")
            with open(self.errors_path, "wb") as errors:
                self.process = subprocess.Popen(
                    [sys.executable, "-c", _LINE_BUFFERED_ORCA, ORCA, "-u", self.prefs,
                     "--debug-file", self.log_path], env=self.env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True,
                    preexec_fn=die_with_parent)
            try:
                self.wait_for_speech(0, lambda said: "Screen reader on." in said, 60,
                                     "Orca to start")
                return self
            except AssertionError:
                _stop_group(self.process)
                if not other_orcas():
                    raise
        raise AssertionError("Orca did not start: another Orca of this user kept running")

    def __exit__(self, *exc):
        _stop_group(self.process)
        return False

    def _log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def errors(self, tail=2000):
        """The end of what Orca wrote to its standard error (a traceback, when it failed)."""
        try:
            with open(self.errors_path, "rb") as f:
                return f.read()[-tail:].decode(errors="replace")
        except FileNotFoundError:
            return ""

    def mark(self):
        return len(self._log())

    def spoken(self, mark=0):
        """The utterances after `mark`, in order."""
        text = self._log()[mark:].decode(errors="replace")
        return [m.group(1) for m in _SPEECH.finditer(text)]

    def wait_for_speech(self, mark, predicate, timeout, what):
        """Waits until `predicate` holds for the text of every utterance after `mark` joined by
        newlines; returns that list."""

        def check():
            if self.process.poll() is not None:
                raise AssertionError(f"Orca ended with status {self.process.returncode}; the end "
                                     f"of its error output: {self.errors()!r}")
            said = self.spoken(mark)
            return said if predicate("\n".join(said)) else None

        try:
            return wait_until(check, timeout, what)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; Orca said {self.spoken(mark)}") from None

    def settle(self, quiet=0.7, timeout=15):
        """Waits until the log has not grown for `quiet` seconds."""
        last, since = self.mark(), time.monotonic()

        def quiet_now():
            nonlocal last, since
            now = self.mark()
            if now != last:
                last, since = now, time.monotonic()
            return time.monotonic() - since >= quiet

        wait_until(quiet_now, timeout, "Orca to fall quiet")

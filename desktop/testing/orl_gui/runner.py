"""Starting a program under test: its own process group, captured output, the test CA trusted for
it alone (a private mount namespace in which the CA bundle is bound over the system's), under the
caller's own uid."""

import os
import signal
import subprocess

from .lifetime import die_with_parent

# Runs a program in place with a CA bundle bound over the system's, keeping the caller's uid (the
# same script make run uses).
WITH_CA = os.path.normpath(os.path.join(os.path.dirname(__file__), "../../../scripts/with_ca.sh"))


def _namespace_prefix(bundle):
    return [] if bundle is None else ["sh", WITH_CA, bundle]


class launched_program:
    """A running program. The process is the program itself (the namespace wrapper execs into it),
    so `pid` is the program's and `wait()` returns its exit status."""

    def __init__(self, argv, env, directory, bundle=None, name="program"):
        self.stdout_path = os.path.join(directory, f"{name}.stdout")
        self.stderr_path = os.path.join(directory, f"{name}.stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                _namespace_prefix(bundle) + list(argv), env=env, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True, preexec_fn=die_with_parent)
        self.pid = self.process.pid

    def alive(self):
        return self.process.poll() is None

    def wait(self, timeout=60):
        """The exit status; a negative value is the signal that ended it."""
        return self.process.wait(timeout)

    @property
    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    @property
    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        """Ends the program and every process of its group (the engine's helper processes
        included); safe to call more than once."""
        try:
            os.killpg(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


def launch(argv, env, directory, bundle=None, name="program"):
    return launched_program(argv, env, directory, bundle, name)

"""A private Xvfb display and a private D-Bus session bus with no services."""

import os
import subprocess
import tempfile

from .lifetime import die_with_parent
from .waiting import wait_until

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def _read_line_from(fd, timeout, what):
    """Reads one line that a child writes to the pipe `fd` once it is ready."""
    data = b""
    os.set_blocking(fd, False)

    def ready():
        nonlocal data
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            return False
        if not chunk:
            raise RuntimeError(f"{what} closed its ready pipe without writing")
        data += chunk
        return b"\n" in data

    wait_until(ready, timeout, what)
    return data.split(b"\n", 1)[0].decode().strip()


def _start_with_ready_pipe(argv_for_fd, what):
    """Starts the daemon that `argv_for_fd(fd)` describes, which writes one line to `fd` once it is
    ready; returns the process and that line."""
    read_fd, write_fd = os.pipe()
    try:
        process = subprocess.Popen(
            argv_for_fd(write_fd), pass_fds=[write_fd], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=die_with_parent)
        os.close(write_fd)
        write_fd = -1
        return process, _read_line_from(read_fd, 30, what)
    finally:
        if write_fd >= 0:
            os.close(write_fd)
        os.close(read_fd)


def _stop(process):
    if process is None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class private_display:
    """Context manager: an Xvfb server on the first free display number (chosen by Xvfb itself).
    `.name` is the DISPLAY value."""

    def __init__(self, width=1280, height=1024, depth=24):
        self.geometry = f"{width}x{height}x{depth}"
        self.process = None
        self.name = None

    def __enter__(self):
        self.process, display = _start_with_ready_pipe(
            lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0", self.geometry,
                        "-nolisten", "tcp", "-noreset"], "Xvfb to report its display")
        self.name = ":" + display
        return self

    def __exit__(self, *exc):
        _stop(self.process)
        return False


class private_session_bus:
    """Context manager: a dbus-daemon whose configuration names no service directories, so that
    nothing (desktop portal, accessibility bus) is ever auto-activated. `.address` is the
    DBUS_SESSION_BUS_ADDRESS value."""

    def __init__(self):
        self.process = None
        self.address = None
        self._dir = None

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="orl-bus-")
        config = os.path.join(self._dir.name, "bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(dir=self._dir.name))
        self.process, self.address = _start_with_ready_pipe(
            lambda fd: ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                        "--nosyslog", f"--print-address={fd}"], "dbus-daemon to print its address")
        return self

    def __exit__(self, *exc):
        _stop(self.process)
        if self._dir is not None:
            self._dir.cleanup()
        return False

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


class private_display:
    """Context manager: an Xvfb server on the first free display number (chosen by Xvfb itself).
    `.name` is the DISPLAY value."""

    def __init__(self, width=1280, height=1024, depth=24):
        self.geometry = f"{width}x{height}x{depth}"
        self.process = None
        self.name = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.geometry,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=die_with_parent)
            os.close(write_fd)
            write_fd = -1
            self.name = ":" + _read_line_from(read_fd, 30, "Xvfb to report its display")
        finally:
            if write_fd >= 0:
                os.close(write_fd)
            os.close(read_fd)
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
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
        read_fd, write_fd = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                 "--nosyslog", f"--print-address={write_fd}"],
                pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=die_with_parent)
            os.close(write_fd)
            write_fd = -1
            self.address = _read_line_from(read_fd, 30, "dbus-daemon to print its address")
        finally:
            if write_fd >= 0:
                os.close(write_fd)
            os.close(read_fd)
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._dir is not None:
            self._dir.cleanup()
        return False

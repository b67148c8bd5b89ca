"""A private Wayland compositor for the GUI tests: Debian's weston on its headless backend with the
software renderer, its protocol traffic logged, and a module that closes every window on demand
(a headless compositor has no input, and no client may close another's window)."""

import os
import re
import signal
import subprocess
import tempfile

from .lifetime import die_with_parent
from .waiting import wait_until

# xdg_toplevel requests as weston's protocol log writes them (weston 14 adds the client's process):
#   [time][proto] client 0x... rq xdg_toplevel@18.set_app_id("com.example")        (weston 10)
#   [time][proto] client 0x... (PID 147) rq xdg_toplevel@20.set_app_id("com.example")  (weston 14)
_REQUEST = re.compile(r'client (0x[0-9a-f]+) (?:\(PID \d+\) )?rq xdg_toplevel@(\d+)\.'
                      r'(set_title|set_app_id)\("(.*)"\)')


class private_compositor:
    """Context manager: weston with its own runtime directory. A client gets `.runtime_dir` as its
    XDG_RUNTIME_DIR and `.display` as its WAYLAND_DISPLAY (a name in that directory: the engine's
    sandbox binds the socket from there, and a web process given an absolute WAYLAND_DISPLAY
    cannot connect). `close_windows()` asks every window to close."""

    def __init__(self, close_module):
        self.close_module = close_module
        self.process = None
        self.display = None
        self._dir = None

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="orl-wayland-")
        os.chmod(self._dir.name, 0o700)
        self.log_path = os.path.join(self._dir.name, "weston.log")
        self.runtime_dir = self._dir.name
        self.display = "wayland-orl"
        env = dict(os.environ, XDG_RUNTIME_DIR=self._dir.name)
        for name in ("WAYLAND_DISPLAY", "DISPLAY"):
            env.pop(name, None)
        # weston 10's spelling of the backend and the renderer; weston 14 still takes both (the
        # renderer as a deprecated alias of --renderer=pixman, which weston 10 lacks).
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=wayland-orl",
             "--idle-time=0", f"--modules={self.close_module}", "--logger-scopes=log,proto",
             f"--log={self.log_path}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=die_with_parent)
        try:
            wait_until(lambda: self.process.poll() is not None or (
                os.path.exists(os.path.join(self.runtime_dir, self.display)) and
                "orl_weston_close" in self.log()), 30,
                "weston to listen with the close module")
            if self.process.poll() is not None:
                raise RuntimeError(f"weston ended with status {self.process.returncode}:\n"
                                   f"{self.log()}")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._dir is not None:
            self._dir.cleanup()
            self._dir = None
        return False

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def toplevels(self):
        """Every toplevel window a client has made: [{"title": ..., "app_id": ...}], in order."""
        windows = {}
        for client, number, request, value in _REQUEST.findall(self.log()):
            windows.setdefault((client, number), {})["title" if request == "set_title"
                                                     else "app_id"] = value
        return list(windows.values())

    def close_windows(self):
        """Asks every window to close (xdg_toplevel.close), as a close button does."""
        # The close module's signal (desktop/testing/weston/close_windows.c).
        self.process.send_signal(signal.SIGRTMIN + 3)

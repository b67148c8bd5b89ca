#!/usr/bin/python3
"""How the real orlendis-desktop lives with a failing web process, under a private display and bus:
a page stuck in a loop (from its load or after a click) gets the message and its button, and loses
it when it answers again; a window closed on a stuck page takes the web process with it; a web
process that ends long after each load still ends at the message; a web process ended as it starts
ends the shell with a report, or is recovered from where the engine allows it; a redirect to a
file: URL never opens the file."""

import ctypes
import os
import signal
import subprocess
import sys
import time

import orl_gui
from orl_gui import route, x11
from orl_gui.https_server import REPORT_SCRIPT
from orl_gui.runner import launch
from orl_gui.waiting import holds_for, wait_until
from startup_gui_test import startup_case, web_processes

PAGE_COLOUR = "#3366CC"
SANDBOX_LINE = "web pages run without the engine's sandbox"


def page(script=""):
    return route(f"<!doctype html><html><head>{REPORT_SCRIPT}"
                 f"<style>html{{background:{PAGE_COLOUR}}}</style></head>"
                 f"<body style='margin:0;height:100vh'><script>{script}</script></body></html>")


def alive(pid):
    """Whether `pid` is a process that has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class recovery_case(startup_case):
    def serve(self, *scripts):
        """Serves the root with the i-th script on the i-th load (the last one from then on); each
        load reports {"load": i}."""
        self.loads = []

        def root(request):
            self.loads.append(request)
            n = len(self.loads)
            return page(f"orlReport({{load: {n}}});" + scripts[min(n, len(scripts)) - 1])
        self.server = self.start_server({"/": root})
        return self.server

    def wait_for_load(self, n, what):
        return self.server.wait_for_report(lambda r: r == {"load": n}, timeout=60, what=what)

    def env(self):
        return {"DISPLAY": self.display.name, "PATH": "/usr/bin:/bin"}

    def key(self, window, name):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window), "key", name],
                       env=self.env(), check=True, timeout=30, capture_output=True)

    def centre_shows(self, window):
        """The colour at the centre of the window and the number of colours in it."""
        path = self.window_png(window, "window.png")
        out = subprocess.run(["convert", path, "-gravity", "center", "-crop", "1x1+0+0", "-depth",
                              "8", "txt:-"], capture_output=True, text=True, check=True).stdout
        return out.upper(), self.distinct_colours(path)

    def shows_page(self, window):
        return PAGE_COLOUR in self.centre_shows(window)[0]

    def shows_message(self, window):
        # Over the page or over an empty view: the centre is not the page, and text is drawn.
        centre, colours = self.centre_shows(window)
        return PAGE_COLOUR not in centre and colours > 4

    def wait_for_message(self, window, timeout=60):
        """Waits until the message covers the centre of the window; returns the seconds taken."""
        start = time.monotonic()
        wait_until(lambda: self.shows_message(window), timeout, "the message")
        return time.monotonic() - start

    def kill_web_processes(self, shell):
        victims = wait_until(lambda: web_processes(shell.pid), 60, "a web process")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not any(alive(pid) for pid in victims), 30,
                   "the killed web process to go")


# The page spins from its load on; the engine finds out when the page does not answer the next
# input (3 s), the shell shows the message after its grace (3 s more).
SPIN = "setTimeout(() => { for (;;) {} }, 200);"


class hung_page(recovery_case):
    def test_a_page_stuck_from_its_load_gets_the_message_whose_button_ends_it_and_reloads(self):
        self.serve(SPIN, "")
        shell = self.start_shell(self.server)
        window = self.main_window(shell)
        self.wait_for_load(1, "the first load")
        wait_until(lambda: self.shows_page(window), 60, "the page drawn")
        time.sleep(1)  # spinning by now
        stuck = web_processes(shell.pid)
        # The user tries to reload: the engine cannot, and now knows that the page does not answer.
        self.key(window, "F5")
        self.assertTrue(holds_for(lambda: self.shows_page(window), 2.5), "not before the grace")
        taken = 2.5 + self.wait_for_message(window)
        print(f"the message came {taken:.1f} s after the unanswered key", file=sys.stderr)
        self.assertEqual(len(self.loads), 1, "F5 does not reach a stuck page")
        # The message's button has the focus: Return presses it.
        self.key(window, "Return")
        self.wait_for_load(2, "the button to reload")
        wait_until(lambda: self.shows_page(window), 60, "the page drawn again")
        wait_until(lambda: not any(alive(pid) for pid in stuck), 10, "the stuck process to end")
        self.assertTrue(shell.alive())
        self.close(shell, window)

    def test_a_page_that_answers_again_loses_the_message_without_a_reload(self):
        # A click keeps the page busy for 12 s; then it answers again.
        busy = ("document.body.onclick = () => {"
                " const end = Date.now() + 12000; while (Date.now() < end) {}"
                " orlReport('answered'); };")
        self.serve(busy)
        shell = self.start_shell(self.server)
        window = self.main_window(shell)
        self.wait_for_load(1, "the first load")
        wait_until(lambda: self.shows_page(window), 60, "the page drawn")
        processes = web_processes(shell.pid)
        x11.click(self.display.name, window, 400, 300)
        self.wait_for_message(window, timeout=11)
        self.server.wait_for_report(lambda r: r == "answered", timeout=60)
        wait_until(lambda: self.shows_page(window), 30, "the message to go")
        self.assertEqual(len(self.loads), 1, "no reload")
        self.assertEqual(web_processes(shell.pid), processes, "the same web process")
        self.close(shell, window)

    def test_closing_the_window_of_a_stuck_page_ends_its_web_process_with_the_shell(self):
        # Nothing tells the engine that the page is stuck: the window is closed at once.
        self.serve(SPIN)
        shell = self.start_shell(self.server)
        window = self.main_window(shell)
        self.wait_for_load(1, "the load")
        time.sleep(1)
        stuck = web_processes(shell.pid)
        self.assertTrue(stuck)
        self.close(shell, window)
        ended = time.monotonic()
        # Left to itself, the stuck process spins until the engine's watchdog ends it (10 s).
        wait_until(lambda: not any(alive(pid) for pid in stuck), 3, "the stuck process to end")
        print(f"the stuck process ended {time.monotonic() - ended:.2f} s after the shell",
              file=sys.stderr)
        # Ending it is silent: the engine writes nothing about a process the shell ended.
        lines = [line for line in shell.stderr.splitlines() if SANDBOX_LINE not in line]
        self.assertEqual(lines, [])


class slow_failure(recovery_case):
    def test_a_web_process_ending_long_after_each_load_ends_at_the_message(self):
        # As a page that reaches the memory limit 30-odd seconds after each load.
        self.serve("")
        shell = self.start_shell(self.server)
        window = self.main_window(shell)
        self.wait_for_load(1, "the first load")
        self.kill_web_processes(shell)
        self.wait_for_load(2, "the reload")
        time.sleep(34)
        self.kill_web_processes(shell)
        self.wait_for_message(window)
        self.assertTrue(holds_for(lambda: len(self.loads) == 2 and not web_processes(shell.pid),
                                  3), "no second reload")
        self.key(window, "Return")
        self.wait_for_load(3, "the button to reload")
        self.close(shell, window)


# The engine's own error-level line when a web process ends before its handshake with the engine,
# one wording per engine version.
ENDED_AT_START_LINES = (
    "readPIDFromPeer: Unexpected short read",  # WebKitGTK 2.50 (Debian 12)
    "Connection: failed to receive credentials",  # WebKitGTK 2.54 (Debian 13), sandboxed only
)


def engine_version():
    """The web engine's (major, minor) version, as the shell was built against it."""
    out = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                         text=True, check=True).stdout
    return tuple(int(part) for part in out.split(".")[:2])


class file_watch:
    """Context manager: whether any process (in any mount namespace, so the engine's sandbox too)
    opens or reads `path` while it lives, by inotify."""
    IN_ACCESS, IN_OPEN, IN_NONBLOCK = 0x1, 0x20, 0o4000

    def __init__(self, path):
        self.path = path
        self._fd = -1

    def __enter__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        self._fd = libc.inotify_init1(self.IN_NONBLOCK)
        if self._fd < 0 or libc.inotify_add_watch(self._fd, os.fsencode(self.path),
                                                  self.IN_ACCESS | self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), f"cannot watch {self.path}")
        return self

    def __exit__(self, *exc):
        os.close(self._fd)
        return False

    def touched(self):
        """Whether the file was opened or read since the last call."""
        seen = False
        while True:
            try:
                seen = bool(os.read(self._fd, 4096)) or seen
            except BlockingIOError:
                return seen


class ended_at_start(recovery_case):
    def test_a_web_process_ended_as_it_starts_ends_the_shell_with_a_report_or_is_recovered(self):
        # The engine learns each new web process's id from the process itself, in its sandbox or
        # not; as root without the namespace capability (a container) it runs unsandboxed.
        # WebKitGTK 2.50 cannot go on without the id in either case; 2.54 cannot in its sandbox,
        # but without it reports the ended process like any other, and the shell recovers.
        recovers_unsandboxed = engine_version() >= (2, 54)
        cases = {"sandboxed": ((), False)}
        if os.geteuid() == 0:
            cases["without the sandbox"] = (("setpriv", "--bounding-set", "-sys_admin", "--"),
                                            recovers_unsandboxed)
        for name, (prefix, recovers) in cases.items():
            with self.subTest(name):
                server = self.serve("")
                shell = launch([*prefix, self.program],
                               self.base_env(ORLENDIS_PUBLIC_URL=server.origin), self.tmp,
                               bundle=self.pki.bundle, name=name.replace(" ", "-"))
                self.addCleanup(shell.stop)
                # Every web process is killed the moment it appears, before it can tell the
                # engine its id, until the shell ends or starts no more (it waits at the message).
                seen = set()
                last_new = time.monotonic()
                while shell.alive() and time.monotonic() - last_new < 5:
                    for pid in set(web_processes(shell.pid)) - seen:
                        os.kill(pid, signal.SIGKILL)
                        seen.add(pid)
                        last_new = time.monotonic()
                self.assertTrue(seen, "a web process was started")
                if prefix:
                    self.assertIn(SANDBOX_LINE, shell.stderr, "the case runs unsandboxed")
                if recovers:
                    self.assertTrue(shell.alive(), shell.stderr)
                    self.assertEqual(self.loads, [], "no page could load")
                    window = self.main_window(shell)
                    self.wait_for_message(window)
                    self.key(window, "Return")
                    self.wait_for_load(1, "the button to load the page")
                    wait_until(lambda: self.shows_page(window), 60, "the page drawn")
                    self.assertNotIn("ERROR", shell.stderr)
                    self.close(shell, window)
                    continue
                self.assertEqual(shell.wait(30), 101, shell.stderr)
                self.assertTrue(any(line in shell.stderr for line in ENDED_AT_START_LINES),
                                f"the engine's own line is kept: {shell.stderr}")
                self.assertIn("fatal error in thread 'main'", shell.stderr)
                self.assertIn("a web process ended as it started", shell.stderr)


class redirect_to_file(recovery_case):
    def test_a_redirect_to_a_file_url_never_opens_the_file_and_the_page_stays_or_comes_back(self):
        # The shell is never asked about this redirect (no navigation decision names the file: URL),
        # so it cannot refuse it first; the engine refuses it in the web process. WebKitGTK 2.50
        # then ends that process for having named the file: URL in its report of the failed load,
        # and the shell recovers as from any ended web process: one reload. 2.54 keeps the process
        # and the page; at the top level it fails the load as if for a blocked port, which the
        # shell must neither report nor show as an error page.
        process_ends = engine_version() < (2, 54)
        secret = os.path.join(self.tmp, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for the page")
        cases = {
            "frame": "const f = document.createElement('iframe'); f.src = '/to-file';"
                     " document.body.append(f);",
            "top level": "setTimeout(() => { location.href = '/to-file'; }, 100);",
        }
        for name, script in cases.items():
            with self.subTest(name), file_watch(secret) as watch:
                server = self.serve(script, "")
                server.set_route("/to-file", route.redirect(f"file://{secret}"))
                shell = self.start_shell(server, name=name.replace(" ", "-"))
                window = self.main_window(shell)
                self.wait_for_load(1, "the page")
                first = web_processes(shell.pid)
                server.wait_for_request("/to-file")
                if process_ends:
                    self.wait_for_load(2, "the page to come back")
                else:
                    self.assertTrue(first, "a web process shows the page")
                wait_until(lambda: self.shows_page(window), 60, "the page drawn")
                self.assertTrue(holds_for(lambda: len(self.loads) == (2 if process_ends else 1),
                                          2), "one reload where the process ended, else none")
                if not process_ends:
                    self.assertEqual(web_processes(shell.pid), first, "the same web process")
                self.assertEqual(len(server.requested("/to-file")), 1)
                self.assertFalse(watch.touched(), "the file was opened")
                self.assertTrue(shell.alive())
                self.assertNotIn("orlendis-desktop:", shell.stderr, "nothing is reported")
                self.close(shell, window)
                # The watch itself sees an open.
                with open(secret) as f:
                    f.read()
                self.assertTrue(watch.touched())


if __name__ == "__main__":
    orl_gui.main()

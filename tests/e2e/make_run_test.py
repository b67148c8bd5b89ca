"""`make run`'s script gets as far as a window showing the web client's setup or login screen, the
shell reaches the session bus (its colour-scheme question gets to the desktop portal there), and
closing that window stops the reference server it started.

Environment: ORLENDIS_BUILD_DIR (the build tree whose executables scripts/run.sh starts).
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop",
                                "testing"))

from orl_gui import gui_test_case, x11  # noqa: E402
from orl_gui.waiting import wait_until  # noqa: E402

SLOW_PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "bench",
                           "slow_portal.py")
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SHOTS = os.environ.get("ORL_E2E_SHOTS", os.path.join(os.getcwd(), "e2e-screenshots"))


class make_run(gui_test_case):
    program = os.path.join(ROOT, "scripts", "run.sh")

    def test_window_shows_the_client_and_closing_it_stops_the_server(self):
        env = self.base_env(ORLENDIS_RUN_LISTEN="127.0.0.1:0",
                            ORLENDIS_BUILD_DIR=os.environ.get("ORLENDIS_BUILD_DIR", "build/dev"))
        portal_out = os.path.join(self.tmp, "portal.out")
        with open(portal_out, "wb") as out:
            portal = subprocess.Popen(["/usr/bin/python3", SLOW_PORTAL, "0", "1"], env=env,
                                      stdin=subprocess.PIPE, stdout=out)
        self.addCleanup(portal.wait, 10)
        self.addCleanup(portal.stdin.close)
        portal_said = lambda: open(portal_out).read().split()  # noqa: E731
        wait_until(lambda: "ready" in portal_said(), 30, "the portal to own its name")
        out_path = os.path.join(self.tmp, "run.out")
        with open(out_path, "wb") as out:
            run = subprocess.Popen(["bash", self.program], env=env, cwd=ROOT, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(lambda: run.poll() is None and os.killpg(run.pid, 9))
        log = lambda: open(out_path, errors="replace").read()  # noqa: E731

        window = x11.wait_for_window(self.display.name, name="Orlendis", timeout=120)
        # The client reached the server's API: it then draws the setup (or login) screen.
        wait_until(lambda: "GET /api/v1/setup/status 200" in log(), 60,
                   "the client to read the setup status")
        # A shell that sees itself as root in a user namespace fails the bus's credential check.
        wait_until(lambda: "read" in portal_said(), 30, "the shell's colour-scheme Read")
        # The engine's sandbox nests inside make run's namespaces.
        self.assertNotIn("web pages run without the engine's sandbox", log())
        time.sleep(1)
        os.makedirs(SHOTS, exist_ok=True)
        x11.screenshot(self.display.name, os.path.join(SHOTS, "00-make-run.png"))
        server_pid = None
        port = re.search(r"reference server at https://localhost:(\d+)", log()).group(1)
        for line in subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True,
                                   text=True).stdout.splitlines():
            match = re.search(r"pid=(\d+)", line)
            if match:
                server_pid = int(match.group(1))
        self.assertIsNotNone(server_pid, log())

        x11.send_close_request(self.display.name, window)
        self.assertEqual(run.wait(60), 0, log())
        wait_until(lambda: not os.path.exists(f"/proc/{server_pid}"), 30,
                   "the reference server to stop")


if __name__ == "__main__":
    import orl_gui

    orl_gui.main()

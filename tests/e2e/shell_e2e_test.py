"""The whole product end to end: the real orlendis-desktop, driven by WebKitWebDriver, against the
reference server serving the real web client.

Environment: ORLENDIS_DESKTOP, ORLENDIS_SERVER (the two executables), ORLENDIS_WEB_ROOT (the built
web client), ORL_E2E_SHOTS (where screenshots go). Run: shell_e2e_test.py [Class.test_name ...]
"""

import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop",
                                "testing"))

from orl_gui import gui_test_case, launch, x11  # noqa: E402
from orl_gui.reference_server import reference_server  # noqa: E402
from orl_gui.waiting import wait_until  # noqa: E402

import webdriver  # noqa: E402

SHELL = os.environ.get("ORLENDIS_DESKTOP", "")
SERVER = os.environ.get("ORLENDIS_SERVER", "")
WEB_ROOT = os.environ.get("ORLENDIS_WEB_ROOT", "")
SHOTS = os.environ.get("ORL_E2E_SHOTS", os.path.join(os.getcwd(), "e2e-screenshots"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The screen drawn now: after a screen change the client keeps the one it replaced in the page for a
# while (hidden, inert), and a selector of the whole page would find that one first.
SHOWN = "#root > div:not(.replaced) "

class shell_e2e(gui_test_case):
    program = SHELL

    def setUp(self):
        super().setUp()
        os.makedirs(SHOTS, exist_ok=True)
        self.server = reference_server(self, os.path.join(self.tmp, "server"), SERVER,
                                       WEB_ROOT).start()
        # The shell trusts the server's development CA in its own mount namespace only.
        self.bundle = self.server.bundle
        self.env = self.base_env(ORLENDIS_PUBLIC_URL=self.server.url)

    def shot(self, session, name):
        # Let the engine paint the latest DOM first: a screenshot taken at once can show the frame
        # before.
        session.execute_async("const done = arguments[0];"
                              "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        time.sleep(0.3)
        path = os.path.join(SHOTS, f"{name}.png")
        session.screenshot(path)
        return path

    def start_driven_shell(self):
        port = free_port()
        env = dict(self.env, ORLENDIS_AUTOMATION="true")
        driver = launch(["WebKitWebDriver", f"--port={port}"], env, self.tmp, bundle=self.bundle,
                        name="webdriver")
        self.addCleanup(driver.stop)
        wait_until(lambda: _listening(port), 30, "WebKitWebDriver to listen")
        session = webdriver.Session(f"http://127.0.0.1:{port}", {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": SHELL, "args": []}}})
        self.addCleanup(session.close)
        return session

    @staticmethod
    def complete_setup(s, company, username, password, shot=None):
        """Fills the first-run setup form once its status is in, and waits for the login screen."""
        s.wait_for(SHOWN + "main h1", "Первоначальная настройка Orlendis")
        if shot:
            shot()
        button = s.find(SHOWN + "button[type=submit]")
        wait_until(lambda: not button.prop("disabled"), 30, "the setup button to be enabled")
        s.find(SHOWN + "input:not([type])").send_keys(company)
        s.find(SHOWN + "input[autocomplete=username]").send_keys(username)
        s.find(SHOWN + "input[type=password]").send_keys(password)
        button.click()
        s.wait_for(SHOWN + "main.panel.narrow p.eyebrow", "Вход администратора")

    @staticmethod
    def log_in(s, username, password):
        s.find(SHOWN + "input[autocomplete=username]").send_keys(username)
        s.find(SHOWN + "input[type=password]").send_keys(password)
        s.find(SHOWN + "button[type=submit]").click()

    def main_window(self):
        return x11.wait_for_window(self.display.name, name="Orlendis", timeout=60)

    def test_setup_login_company_logout_and_confinement(self):
        s = self.start_driven_shell()
        window = self.main_window()

        # First run: the loading screen gives way to the setup screen; once it is done, the login
        # screen with empty fields.
        self.complete_setup(s, "ООО Ромашка", "admin", "correct horse",
                            shot=lambda: self.shot(s, "01-setup"))
        fields = s.find_all(SHOWN + "input")
        self.assertEqual([f.prop("value") for f in fields], ["", ""])
        self.shot(s, "02-login")

        # A wrong password is refused with the client's text.
        self.log_in(s, "admin", "wrong")
        s.wait_for(SHOWN + "[role=alert]", "Неверное имя пользователя или пароль.")
        self.shot(s, "03-login-refused")

        password = s.find(SHOWN + "input[type=password]")
        password.clear()
        password.send_keys("correct horse")
        s.find(SHOWN + "button[type=submit]").click()

        # The company page with the company's name and its settings.
        s.wait_for(SHOWN + ".company-name", "ООО Ромашка")
        self.assertEqual(s.find(SHOWN + "strong").text(), "admin")
        self.assertEqual(s.find(SHOWN + "pre").text(), "{}")
        self.shot(s, "04-company")

        # Confinement: another origin (the same server under another name, so that any request
        # that got through would show in its log), a new window and a cross-origin frame.
        other = self.server.url.replace("127.0.0.1", "localhost") + "/"
        here = s.url()
        documents = self.server.log().count(" GET / ")
        s.execute("location.href = arguments[0];", other)
        time.sleep(1)
        self.assertEqual(s.url(), here)
        self.assertIsNone(s.execute("return window.open(arguments[0]);", other))
        self.assertEqual(len(s.window_handles()), 1)
        frames = s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const same = document.createElement('iframe'); same.src = '/frame-check';"
            "const cross = document.createElement('iframe'); cross.src = arguments[0];"
            "document.body.append(same, cross);"
            "const href = (f) => { try { return f.contentWindow.location.href; }"
            "                      catch (e) { return 'unreadable: ' + e; } };"
            "setTimeout(() => done([href(same), href(cross)]), 3000);",
            other + "frame-check")
        # The server forbids framing its pages, so the same-origin frame shows nothing; its request
        # in the log shows that it was let through, while the cross-origin one never left.
        self.assertEqual(frames[1], "about:blank")
        self.assertEqual(self.server.log().count(" GET / "), documents)
        self.assertEqual(self.server.log().count(" GET /frame-check "), 1)
        s.wait_for(SHOWN + ".company-name", "ООО Ромашка")
        self.assertEqual(x11.title(self.display.name, window), "Orlendis")

        # Logout returns to the login screen.
        s.find(SHOWN + "button.secondary").click()
        s.wait_for(SHOWN + "main.panel.narrow p.eyebrow", "Вход администратора")
        self.shot(s, "05-logged-out")
        self.assertEqual(x11.title(self.display.name, window), "Orlendis")

    def test_login_survives_a_restart_through_the_persistent_cookie(self):
        # Set the installation up and sign in with the driven shell, then start the shell twice
        # without automation: the second plain start lands on the company page.
        s = self.start_driven_shell()
        self.complete_setup(s, "Restart Co", "root", "pw")
        self.log_in(s, "root", "pw")
        s.wait_for(SHOWN + ".company-name", "Restart Co")
        s.close()

        for run in range(2):
            company_reads = self.server.log().count("GET /api/v1/company 200")
            shell = launch([SHELL], self.env, self.tmp, bundle=self.bundle, name=f"plain{run}")
            self.addCleanup(shell.stop)
            window = x11.wait_for_window(self.display.name, name="Orlendis", pid=shell.pid)
            # The start-up check reads the company only with a live session.
            wait_until(lambda: self.server.log().count("GET /api/v1/company 200") > company_reads, 60,
                       "the shell to read the company with the kept session")
            time.sleep(1)
            x11.screenshot(self.display.name, os.path.join(SHOTS, f"06-plain-run-{run}.png"))
            x11.send_close_request(self.display.name, window)
            self.assertEqual(shell.wait(30), 0, shell.stderr)


def _listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


if __name__ == "__main__":
    import orl_gui

    orl_gui.main()

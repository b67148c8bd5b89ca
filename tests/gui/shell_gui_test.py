#!/usr/bin/python3
"""The real orlendis-desktop under a private X display and session bus, against an HTTPS test
server whose CA only the shell's mount namespace trusts. Everything is observed from outside: exit
status, standard error, X window properties, the server's request log and what pages report."""

import os
import socket
import subprocess

import orl_gui
from orl_gui import route, x11
from orl_gui.https_server import REPORT_SCRIPT
from orl_gui.waiting import holds_for, wait_until

TITLE = "^Orlendis$"
INVALID_ORIGIN = "ORLENDIS_PUBLIC_URL must be an HTTPS origin with no path or query"
SETUP_FAILED = "Failed to setup app: error encountered during setup hook: "
ICON_PNG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "shell",
                        "icons", "32x32.png")


def png_rgba(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True).stdout


def same_picture(a, b):
    """Equal straight-alpha RGBA, ignoring the colour of fully transparent pixels."""
    if a is None or b is None or len(a) != len(b):
        return False
    for i in range(0, len(a), 4):
        if a[i + 3] != b[i + 3] or (a[i + 3] and a[i:i + 3] != b[i:i + 3]):
            return False
    return True


def page(body, head=""):
    return route(f"<!doctype html><html><head>{REPORT_SCRIPT}{head}</head>"
                 f"<body style='margin:0'>{body}</body></html>")


class shell_case(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def start_shell(self, public_url, args=(), name="shell", **env):
        """`public_url` None leaves ORLENDIS_PUBLIC_URL unset."""
        return self.launch(args, env=self.base_env(ORLENDIS_PUBLIC_URL=public_url, **env),
                           name=name)

    def main_window(self, shell, timeout=90):
        return x11.wait_for_window(self.display.name, TITLE, pid=shell.pid, timeout=timeout)

    def close(self, shell, window):
        x11.send_close_request(self.display.name, window)
        return shell.wait(60)

    def assert_fatal(self, shell, message):
        status = shell.wait(60)
        stderr = shell.stderr
        self.assertEqual(status, 101, stderr)
        self.assertIn("fatal error in thread 'main'", stderr)
        self.assertIn(message, stderr)
        self.assertIn("ORLENDIS_BACKTRACE", stderr, "the report ends with the backtrace hint")
        return stderr


class startup_failures(shell_case):
    def test_http_origin_ends_with_the_invalid_origin_message(self):
        shell = self.start_shell("http://example.test")
        self.assert_fatal(shell, SETUP_FAILED + INVALID_ORIGIN + "\n")
        self.assertEqual(x11.find_windows(self.display.name, TITLE), [], "no window was made")

    def test_empty_origin_ends_with_the_parser_message(self):
        shell = self.start_shell("")
        self.assert_fatal(shell, SETUP_FAILED + "relative URL without a base\n")

    def test_no_display_ends_with_the_gtk_message(self):
        shell = self.launch(env=self.base_env(DISPLAY=None, WAYLAND_DISPLAY=None,
                                              GDK_BACKEND=None))
        self.assert_fatal(shell, "Failed to initialize gtk backend!: Failed to initialize GTK")

    def test_backtrace_switch_prints_a_real_backtrace(self):
        shell = self.start_shell("https://example.test/app", ORLENDIS_BACKTRACE="1")
        status = shell.wait(60)
        stderr = shell.stderr
        self.assertEqual(status, 101, stderr)
        self.assertIn(SETUP_FAILED + INVALID_ORIGIN, stderr)
        self.assertIn("backtrace:", stderr)
        # Frames of the executable itself, with function names (it links with -rdynamic).
        self.assertRegex(stderr, r"orlendis-desktop\(.*raise_fatal")


class main_window(shell_case):
    def test_served_origin_opens_the_titled_800x600_window(self):
        server = self.start_server({"/": page("<h1>served</h1>")})
        shell = self.start_shell(server.origin + "/")
        window = self.main_window(shell)
        request = server.wait_for_request("/")
        self.assertEqual(request.method, "GET")
        self.assertEqual(request.host, f"localhost:{server.port}")
        d = self.display.name
        self.assertEqual(x11.title(d, window), "Orlendis")
        self.assertEqual(x11.geometry(d, window), (800, 600))
        # The identifier, as the desktop entry is named (desktop_gui_test has the whole check).
        self.assertEqual(x11.wm_class(d, window), ("com.orlendis.desktop", "com.orlendis.desktop"))
        self.assertIn((32, 32), x11.icon_sizes(d, window))
        self.assertTrue(same_picture(x11.icon_rgba(d, window, (32, 32)), png_rgba(ICON_PNG)),
                        "the window shows the application's 32x32 default icon")

    def test_close_request_ends_the_process_with_status_0_and_no_output(self):
        server = self.start_server({"/": page("<p>bye</p>")})
        shell = self.start_shell(server.origin)
        window = self.main_window(shell)
        server.wait_for_request("/")
        self.assertEqual(self.close(shell, window), 0)
        self.assertEqual(shell.stderr, "")

    def test_unset_origin_without_a_server_keeps_the_window_open(self):
        probe = socket.socket()
        probe.settimeout(2)
        try:
            if probe.connect_ex(("127.0.0.1", 443)) == 0:
                self.skipTest("something listens on localhost:443 here")
        finally:
            probe.close()
        shell = self.start_shell(None)
        window = self.main_window(shell)
        self.assertEqual(x11.title(self.display.name, window), "Orlendis")
        self.assertTrue(holds_for(shell.alive, 3), "the shell keeps running after the failed load")
        self.assertEqual(self.close(shell, window), 0)
        self.assertEqual(shell.stderr, "", "the failed load is the engine's page, not a report")

    def test_a_port_the_engine_blocks_leaves_the_window_blank_and_says_so_once(self):
        for port in (9, 6000):
            with self.subTest(port=port):
                shell = self.start_shell(f"https://localhost:{port}", name=f"shell-{port}")
                window = self.main_window(shell)
                line = (f"orlendis-desktop: the web engine refused to load https://localhost:{port}/,"
                        f" so the window stays blank: port {port} is one it blocks; serve the"
                        " installation on another port\n")
                wait_until(lambda: line in shell.stderr, 30, "the blocked-port report")
                self.assertTrue(holds_for(shell.alive, 1), "the shell keeps its window open")
                self.assertEqual(self.close(shell, window), 0)
                self.assertEqual(shell.stderr, line, "one line, and nothing else")

    def test_gtk_style_options_change_nothing(self):
        server = self.start_server({"/": page("<p>options</p>")})
        shell = self.start_shell(server.origin, args=[
            "--display=:9999", "--name=renamed", "--class=Renamed", "--gtk-module=missing",
            "--g-fatal-warnings", "--gapplication-service", "--help", "-h", "https://other.test/"])
        window = self.main_window(shell)
        server.wait_for_request("/")
        d = self.display.name
        self.assertEqual(x11.title(d, window), "Orlendis")
        self.assertEqual(x11.wm_class(d, window), ("com.orlendis.desktop", "com.orlendis.desktop"))
        self.assertEqual(self.close(shell, window), 0)
        self.assertEqual(shell.stdout, "", "no help text was printed")

    def test_two_instances_are_independent(self):
        server = self.start_server({"/": page("<p>twice</p>")})
        first = self.start_shell(server.origin, name="first")
        second = self.start_shell(server.origin, name="second")
        first_window = self.main_window(first)
        second_window = self.main_window(second)
        self.assertNotEqual(first_window, second_window)
        self.assertEqual(self.close(first, first_window), 0)
        self.assertTrue(holds_for(second.alive, 2), "closing one instance leaves the other")
        self.assertEqual(x11.find_windows(self.display.name, TITLE, pid=second.pid),
                         [second_window])
        self.assertEqual(self.close(second, second_window), 0)


class navigation(shell_case):
    def test_link_to_another_origin_does_not_navigate(self):
        server = self.start_server()
        links = (
            "<a id='away' href='{other}/away' style='display:block;width:400px;height:200px;"
            "background:#c33' onclick='orlReport(\"clicked-away\")'>away</a>"
            "<a id='next' href='/next' style='display:block;width:400px;height:200px;"
            "background:#3c3'>next</a>"
            "<script>orlReport('ready');"
            "document.getElementById('away').addEventListener('click', () =>"
            " setTimeout(() => orlReport('still-here'), 1000));</script>").format(
                other=server.other_origin)
        server.set_route("/", page(links))
        server.set_route("/next", page("<script>orlReport('next')</script>"))
        shell = self.start_shell(server.origin)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "ready")
        x11.click(self.display.name, window, 100, 100)
        server.wait_for_report(lambda r: r == "clicked-away")
        server.wait_for_report(lambda r: r == "still-here", what="the page to survive the click")
        self.assertEqual(server.requested("/away"), [])
        # The same kind of click on a same-origin link does navigate.
        x11.click(self.display.name, window, 100, 300)
        server.wait_for_report(lambda r: r == "next")
        self.assertEqual(server.requested("/away"), [])

    def test_script_and_form_navigations_to_another_origin_are_refused(self):
        server = self.start_server()
        other = server.other_origin
        server.set_route("/", page(
            f"<form id='f' method='post' action='{other}/form-nav'><input name='a' value='1'>"
            "</form><script>"
            "const steps = ["
            f" () => location.assign('{other}/script-nav'),"
            " () => document.getElementById('f').submit(),"
            f" () => {{ location.href = 'https://127.0.0.1:{server.port}/href-nav'; }},"
            " () => orlReport('still-here'),"
            " () => location.assign('/same-nav')];"
            "steps.forEach((step, i) => setTimeout(step, 700 * (i + 1)));"
            "</script>"))
        server.set_route("/same-nav", page("<script>orlReport('same-nav')</script>"))
        shell = self.start_shell(server.origin)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "still-here", what="the page to survive")
        # The same-origin navigation at the end shows that navigations do go through otherwise.
        server.wait_for_report(lambda r: r == "same-nav")
        for path in ("/script-nav", "/form-nav", "/href-nav"):
            self.assertEqual(server.requested(path), [], path)
        self.assertEqual(self.close(shell, window), 0)
        self.assertEqual(shell.stderr, "", "a refused navigation writes nothing")

    def test_blob_of_the_page_loads_and_a_data_url_does_not(self):
        server = self.start_server()
        report_url = server.origin + "/__report"
        # The frame's document, as a JavaScript string that cannot end the page's own script.
        frame_script = ("<script>fetch('" + report_url + "', {method: 'POST', "
                        "body: JSON.stringify('frame:' + location.protocol)})<\\/script>")
        server.set_route("/", page(
            "<script>"
            f"const html = \"{frame_script}\";"
            "const blob = URL.createObjectURL(new Blob([html], {type: 'text/html'}));"
            "for (const src of [blob, 'data:text/html,' + encodeURIComponent(html)]) {"
            " const f = document.createElement('iframe'); f.src = src;"
            " document.body.appendChild(f); }"
            "addEventListener('load', () => setTimeout(() => orlReport('loaded'), 500));"
            "</script>"))
        shell = self.start_shell(server.origin)
        self.main_window(shell)
        server.wait_for_report(lambda r: r == "frame:blob:")
        server.wait_for_report(lambda r: r == "loaded")
        self.assertEqual(server.reports_matching(lambda r: r == "frame:data:"), [])

    def test_redirect_to_another_origin_stops_the_load(self):
        for target, followed in (("same", True), ("other", False)):
            with self.subTest(target=target):
                server = self.start_server()
                base = server.origin if target == "same" else server.other_origin
                server.set_route("/", route.redirect(base + "/landed"))
                server.set_route("/landed", page("<script>orlReport('landed')</script>"))
                shell = self.start_shell(server.origin, name=f"shell-{target}")
                window = self.main_window(shell)
                server.wait_for_request("/")
                if followed:
                    server.wait_for_report(lambda r: r == "landed")
                else:
                    self.assertTrue(holds_for(lambda: not server.requested("/landed"), 3),
                                    "the redirect target was requested")
                    self.assertTrue(shell.alive())
                self.assertEqual(x11.title(self.display.name, window), "Orlendis")
                self.assertEqual(self.close(shell, window), 0)

    def test_cross_origin_frame_does_not_load_and_a_same_origin_one_does(self):
        server = self.start_server()
        server.set_route("/", page(
            f"<iframe src='{server.other_origin}/frame-other'></iframe>"
            "<iframe src='/frame-same'></iframe>"
            "<script>addEventListener('load', () => orlReport('loaded'))</script>"))
        frame = page("<script>orlReport('frame:' + location.pathname)</script>")
        server.set_route("/frame-same", frame)
        server.set_route("/frame-other", frame)
        shell = self.start_shell(server.origin)
        self.main_window(shell)
        server.wait_for_report(lambda r: r == "frame:/frame-same")
        server.wait_for_report(lambda r: r == "loaded")
        self.assertEqual(server.requested("/frame-other"), [])
        self.assertEqual(server.reports_matching(lambda r: r == "frame:/frame-other"), [])

    def test_document_title_never_reaches_the_window(self):
        server = self.start_server({"/": page(
            "<script>document.title = 'First page title';"
            "setTimeout(() => { document.title = 'Changed title';"
            " requestAnimationFrame(() => orlReport('title:' + document.title)); }, 300);"
            "</script>", head="<title>Declared title</title>")})
        shell = self.start_shell(server.origin)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "title:Changed title")
        d = self.display.name
        self.assertTrue(holds_for(lambda: x11.title(d, window) == "Orlendis", 2),
                        f"window title became {x11.title(d, window)!r}")


if __name__ == "__main__":
    orl_gui.main()

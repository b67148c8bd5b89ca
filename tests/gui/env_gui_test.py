#!/usr/bin/python3
"""The web view environment of the real orlendis-desktop: site data, downloads, new windows and
permissions, the mouse's back button, light and dark, and the page bridge. Each case runs the shell
under a private display and bus against an HTTPS test server whose CA only the shell trusts; pages
report what they see back to the server."""

import os
import re
import stat
import subprocess
import sys
import time

import orl_gui
from orl_gui import route, x11
from orl_gui.https_server import REPORT_SCRIPT
from orl_gui.runner import launch
from orl_gui.waiting import holds_for, wait_until

from fake_portal import fake_portal

TITLE = "^Orlendis$"
IDENTIFIER = "com.orlendis.desktop"
KEY_LINE = "a bridge request was dropped: the invocation key did not match"


def dropped_total(stderr):
    """How many wrong-key requests the shell's lines account for: the line that opens a burst is
    one request, the line that closes it says how many more came within it."""
    total = 0
    for line in stderr.splitlines():
        if KEY_LINE in line:
            more = re.search(r"\(and (\d+) more within", line)
            total += int(more.group(1)) if more else 1
    return total
HERE = os.path.dirname(os.path.abspath(__file__))


def page(body, head=""):
    return route(f"<!doctype html><html><head>{REPORT_SCRIPT}{head}</head>"
                 f"<body style='margin:0'>{body}</body></html>")


def script_page(js, head=""):
    return page(f"<script>{js}</script>", head)


class env_case(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def start_shell(self, server, name="shell", cwd=None, **env):
        environment = self.base_env(ORLENDIS_PUBLIC_URL=server.origin, **env)
        if cwd is None:
            return self.launch(env=environment, name=name)
        # The start directory matters (downloads fall back to it).
        program = launch(["/bin/sh", "-c", 'cd "$1" && exec "$0"', self.program, cwd],
                         environment, self.tmp, bundle=self.pki.bundle, name=name)
        self.addCleanup(program.stop)
        return program

    def main_window(self, shell, timeout=90):
        return x11.wait_for_window(self.display.name, TITLE, pid=shell.pid, timeout=timeout)

    def close(self, shell, window):
        x11.send_close_request(self.display.name, window)
        self.assertEqual(shell.wait(60), 0, shell.stderr)

    def home(self, *parts):
        return os.path.join(self.tmp, "home", *parts)

    def configure_download_dir(self):
        """$HOME/Get, named the download directory in a user-dirs file written as a person would."""
        target = self.home("Get")
        os.makedirs(target)
        os.makedirs(self.home(".config"), exist_ok=True)
        with open(self.home(".config", "user-dirs.dirs"), "w") as f:
            f.write('# written by hand\nXDG_DOWNLOAD_DIR="$HOME/Get"\n')
        return target


class site_data(env_case):
    def test_directory_is_private_and_persistent_cookies_survive_a_restart(self):
        def root(request):
            cookie = request.headers.get("Cookie", "")
            return page(f"<script>orlReport({{cookie: {cookie!r}}})</script>",
                        ) if cookie else route(
                f"<!doctype html><head>{REPORT_SCRIPT}</head><script>orlReport({{cookie: ''}})"
                "</script>",
                headers=[("Set-Cookie", "kept=v1; Max-Age=86400; Path=/; Secure"),
                         ("Set-Cookie", "session_only=s1; Path=/; Secure")])
        server = self.start_server({"/": root})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == {"cookie": ""})
        directory = self.home(".local/share", IDENTIFIER)
        self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700,
                         "the site-data directory holds cookies in plain text")
        cookies = os.path.join(directory, "cookies")
        wait_until(lambda: os.path.exists(cookies) and "kept" in open(cookies).read(), 30,
                   "the cookies file with the persistent cookie")
        self.close(shell, window)

        second = self.start_shell(server, name="second")
        window = self.main_window(second)
        report = server.wait_for_report(lambda r: r.get("cookie"), what="the cookie sent back")
        self.assertIn("kept=v1", report["cookie"])
        self.assertNotIn("session_only", report["cookie"], "a session cookie ends with the run")
        self.close(second, window)

    def test_relative_xdg_data_home_is_ignored(self):
        server = self.start_server({"/": script_page("orlReport('up')")})
        start = os.path.join(self.tmp, "start")
        os.makedirs(start)
        shell = self.start_shell(server, cwd=start, XDG_DATA_HOME="relative/data")
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "up")
        self.assertTrue(os.path.isdir(self.home(".local/share", IDENTIFIER)))
        self.assertFalse(os.path.exists(os.path.join(start, "relative")))
        self.close(shell, window)

    def test_something_in_the_way_fails_start_up_with_the_os_error(self):
        cases = [
            ("a file at the directory itself", ".local/share/" + IDENTIFIER, "File exists"),
            ("a file where a parent should be", ".local", "Not a directory"),
        ]
        server = self.start_server({"/": script_page("orlReport('up')")})
        for why, blocker, text in cases:
            with self.subTest(why):
                home = os.path.join(self.tmp, "home-" + str(cases.index((why, blocker, text))))
                os.makedirs(os.path.dirname(os.path.join(home, blocker)), exist_ok=True)
                with open(os.path.join(home, blocker), "w") as f:
                    f.write("in the way")
                shell = self.start_shell(server, name=f"blocked{cases.index((why, blocker, text))}",
                                         HOME=home, XDG_DATA_HOME=None)
                self.assertEqual(shell.wait(90), 101, shell.stderr)
                self.assertIn(text, shell.stderr)
                self.assertEqual(x11.find_windows(self.display.name, TITLE, pid=shell.pid), [])


def finished_files(directory):
    # The engine writes into "<name>.wkdownload" and renames it when done.
    return sorted(f for f in os.listdir(directory) if not f.endswith(".wkdownload")) \
        if os.path.isdir(directory) else []


# For a page whose server answers /count with the number of finished downloads: resolves once there
# are at least n.
FILES_AT_LEAST = """
async function filesAtLeast(n) {
  while (Number(await (await fetch('/count')).text()) < n)
    await new Promise(r => setTimeout(r, 100));
}
"""


class downloads(env_case):
    def test_repeated_name_counts_up_before_the_first_full_stop(self):
        target = self.configure_download_dir()
        attachment = route(b"payload", content_type="application/gzip", headers=[
            ("Content-Disposition", 'attachment; filename="report.tar.gz"')])
        # The page starts one download at a time, waiting until the previous one is on disk.
        js = """
        (async () => {
          for (let i = 1; i <= 3; i++) {
            // A frame per download keeps the page itself out of the navigation.
            const f = document.createElement('iframe'); f.src = '/report?' + i;
            document.body.append(f);
            await filesAtLeast(i);
          }
          orlReport('done');
        })();"""
        server = self.start_server({
            "/": page(f"<script>{FILES_AT_LEAST}{js}</script>"),
            "/report": attachment,
            "/count": lambda request: route(str(len(finished_files(target))),
                                            content_type="text/plain"),
        })
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "done", timeout=90)
        # The whole directory: no partial file may be left either.
        self.assertEqual(sorted(os.listdir(target)),
                         ["report (1).tar.gz", "report (2).tar.gz", "report.tar.gz"])
        with open(os.path.join(target, "report (2).tar.gz"), "rb") as f:
            self.assertEqual(f.read(), b"payload")
        self.close(shell, window)

    def test_hostile_name_stays_in_the_start_directory(self):
        # No user-dirs file: downloads land in the directory the shell was started from.
        start = os.path.join(self.tmp, "start", "inner")
        os.makedirs(start)
        hostile = route(b"x", content_type="application/octet-stream", headers=[
            ("Content-Disposition", 'attachment; filename="../../escaped.txt"')])
        js = """
        (async () => {
          const f = document.createElement('iframe'); f.src = '/hostile'; document.body.append(f);
          await filesAtLeast(1);
          orlReport('done');
        })();"""
        server = self.start_server({
            "/": page(f"<script>{FILES_AT_LEAST}{js}</script>"),
            "/hostile": hostile,
            "/count": lambda request: route(str(len(finished_files(start))),
                                            content_type="text/plain"),
        })
        shell = self.start_shell(server, cwd=start)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "done", timeout=90)
        names = os.listdir(start)
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names[0].endswith("escaped.txt"), names)
        for outside in (os.path.join(self.tmp, "escaped.txt"),
                        os.path.join(self.tmp, "start", "escaped.txt")):
            self.assertFalse(os.path.exists(outside), outside)
        self.close(shell, window)


class windows_and_permissions(env_case):
    def test_new_windows_are_refused_and_permissions_denied_at_once(self):
        js = """
        (async () => {
          const opened = window.open('/popup');
          const a = document.createElement('a'); a.href = '/blank'; a.target = '_blank';
          document.body.append(a); a.click();
          const t0 = performance.now();
          const geo = await new Promise(resolve => navigator.geolocation.getCurrentPosition(
              () => resolve('granted'), e => resolve('error ' + e.code)));
          const note = await Notification.requestPermission();
          orlReport({opened: opened === null ? 'null' : typeof opened, geo, note,
                     ms: performance.now() - t0});
        })();"""
        server = self.start_server({"/": script_page(js), "/popup": page("popup"),
                                    "/blank": page("blank")})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        report = server.wait_for_report(lambda r: isinstance(r, dict))
        self.assertEqual(report["opened"], "null")
        self.assertEqual(report["geo"], "error 1", "PERMISSION_DENIED")
        self.assertEqual(report["note"], "denied")
        self.assertLess(report["ms"], 10000, "refused without waiting for a prompt")
        self.assertTrue(holds_for(lambda: not server.requested("/popup")
                                  and not server.requested("/blank"), 1.5))
        self.assertEqual(x11.find_windows(self.display.name, pid=shell.pid), [window])
        self.close(shell, window)

    def test_window_close_from_the_page_leaves_an_empty_window(self):
        js = ("document.addEventListener('click', () => { orlReport('closing'); window.close(); });"
              "orlReport('ready');")
        server = self.start_server({"/": page(f"<script>{js}</script>",
                                              "<style>html{background:#ff0000}</style>")})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "ready")
        shot = os.path.join(self.tmp, "window.png")

        def centre_pixel():
            x11.screenshot(self.display.name, shot)
            out = subprocess.run(["/usr/bin/python3", "-c", PIXEL_AT, shot, "200", "200"],
                                 capture_output=True, text=True, check=True, timeout=30).stdout
            return out.strip()
        wait_until(lambda: centre_pixel() == "255,0,0", 60, "the page to paint")
        x11.click(self.display.name, window, 200, 200)
        server.wait_for_report(lambda r: r == "closing")
        # Once the page's view is gone the window shows only its own background.
        wait_until(lambda: centre_pixel() != "255,0,0", 60, "the page's view to go")
        self.assertTrue(shell.alive(), "the process stays while the window is open")
        self.assertIn(window, x11.find_windows(self.display.name, TITLE, pid=shell.pid))
        self.close(shell, window)

    def test_requests_carry_the_engines_default_user_agent(self):
        server = self.start_server({"/": page("")})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        sent = server.wait_for_request("/").headers.get("User-Agent")
        default = subprocess.run(
            ["/usr/bin/python3", "-c", "import gi; gi.require_version('WebKit2', '4.1');"
             "from gi.repository import WebKit2; print(WebKit2.Settings().get_user_agent())"],
            env=self.base_env(), capture_output=True, text=True, check=True, timeout=60).stdout
        self.assertEqual(sent, default.strip())
        self.close(shell, window)


PIXEL_AT = """
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
x, y = int(sys.argv[2]), int(sys.argv[3])
o = y * p.get_rowstride() + x * p.get_n_channels()
print(",".join(str(v) for v in p.get_pixels()[o:o + 3]))
"""


class mouse_buttons(env_case):
    def test_back_button_dispatches_mouse_events_instead_of_going_back(self):
        js = """
        history.pushState({}, '', '/second');
        const seen = [];
        for (const type of ['mousedown', 'mouseup'])
          document.addEventListener(type, e => {
            seen.push({type: e.type, button: e.button, buttons: e.buttons, x: e.clientX,
                       page: e.pageX, detail: e.detail, bubbles: e.bubbles,
                       composed: e.composed, trusted: e.isTrusted});
            if (seen.length === 2)
              setTimeout(() => orlReport({seen, path: location.pathname,
                                          length: history.length}), 500);
          });
        orlReport('ready');"""
        server = self.start_server({"/": script_page(js, "<style>html,body{height:100%}</style>")})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "ready")
        x11.click(self.display.name, window, 120, 80, button=8)
        report = server.wait_for_report(lambda r: isinstance(r, dict))
        down, up = report["seen"]
        self.assertEqual((down["type"], up["type"]), ("mousedown", "mouseup"))
        self.assertEqual((down["button"], up["button"]), (3, 3))
        self.assertEqual(down["buttons"] & 8, 8, "the back button is held while pressed")
        self.assertEqual(up["buttons"] & 8, 0)
        self.assertEqual(down["x"], 120)
        self.assertEqual(down["page"], 120)
        self.assertEqual(down["detail"], 1)
        self.assertTrue(down["bubbles"] and down["composed"])
        self.assertEqual(report["path"], "/second", "history did not go back")
        self.assertEqual(report["length"], 2)
        self.close(shell, window)

    def test_a_double_press_of_the_forward_button_gives_one_event_per_press_and_release(self):
        # The toolkit adds a double-press event after the second press; it is no press of its own.
        # Each report is its own request, so they may arrive out of order: the page numbers them.
        js = """
        let seq = 0;
        for (const type of ['mousedown', 'mouseup'])
          document.addEventListener(type, e => orlReport({seq: seq++, type: e.type, button: e.button}));
        orlReport('ready');"""
        server = self.start_server({"/": script_page(js, "<style>html,body{height:100%}</style>")})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "ready")
        subprocess.run(["xdotool", "mousemove", "--window", str(window), "100", "100", "click",
                        "--repeat", "2", "--delay", "100", "9"],
                       env={"DISPLAY": self.display.name, "PATH": "/usr/bin:/bin"}, check=True,
                       timeout=30, capture_output=True)

        def events():
            numbered = [r for r in server.reports if isinstance(r, dict) and "type" in r]
            return [{"type": r["type"], "button": r["button"]}
                    for r in sorted(numbered, key=lambda r: r["seq"])]
        wait_until(lambda: [e["type"] for e in events()].count("mouseup") == 2, 60,
                   "two mouseup events")
        self.assertTrue(holds_for(lambda: len(events()) == 4, 1.0), events())
        self.assertEqual(events(), [{"type": t, "button": 4}
                                    for t in ("mousedown", "mouseup") * 2])
        self.close(shell, window)


DROP_JS = """
const input = document.getElementById('field');
for (const type of ['dragenter', 'drop'])
  document.addEventListener(type, e => orlReport({event: type, target: e.target.id || ''}));
// What a drop left in the field, once the engine has inserted it.
document.addEventListener('drop', () => setTimeout(() => orlReport({value: input.value}), 300));
// Accepting the drag is what makes the page eligible for a drop event at all; over the field the
// engine's own text drop is left alone (an accepted drag would be the page's to insert).
document.addEventListener('dragover', e => { if (e.target !== input) e.preventDefault(); });
let n = 0;
setInterval(() => orlReport({tick: n++, href: location.href}), 300);
orlReport('ready');"""


class file_drops(env_case):
    def drag(self, kind, value, target_x, target_y, shell_window):
        """Drags from a small GTK source window to (target_x, target_y) in the shell's window with
        the pointer, the way a user would; returns once the source saw the drag end."""
        env = self.base_env()
        source = launch(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), kind, value,
                         "900", "100"], env, self.tmp, name="drag-" + kind)
        self.addCleanup(source.stop)
        wait_until(lambda: "ready" in source.stdout, 60, "the drag source is shown")
        info = subprocess.run(["xwininfo", "-id", str(shell_window)], capture_output=True,
                              text=True, check=True, timeout=30,
                              env={"DISPLAY": self.display.name, "PATH": "/usr/bin:/bin"}).stdout
        wx = int(re.search(r"Absolute upper-left X:\s*(-?\d+)", info).group(1))
        wy = int(re.search(r"Absolute upper-left Y:\s*(-?\d+)", info).group(1))
        steps = ["mousemove", "1000", "200", "mousedown", "1"]
        # Past the toolkit's drag threshold, then across to the target in small steps, pausing so
        # that each motion is answered before the next.
        for i in range(1, 11):
            steps += ["sleep", "0.05", "mousemove", str(1000 - i * 4), str(200 + i * 2)]
        for i in range(1, 11):
            x = 960 + (wx + target_x - 960) * i // 10
            y = 220 + (wy + target_y - 220) * i // 10
            steps += ["sleep", "0.1", "mousemove", str(x), str(y)]
        steps += ["sleep", "0.5", "mousemove", str(wx + target_x + 1), str(wy + target_y),
                  "sleep", "0.5", "mouseup", "1"]
        subprocess.run(["xdotool"] + steps, env={"DISPLAY": self.display.name,
                                                 "PATH": "/usr/bin:/bin"},
                       check=True, timeout=60, capture_output=True)
        wait_until(lambda: "ended" in source.stdout, 60, "the drag ended")
        source.stop()

    def test_a_dropped_file_reaches_neither_the_page_nor_the_location_but_text_still_drops(self):
        dropped = os.path.join(self.tmp, "dropped.txt")
        with open(dropped, "w") as f:
            f.write("a file the page must never show")
        body = ("<input id='field' style='position:absolute;left:300px;top:300px;"
                "width:300px;height:40px'>")
        server = self.start_server({"/": page(body + f"<script>{DROP_JS}</script>",
                                              "<style>html,body{height:100%}</style>")})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "ready")

        with self.subTest("file"):
            before = len(server.reports)
            self.drag("uri", "file://" + dropped, 150, 150, window)
            seen = server.reports[before:]
            self.assertIn({"event": "dragenter", "target": ""}, seen,
                          "the drag's motion reached the page")
            # The page keeps reporting from the same address after the drag ended, and never
            # got the drop.
            mark = len(server.reports)
            wait_until(lambda: any(isinstance(r, dict) and "tick" in r
                                   for r in server.reports[mark:]), 30, "a report after the drop")
            self.assertTrue(holds_for(lambda: not any(
                isinstance(r, dict) and r.get("event") == "drop" for r in server.reports), 1.5))
            ticks = [r for r in server.reports if isinstance(r, dict) and "tick" in r]
            self.assertEqual({t["href"] for t in ticks}, {server.origin + "/"})

        with self.subTest("text"):
            before = len(server.reports)
            self.drag("text", "dragged words", 450, 320, window)
            report = server.wait_for_report(lambda r: isinstance(r, dict) and "value" in r,
                                            timeout=30,
                                            what=f"the input's text; saw {[r for r in server.reports[before:] if 'tick' not in r]}")
            self.assertEqual(report["value"], "dragged words")
        self.close(shell, window)


COLOR_JS = """
const q = matchMedia('(prefers-color-scheme: dark)');
orlReport({dark: q.matches, initial: true});
q.addEventListener('change', e => orlReport({dark: e.matches}));
"""


class light_and_dark(env_case):
    def test_portal_value_sets_dark_and_changes_follow_live(self):
        portal = fake_portal(self.bus.address, 1)
        self.addCleanup(portal.stop)
        server = self.start_server({"/": script_page(COLOR_JS)})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == {"dark": True, "initial": True},
                               what="dark at start")
        x11.screenshot(self.display.name, os.path.join(self.tmp, "dark.png"))
        for value, dark in ((2, False), (1, True), (0, False)):
            with self.subTest(value=value):
                before = len(server.reports)
                portal.send(value)
                wait_until(lambda: {"dark": dark} in server.reports[before:], 30,
                           f"the page to see dark={dark} after {value}")
        # Another namespace's change of the same key is not the colour scheme.
        before = len(server.reports)
        portal.send(1, namespace="org.example.other")
        portal.send(0)  # an answer that would be a no-op if the other one had been taken
        self.assertTrue(holds_for(lambda: {"dark": True} not in server.reports[before:], 1.5))
        self.close(shell, window)

    def test_without_a_session_bus_the_window_still_opens(self):
        server = self.start_server({"/": script_page(COLOR_JS)})
        shell = self.start_shell(server, DBUS_SESSION_BUS_ADDRESS="unix:path=" +
                                 os.path.join(self.tmp, "no-bus"))
        window = self.main_window(shell)
        report = server.wait_for_report(lambda r: isinstance(r, dict) and r.get("initial"))
        self.assertFalse(report["dark"])
        self.close(shell, window)


BRIDGE_JS = """
(async () => {
  const out = {};
  out.flag = window.__ORLENDIS_DESKTOP__;
  window.__ORLENDIS_DESKTOP__ = false;
  out.flag_after_write = window.__ORLENDIS_DESKTOP__;
  out.source_has_key = /[0-9a-f]{64}/.test(String(window.__orlendisNative.invoke));
  for (const name of ['plugin:window|close', 'greet']) {
    try { await window.__orlendisNative.invoke(name, {a: 1}); out[name] = 'resolved'; }
    catch (e) { out[name] = e; }
  }
  try {
    const r = await fetch('orlendis-bridge://localhost/greet');
    out.get = [r.status, await r.text()];
  } catch (e) { out.get = 'failed ' + e; }
  const pending = (p) => Promise.race([p.then(() => 'answered', () => 'answered'),
                                       new Promise(r => setTimeout(() => r('pending'), 2000))]);
  // A call the shell cannot read as a command still gets an answer, and is no key mismatch.
  out.empty_name = await Promise.race([
      window.__orlendisNative.invoke('').then(() => 'resolved', () => 'rejected'),
      new Promise(r => setTimeout(() => r('pending'), 10000))]);
  out.wrong_channel = await pending(window.webkit.messageHandlers.orlendisBridge.postMessage(
      {command: 'greet', key: 'not-the-key', payload: null}));
  out.wrong_scheme = await pending(fetch('orlendis-bridge://localhost/greet', {
      method: 'POST', headers: {'Orlendis-Invoke-Key': 'not-the-key'}, body: 'null'}));
  orlReport(out);
})();
"""


class bridge(env_case):
    def start_shell(self, server, **kwargs):
        # Any GLib warning on a bridge path is a fault: it ends the shell here.
        return super().start_shell(server, G_DEBUG="fatal-warnings", **kwargs)

    def test_every_command_is_refused_and_wrong_keys_get_no_answer(self):
        server = self.start_server({"/": script_page(BRIDGE_JS)})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        report = server.wait_for_report(lambda r: isinstance(r, dict), timeout=90)
        self.assertIs(report["flag"], True)
        self.assertIs(report["flag_after_write"], True, "the flag is read-only")
        self.assertFalse(report["source_has_key"], "the key is not in the call interface's text")
        self.assertEqual(report["plugin:window|close"],
                         "Command plugin:window|close not allowed by ACL")
        self.assertEqual(report["greet"], "Command greet not allowed by ACL")
        self.assertEqual(report["get"], [405, "only POST and OPTIONS are allowed"])
        self.assertEqual(report["empty_name"], "rejected")
        self.assertEqual(report["wrong_channel"], "pending")
        self.assertEqual(report["wrong_scheme"], "pending")
        wait_until(lambda: dropped_total(shell.stderr) >= 2, 10, "both requests to be written")
        self.assertEqual(dropped_total(shell.stderr), 2, shell.stderr)
        self.assertNotIn("not-the-key", shell.stderr)
        self.close(shell, window)

    def test_closing_the_window_while_wrong_key_requests_are_held_ends_the_process(self):
        # More unanswered requests than the shell keeps, on both transports, still in flight
        # when the window goes.
        js = """
        for (let i = 0; i < 100; i++) {
          fetch('orlendis-bridge://localhost/greet', {
              method: 'POST', headers: {'Orlendis-Invoke-Key': 'wrong'}, body: 'null'});
          window.webkit.messageHandlers.orlendisBridge.postMessage(
              {command: 'greet', key: 'wrong', payload: null});
        }
        orlReport('sent');"""
        server = self.start_server({"/": script_page(js)})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "sent", timeout=90)
        wait_until(lambda: dropped_total(shell.stderr) == 200, 60, "every request was seen")
        self.close(shell, window)

    def test_calls_fall_back_to_the_message_channel_when_the_scheme_is_blocked(self):
        js = """
        (async () => {
          const out = [];
          for (let i = 0; i < 2; i++) {
            try { await window.__orlendisNative.invoke('plugin:app|version'); out.push('resolved'); }
            catch (e) { out.push(e); }
          }
          out.push(await Promise.race([
              window.__orlendisNative.invoke('').then(() => 'resolved', () => 'rejected'),
              new Promise(r => setTimeout(() => r('pending'), 10000))]));
          orlReport(out);
        })();"""
        csp = "<meta http-equiv='Content-Security-Policy' content=\"connect-src 'self'\">"
        server = self.start_server({"/": script_page(js, csp)})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        report = server.wait_for_report(lambda r: isinstance(r, list), timeout=90)
        self.assertEqual(report, ["Command plugin:app|version not allowed by ACL"] * 2 +
                         ["rejected"])
        self.assertNotIn(KEY_LINE, shell.stderr)
        self.close(shell, window)


if __name__ == "__main__":
    orl_gui.main()

#!/usr/bin/python3
"""Start-up and recovery of the real orlendis-desktop under a private display and bus: the renderer
the engine is started with (and that both renderers draw the same pixels), the GL driver loaded
ahead of the engine, the colour-scheme answer of a slow portal applied before the window is shown
(with the engine starting meanwhile), and a web process killed with SIGKILL."""

import glob
import os
import signal
import subprocess
import time

import orl_gui
from orl_gui import route, x11
from orl_gui.https_server import REPORT_SCRIPT
from orl_gui.processes import descendants
from orl_gui.waiting import holds_for, wait_until

TITLE = "^Orlendis$"
ENGINE_SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER"


def find_up(relative):
    """`relative` (a path in the source tree) found from this file's directory upwards."""
    here = os.path.dirname(os.path.abspath(__file__))
    while True:
        candidate = os.path.join(here, relative)
        if os.path.exists(candidate):
            return candidate
        parent = os.path.dirname(here)
        if parent == here:
            raise FileNotFoundError(relative)
        here = parent


SLOW_PORTAL = find_up("desktop/bench/slow_portal.py")


def page(body, head=""):
    return route(f"<!doctype html><html><head>{REPORT_SCRIPT}{head}</head>"
                 f"<body style='margin:0'>{body}</body></html>")


def engine_processes(pid, comm_prefix):
    """The live processes below the shell `pid` whose name starts with `comm_prefix`."""
    out = []
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{child}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if comm.startswith(comm_prefix) and state != "Z":
            out.append(child)
    return out


def web_processes(pid):
    """The live web processes that the shell `pid` started."""
    return engine_processes(pid, "WebKitWebProces")


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    return {k.decode(): v.decode(errors="replace") for k, v in pairs}


def machine_has_render_node():
    for node in glob.glob("/dev/dri/renderD*"):
        try:
            os.close(os.open(node, os.O_RDWR))
            return True
        except OSError:
            pass
    return False


class startup_case(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def start_shell(self, server, name="shell", **env):
        return self.launch(env=self.base_env(ORLENDIS_PUBLIC_URL=server.origin, **env), name=name)

    def main_window(self, shell, timeout=90):
        return x11.wait_for_window(self.display.name, TITLE, pid=shell.pid, timeout=timeout)

    def close(self, shell, window):
        x11.send_close_request(self.display.name, window)
        self.assertEqual(shell.wait(60), 0, shell.stderr)

    def window_png(self, window, name):
        path = os.path.join(self.tmp, name)
        subprocess.run(["import", "-window", str(window), path], check=True, timeout=60,
                       env={"DISPLAY": self.display.name, "PATH": "/usr/bin:/bin"},
                       capture_output=True)
        return path

    def differing_pixels(self, a, b, fuzz_percent=0):
        """How many pixels differ by more than `fuzz_percent` of the colour range."""
        # `compare` prints the count on standard error and exits 1 when the pictures differ.
        result = subprocess.run(["compare", "-metric", "AE", "-fuzz", f"{fuzz_percent}%", a, b,
                                 "null:"], capture_output=True, text=True, timeout=60)
        self.assertIn(result.returncode, (0, 1), result.stderr)
        return int(float(result.stderr.split()[0]))

    def distinct_colours(self, path):
        out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True,
                             check=True, timeout=60).stdout
        return int(out)

    def drawn_png(self, window, name, colours):
        """A picture of the window once it shows more than `colours` colours (the page is drawn)
        and two pictures in a row, a moment apart, are the same."""
        previous = None
        for i in range(80):
            current = self.window_png(window, f"{name}-{i}.png")
            if self.distinct_colours(current) > colours:
                if previous is not None and self.differing_pixels(previous, current) == 0:
                    return current
                previous = current
            time.sleep(0.25)
        self.fail(f"the window was never drawn and still ({name})")


def client_routes():
    """The web client's build, served at the root as the server serves it, with the two answers
    that make it draw its login screen."""
    dist = find_up("web/dist")
    types = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css"}
    routes = {}
    for root, _, files in os.walk(dist):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                body = f.read()
            key = "/" + os.path.relpath(path, dist)
            routes[key] = route(body, content_type=types.get(os.path.splitext(name)[1],
                                                             "application/octet-stream"))
    routes["/"] = routes["/index.html"]
    routes["/api/v1/setup/status"] = route('{"setup_complete": true}',
                                           content_type="application/json")
    routes["/api/v1/auth/session"] = route('{"error": "no session"}', status=401,
                                           content_type="application/json")
    return routes


class renderer_choice(startup_case):
    def engine_switch_seen(self, shell):
        """The engine's switch as the web process got it (None when unset)."""
        processes = wait_until(lambda: web_processes(shell.pid), 60, "a web process")
        return environment_of(processes[0]).get(ENGINE_SWITCH)

    def test_the_engine_starts_on_the_chosen_renderer(self):
        automatic = None if machine_has_render_node() else "1"
        cases = (
            # (ORLENDIS_RENDERER, the engine's switch set beforehand, what the engine gets)
            (None, None, automatic),
            ("auto", None, automatic),
            ("gpu", None, None),
            ("gpu", "1", None),
            ("software", None, "1"),
            (None, "0", "0"),  # the user's own engine setting is left alone
            ("fast", None, automatic),
        )
        server = self.start_server({"/": page("<p>x</p>")})
        for i, (requested, preset, expected) in enumerate(cases):
            with self.subTest(requested=requested, preset=preset):
                env = {"ORLENDIS_RENDERER": requested, ENGINE_SWITCH: preset}
                shell = self.start_shell(server, name=f"shell{i}", **env)
                window = self.main_window(shell)
                self.assertEqual(self.engine_switch_seen(shell), expected)
                self.close(shell, window)
                if requested == "fast":
                    self.assertIn('ORLENDIS_RENDERER="fast" is not one of auto, gpu, software; '
                                  'using auto', shell.stderr)
                else:
                    self.assertEqual(shell.stderr, "")

    def test_both_renderers_draw_the_client_alike(self):
        server = self.start_server(client_routes())
        # No blinking caret in a focused field: the pictures are taken at arbitrary moments.
        settings = os.path.join(self.tmp, "home", ".config", "gtk-3.0")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-cursor-blink=false\n")
        shots = {}
        for renderer in ("gpu", "software"):
            before = len(server.requested("/api/v1/auth/session"))
            shell = self.start_shell(server, name=renderer, ORLENDIS_RENDERER=renderer)
            window = self.main_window(shell)
            wait_until(lambda: len(server.requested("/api/v1/auth/session")) > before, 60,
                       f"the client to ask for its session ({renderer})")
            # The login screen, with its text, has far more colours than a blank page.
            shots[renderer] = self.drawn_png(window, renderer, 20)
            self.close(shell, window)
        # The two paths rasterise with different code (GL on the one, the CPU on the other), so
        # glyph and shadow edges may differ in their last bits; nothing may differ visibly: a
        # shifted line, a missing or recoloured element shows as many pixels far apart.
        gpu, software = shots["gpu"], shots["software"]
        self.assertEqual(self.differing_pixels(gpu, software, 20), 0, f"pictures in {self.tmp}")
        self.assertLess(self.differing_pixels(gpu, software, 2), 500, f"pictures in {self.tmp}")


class driver_warmup(startup_case):
    """Where no render node opens, the GL driver that the engine's first load sets up is loaded
    ahead of it on a thread of the shell's own."""

    LINE = "GL driver loaded ahead of the engine: "

    def driver_files(self, pid):
        """The (device, inode) of every Mesa driver file mapped into `pid`."""
        files = set()
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 6 and fields[5].endswith("_dri.so") and "/dri/" in fields[5]:
                    files.add((fields[3], fields[4]))
        return files

    def run_to_load(self, server, name, **env):
        shell = self.start_shell(server, name=name, G_MESSAGES_DEBUG="orlendis-window-shell", **env)
        window = self.main_window(shell)
        before = len(server.reports_matching(lambda r: r == "loaded"))
        wait_until(lambda: len(server.reports_matching(lambda r: r == "loaded")) > before, 60,
                   f"the page to load ({name})")
        return shell, window

    def test_the_driver_is_loaded_ahead_and_is_the_one_the_engine_uses(self):
        if machine_has_render_node():
            self.skipTest("a render node opens: the hardware driver is Mesa's own choice")
        if not glob.glob("/usr/share/glvnd/egl_vendor.d/*mesa*.json"):
            self.skipTest("Mesa is not the EGL vendor here")
        server = self.start_server({"/": page("<script>orlReport('loaded')</script>")})
        # The first GTK program on a new display probes GL while GTK starts and leaves what it
        # found on the display; later ones, as on a desktop, do not, and that is the case here.
        shell, window = self.run_to_load(server, "first")
        self.close(shell, window)
        shell, window = self.run_to_load(server, "second")
        self.assertIn(self.LINE, shell.stdout + shell.stderr)
        # The engine drew the page with the very file loaded ahead: one driver file, no second copy.
        self.assertEqual(len(self.driver_files(shell.pid)), 1, "one Mesa driver file mapped")
        self.close(shell, window)
        # Without GL in the engine there is nothing to load ahead.
        shell, window = self.run_to_load(server, "no-gl", WEBKIT_DISABLE_COMPOSITING_MODE="1")
        self.close(shell, window)
        self.assertNotIn(self.LINE, shell.stdout + shell.stderr)


class slow_portal(startup_case):
    def start_portal(self, delay_ms, value):
        portal = subprocess.Popen(["/usr/bin/python3", SLOW_PORTAL, str(delay_ms), str(value)],
                                  env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(portal.stdout.close)
        self.addCleanup(portal.wait, 10)
        self.addCleanup(portal.stdin.close)
        self.assertEqual(portal.stdout.readline().strip(), "ready")
        return portal

    def first_look(self, delay_ms):
        """Starts the shell against a portal that answers dark after `delay_ms`; returns how long
        the window took to map and whether the page saw dark at its first look."""
        self.start_portal(delay_ms, 1)
        js = "orlReport({dark: matchMedia('(prefers-color-scheme: dark)').matches});"
        server = self.start_server({"/": page(f"<script>{js}</script>")})
        started = time.monotonic()
        shell = self.start_shell(server)
        window = self.main_window(shell, timeout=60)
        mapped = time.monotonic() - started
        report = server.wait_for_report(lambda r: isinstance(r, dict))
        self.close(shell, window)
        return mapped, report["dark"]

    def test_a_slow_answer_is_applied_before_the_window_is_shown(self):
        mapped, dark = self.first_look(1500)
        self.assertGreaterEqual(mapped, 1.5, "the window waited for the answer")
        self.assertTrue(dark, "the page saw dark from its first look")

    def test_an_answer_later_than_five_seconds_leaves_the_setting_alone(self):
        mapped, dark = self.first_look(8000)
        self.assertGreaterEqual(mapped, 5, "the window waited the whole bound")
        self.assertFalse(dark, "the late answer was not applied")

    def test_the_engine_starts_while_the_window_waits_for_the_answer(self):
        # The answer comes well inside the bound. Meanwhile the window stays unshown and the page's
        # navigation waits, but the engine is not held up: its network process and a web process
        # are running. (WebKitGTK 2.50, Debian 12, also opens the site data at the network
        # process's start; 2.54, Debian 13, only at the first load, so that cannot be seen here.)
        self.start_portal(4000, 1)
        js = "orlReport({dark: matchMedia('(prefers-color-scheme: dark)').matches});"
        server = self.start_server({"/": page(f"<script>{js}</script>")})
        shell = self.start_shell(server)

        def progress():
            # In this order, so that a window seen unmapped was unmapped at the earlier looks too.
            requested = len(server.requested("/"))
            engine = (engine_processes(shell.pid, "WebKitNetworkPr"), web_processes(shell.pid))
            mapped = x11.find_windows(self.display.name, TITLE, pid=shell.pid)
            return (requested, engine, mapped) if all(engine) or mapped else None

        requested, (network, web), mapped = wait_until(progress, 60, "the engine or the window")
        self.assertEqual(mapped, [], "the engine was under way before the window showed")
        self.assertTrue(network, "a network process is under way")
        self.assertTrue(web, "a web process is under way")
        self.assertEqual(requested, 0, "the page's navigation waited for the theme")
        window = self.main_window(shell, timeout=60)
        report = server.wait_for_report(lambda r: isinstance(r, dict))
        self.assertTrue(report["dark"], "the page saw dark from its first look")
        self.assertEqual(len(server.requested("/")), 1, "one load")
        self.close(shell, window)

    def test_an_answer_in_before_the_window_is_made_is_applied_and_keys_reach_the_page(self):
        # The answer is in when the window is made, so the window is shown before the page's load
        # starts and the web view is shown after it: the theme and the keyboard focus still hold.
        self.start_portal(0, 1)
        js = ("orlReport({dark: matchMedia('(prefers-color-scheme: dark)').matches});"
              "addEventListener('keydown', e => orlReport({key: e.key}));")
        server = self.start_server({"/": page(f"<script>{js}</script>")})
        shell = self.start_shell(server)
        window = self.main_window(shell, timeout=60)
        first = server.wait_for_report(lambda r: isinstance(r, dict) and "dark" in r)
        self.assertTrue(first["dark"], "the page saw dark from its first look")
        env = {"DISPLAY": self.display.name, "PATH": "/usr/bin:/bin"}
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window), "key", "a"], env=env,
                       check=True, timeout=30, capture_output=True)
        server.wait_for_report(lambda r: isinstance(r, dict) and r.get("key") == "a",
                               what="the key to reach the page")
        self.close(shell, window)


class crash_recovery(startup_case):
    """The page reports each load; the test kills the web process with SIGKILL."""

    def setUp(self):
        super().setUp()
        js = "orlReport({loaded: performance.timeOrigin});"
        self.server = self.start_server({"/": page(f"<script>{js}</script>",
                                                   "<style>html{background:#3366cc}</style>")})

    def loads(self):
        return len(self.server.reports_matching(lambda r: isinstance(r, dict) and "loaded" in r))

    def wait_for_loads(self, count, what):
        wait_until(lambda: self.loads() >= count, 60, what)

    def kill_web_process(self, shell):
        victims = wait_until(lambda: web_processes(shell.pid), 60, "a web process")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not set(victims) & set(web_processes(shell.pid)), 30,
                   "the killed web process to go")
        return victims

    def centre_is_page_colour(self, window):
        path = self.window_png(window, "centre.png")
        out = subprocess.run(["convert", path, "-gravity", "center", "-crop", "1x1+0+0", "-depth",
                              "8", "txt:-"], capture_output=True, text=True, check=True).stdout
        return "#3366CC" in out.upper()

    def test_a_killed_web_process_brings_the_page_back(self):
        shell = self.start_shell(self.server)
        window = self.main_window(shell)
        self.wait_for_loads(1, "the first load")
        self.kill_web_process(shell)
        self.wait_for_loads(2, "the page to come back")
        wait_until(lambda: self.centre_is_page_colour(window), 60, "the page to be drawn again")
        self.assertEqual(len(self.server.requested("/")), 2, "one reload")
        self.assertTrue(shell.alive())
        self.close(shell, window)

    def test_killed_again_after_each_reload_ends_at_the_message_and_its_button_reloads(self):
        shell = self.start_shell(self.server)
        window = self.main_window(shell)
        self.wait_for_loads(1, "the first load")
        self.kill_web_process(shell)
        # The reloaded page is back; its web process is killed at once, before the page stood.
        # (Not earlier: a web process killed before it has told the engine its pid takes the whole
        # program down inside the engine.)
        self.wait_for_loads(2, "the reload")
        self.kill_web_process(shell)
        wait_until(lambda: not self.centre_is_page_colour(window), 60,
                   "the window to show the message")
        requests = len(self.server.requested("/"))
        self.assertTrue(holds_for(lambda: len(self.server.requested("/")) == requests
                                  and not web_processes(shell.pid), 3), "no reload loop")
        self.assertEqual(requests, 2)
        message = self.window_png(window, "message.png")
        self.assertGreater(self.distinct_colours(message), 4, "the message is drawn")
        for press in range(2):
            with self.subTest(press=press):
                loads = self.loads()
                self.press_return(window)
                self.wait_for_loads(loads + 1, "the button to reload")
                wait_until(lambda: self.centre_is_page_colour(window), 60, "the page drawn")
                if press == 0:
                    # Killed right after the button's reload: the message again, no reload.
                    self.kill_web_process(shell)
                    requests = len(self.server.requested("/"))
                    wait_until(lambda: not self.centre_is_page_colour(window), 60, "the message")
                    self.assertTrue(holds_for(lambda: len(self.server.requested("/")) == requests,
                                              2), "no reload after the button's reload died")
        self.assertTrue(shell.alive())
        self.close(shell, window)

    def press_return(self, window):
        env = {"DISPLAY": self.display.name, "PATH": "/usr/bin:/bin"}
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window), "key", "Return"],
                       env=env, check=True, timeout=30, capture_output=True)


if __name__ == "__main__":
    orl_gui.main()

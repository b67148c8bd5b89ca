#!/usr/bin/python3
"""The shell as a desktop sees it: the running window names the installed desktop entry (X11
window class, the entry's StartupWMClass, the Wayland app id), carries the icon at every size the
bundle icons give, at GDK_SCALE 1 and 2, and a start leaves nothing behind in the user's runtime or
cache directory. The Wayland lane runs the shell under a headless weston started by the test."""

import json
import os
import re
import subprocess

import orl_gui
from orl_gui import x11
from orl_gui.waiting import wait_until
from orl_gui.wayland import private_compositor

from shell_gui_test import TITLE, page, same_picture

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SHELL_DIR = os.path.join(ROOT, "desktop", "shell")
ENTRY = os.path.join(SHELL_DIR, "packaging", "com.orlendis.desktop.desktop")


def entry_id():
    """What desktops match a running window against: the entry's file name without .desktop."""
    return os.path.basename(ENTRY).removesuffix(".desktop")


def entry_key(key):
    with open(ENTRY) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.rstrip("\n").split("=", 1)[1]
    return None


def rgba_of(image):
    """Straight RGBA bytes of an image file (or "file.ico[N]" for one image of an ICO)."""
    return subprocess.run(["convert", image, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True).stdout


def bundle_icons():
    """{(w, h): source image} for every image of the manifest's bundle icons, read by ImageMagick
    and icotool, PNG files taking precedence over an ICO's image of the same size."""
    with open(os.path.join(SHELL_DIR, "manifest.json")) as f:
        paths = [os.path.join(SHELL_DIR, p) for p in json.load(f)["bundle"]["icons"]]
    found = {}
    for path in sorted(paths, key=lambda p: not p.endswith(".png")):
        if path.endswith(".png"):
            w, h = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                                  capture_output=True, text=True).stdout.split()
            found.setdefault((int(w), int(h)), path)
        else:
            listing = subprocess.run(["icotool", "-l", path], check=True, capture_output=True,
                                     text=True).stdout
            for n, (w, h) in enumerate(re.findall(r"--width=(\d+) --height=(\d+)", listing)):
                found.setdefault((int(w), int(h)), f"{path}[{n}]")
    return found


class desktop_case(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def start_shell(self, server, name="shell", **env):
        return self.launch(env=self.base_env(ORLENDIS_PUBLIC_URL=server.origin, **env), name=name)

    def main_window(self, shell):
        return x11.wait_for_window(self.display.name, TITLE, pid=shell.pid, timeout=90)

    def close(self, shell, window):
        x11.send_close_request(self.display.name, window)
        return shell.wait(60)


class window_identity(desktop_case):
    def test_the_window_names_the_desktop_entry_and_has_every_icon_size(self):
        icons = bundle_icons()
        self.assertGreaterEqual(len(icons), 4, icons)
        server = self.start_server({"/": page("<p>desktop</p>")})
        for scale in ("1", "2"):
            with self.subTest(gdk_scale=scale):
                shell = self.start_shell(server, name=f"shell-{scale}", GDK_SCALE=scale)
                window = self.main_window(shell)
                d = self.display.name
                self.assertEqual(x11.wm_class(d, window), (entry_id(), entry_id()))
                self.assertEqual(entry_key("StartupWMClass"), entry_id())
                self.assertEqual(sorted(x11.icon_sizes(d, window)), sorted(icons))
                for size, source in sorted(icons.items()):
                    self.assertTrue(same_picture(x11.icon_rgba(d, window, size), rgba_of(source)),
                                    f"the {size} icon is {source}")
                self.assertEqual(self.close(shell, window), 0, shell.stderr)


class leftovers(desktop_case):
    def sandbox_dirs(self, base, pid):
        path = os.path.join(base, ".flatpak")
        return sorted(n for n in os.listdir(path) if n.startswith(f"webkit-{pid}-")) \
            if os.path.isdir(path) else []

    def test_a_start_leaves_nothing_in_the_runtime_or_the_cache_directory(self):
        server = self.start_server({"/": page("<p>clean</p>")})
        env = self.base_env()
        # GLib's runtime directory is $XDG_RUNTIME_DIR, else the cache directory.
        for runtime, base in ((env["XDG_RUNTIME_DIR"], env["XDG_RUNTIME_DIR"]),
                              (None, env["XDG_CACHE_HOME"])):
            with self.subTest(XDG_RUNTIME_DIR=runtime):
                shell = self.start_shell(server, name=f"shell-{bool(runtime)}",
                                         XDG_RUNTIME_DIR=runtime)
                window = self.main_window(shell)
                # The engine's sandbox launcher has made its directory for the web process.
                wait_until(lambda: self.sandbox_dirs(base, shell.pid), 30,
                           f"the sandbox's directory under {base}/.flatpak")
                self.assertEqual(self.close(shell, window), 0, shell.stderr)
                self.assertEqual(self.sandbox_dirs(base, shell.pid), [])
                self.assertFalse(os.path.exists(os.path.join(base, ".flatpak")),
                                 "the directory the start made is gone")


class wayland_lane(desktop_case):
    """GTK 3 sends no window icons on Wayland: there the desktop takes the entry's icon, found by
    the app id."""

    def test_the_window_opens_loads_names_its_entry_and_closes_with_status_0(self):
        module = os.environ.get("ORL_WESTON_CLOSE")
        if not module:
            self.skipTest("the weston close module is not built: libweston's -dev package was"
                          " missing when build/dev was configured (make deps, then"
                          " cmake --preset dev --fresh)")
        compositor = self.enter_context(private_compositor(module))
        server = self.start_server({"/": page(
            "<p>wayland</p><script>orlReport({loaded: location.href})</script>")})
        shell = self.start_shell(server, GDK_BACKEND="wayland", WAYLAND_DISPLAY=compositor.display,
                                 XDG_RUNTIME_DIR=compositor.runtime_dir, DISPLAY=None)
        windows = wait_until(lambda: [w for w in compositor.toplevels() if "app_id" in w], 60,
                             "the shell's window on the compositor")
        self.assertEqual(windows, [{"title": "Orlendis", "app_id": entry_id()}],
                         "one window, titled, naming the desktop entry")
        server.wait_for_report(lambda r: r == {"loaded": server.origin + "/"}, timeout=60)
        compositor.close_windows()
        self.assertEqual(shell.wait(60), 0, shell.stderr)


if __name__ == "__main__":
    orl_gui.main()

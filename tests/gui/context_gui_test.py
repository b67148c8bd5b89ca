"""The application context as a running shell shows it: the default window icon on the main window,
and no contact with the development server address that the manifest records."""

import os
import socket
import subprocess
import threading

import orl_gui
from orl_gui import route, waiting, x11
from orl_gui.https_server import REPORT_SCRIPT

ICON_PNG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "shell",
                        "icons", "32x32.png")
DEV_SERVER = ("127.0.0.1", 1420)

PAGE = f"<!doctype html><head>{REPORT_SCRIPT}</head><body>ready" \
       "<script>orlReport('loaded')</script></body>"


def png_rgba(path):
    """Straight-alpha RGBA bytes of a PNG, through ImageMagick."""
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True, timeout=60).stdout


def clear_transparent(rgba):
    """The colour of a fully transparent pixel means nothing; zero it before comparing."""
    out = bytearray(rgba)
    for i in range(0, len(out), 4):
        if out[i + 3] == 0:
            out[i:i + 3] = b"\0\0\0"
    return bytes(out)


def net_wm_icon_images(display, window):
    """[(width, height, rgba bytes)] from _NET_WM_ICON, whose pixels are 32-bit ARGB cardinals."""
    from Xlib import X, display as xdisplay
    d = xdisplay.Display(display)
    try:
        w = d.create_resource_object("window", window)
        prop = w.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    finally:
        d.close()
    if prop is None:
        return []
    data, images, i = list(prop.value), [], 0
    while i + 2 <= len(data):
        width, height = data[i], data[i + 1]
        pixels = bytearray()
        for argb in data[i + 2:i + 2 + width * height]:
            pixels += bytes(((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                             (argb >> 24) & 0xFF))
        images.append((width, height, bytes(pixels)))
        i += 2 + width * height
    return images


class connection_counter:
    """A listener on a fixed address that counts the connections made to it."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(address)
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            self.count += 1
            conn.close()

    def close(self):
        self._stop.set()
        self._thread.join(10)
        self.sock.close()


class default_icon(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def test_main_window_carries_the_32x32_default_icon(self):
        server = self.start_server({"/": route(PAGE)})
        shell = self.launch(env=self.base_env(ORLENDIS_PUBLIC_URL=server.origin))
        window = x11.wait_for_window(self.display.name, "^Orlendis$", pid=shell.pid)
        images = waiting.wait_until(lambda: net_wm_icon_images(self.display.name, window), 60,
                                    "_NET_WM_ICON on the main window")
        self.assertIn((32, 32), [(w, h) for w, h, _ in images])
        pixels = clear_transparent(next(p for w, h, p in images if (w, h) == (32, 32)))
        expected = clear_transparent(png_rgba(ICON_PNG))
        self.assertEqual(len(expected), 4096)
        self.assertEqual(pixels, expected, "the window icon is not the bundle's 32x32 PNG")
        x11.send_close_request(self.display.name, window)
        self.assertEqual(shell.wait(60), 0)


class dev_server_address(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def test_shell_never_connects_to_the_dev_server(self):
        try:
            counter = connection_counter(DEV_SERVER)
        except OSError as error:
            self.skipTest(f"cannot listen on {DEV_SERVER}: {error}")
        self.addCleanup(counter.close)
        server = self.start_server({"/": route(PAGE)})
        shell = self.launch(env=self.base_env(ORLENDIS_PUBLIC_URL=server.origin))
        window = x11.wait_for_window(self.display.name, "^Orlendis$", pid=shell.pid)
        # The page has run its script: start-up, context and first load are behind us.
        server.wait_for_report(lambda r: r == "loaded")
        self.assertTrue(waiting.holds_for(lambda: counter.count == 0, 3),
                        f"{counter.count} connection(s) to {DEV_SERVER}")
        x11.send_close_request(self.display.name, window)
        self.assertEqual(shell.wait(60), 0)
        self.assertEqual(counter.count, 0)


if __name__ == "__main__":
    orl_gui.main()

"""Reading and driving windows on an X display from outside the program."""

import re
import subprocess

from Xlib import X, display as xdisplay, protocol

from .waiting import wait_until


def _run(args, display, check=True):
    result = subprocess.run(args, env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                            capture_output=True, text=True, timeout=30)
    if check and result.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {result.stderr.strip()}")
    return result


def find_windows(display, name=None, pid=None, visible=True):
    """Window ids (ints) whose title matches the regular expression `name`, optionally only those
    of process `pid` (by _NET_WM_PID) and, by default, only mapped ones."""
    # --all: every condition must hold (xdotool's default is any of them).
    args = ["xdotool", "search", "--all"]
    if visible:
        args.append("--onlyvisible")
    if pid is not None:
        args += ["--pid", str(pid)]
    if name is not None or pid is None:
        args += ["--name", name if name is not None else "."]
    result = _run(args, display, check=False)
    return [int(w) for w in result.stdout.split()]


def wait_for_window(display, name=None, pid=None, timeout=60):
    """The one window matching (see find_windows), once it is mapped."""
    windows = wait_until(lambda: find_windows(display, name, pid), timeout,
                         f"a window named {name!r}" + (f" of pid {pid}" if pid else ""))
    if len(windows) != 1:
        raise AssertionError(f"expected one window, found {windows}")
    return windows[0]


def geometry(display, window):
    """(width, height) of the window as the X server has it."""
    out = _run(["xwininfo", "-id", str(window)], display).stdout
    width = int(re.search(r"^\s*Width:\s*(\d+)", out, re.M).group(1))
    height = int(re.search(r"^\s*Height:\s*(\d+)", out, re.M).group(1))
    return width, height


def _property(display, window, name):
    d = xdisplay.Display(display)
    try:
        w = d.create_resource_object("window", window)
        atom = d.intern_atom(name)
        return w.get_full_property(atom, X.AnyPropertyType)
    finally:
        d.close()


def title(display, window):
    """The window's title (_NET_WM_NAME, else WM_NAME)."""
    prop = _property(display, window, "_NET_WM_NAME")
    if prop is None:
        prop = _property(display, window, "WM_NAME")
    if prop is None:
        return None
    value = prop.value
    return value.decode("utf-8") if isinstance(value, bytes) else str(value)


def wm_class(display, window):
    """(instance, class) from WM_CLASS."""
    prop = _property(display, window, "WM_CLASS")
    if prop is None:
        return None
    parts = prop.value.decode().split("\0")
    return parts[0], parts[1]


def pid_of(display, window):
    prop = _property(display, window, "_NET_WM_PID")
    return None if prop is None else int(prop.value[0])


def icon_sizes(display, window):
    """The (width, height) of every image in the window's _NET_WM_ICON, in order."""
    prop = _property(display, window, "_NET_WM_ICON")
    if prop is None:
        return []
    data, sizes, i = list(prop.value), [], 0
    while i + 2 <= len(data):
        w, h = data[i], data[i + 1]
        sizes.append((w, h))
        i += 2 + w * h
    return sizes


def icon_rgba(display, window, size):
    """The pixels of the window's _NET_WM_ICON image of `size` (width, height) as straight RGBA
    bytes, rows from the top; None when it has no image of that size."""
    prop = _property(display, window, "_NET_WM_ICON")
    if prop is None:
        return None
    data, i = list(prop.value), 0
    while i + 2 <= len(data):
        w, h = data[i], data[i + 1]
        if (w, h) == tuple(size):
            out = bytearray()
            for argb in data[i + 2:i + 2 + w * h]:
                out += bytes(((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255))
            return bytes(out)
        i += 2 + w * h
    return None


def send_close_request(display, window):
    """Sends WM_DELETE_WINDOW the way a window manager does for the close button."""
    d = xdisplay.Display(display)
    try:
        w = d.create_resource_object("window", window)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        # A round trip: the server has handled the request before the connection closes.
        d.sync()
    finally:
        d.close()


def click(display, window, x, y, button=1):
    """Moves the pointer to (x, y) inside the window and clicks."""
    _run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", str(button)],
         display)


def focus(display, window):
    """Gives `window` the keyboard focus (there may be no window manager to do it)."""
    _run(["xdotool", "windowfocus", "--sync", str(window)], display)


def keys(display, *names):
    """Presses and releases each key (xdotool names: "Tab", "shift+Tab", "Return", "space")
    through the XTest extension, as a keyboard would."""
    _run(["xdotool", "key", "--delay", "40", *names], display)


def type_text(display, text):
    """Types `text` key by key through the XTest extension."""
    _run(["xdotool", "type", "--delay", "30", text], display)


class screen_image:
    """The whole screen's pixels, read once; `pixel(x, y)` is (r, g, b)."""

    def __init__(self, display):
        d = xdisplay.Display(display)
        try:
            root = d.screen().root
            box = root.get_geometry()
            self.width, self.height = box.width, box.height
            # A 24-bit TrueColor screen (Xvfb's -screen WxHx24): 4 bytes a pixel, blue first.
            self._data = root.get_image(0, 0, box.width, box.height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            d.close()

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        b, g, r = self._data[i], self._data[i + 1], self._data[i + 2]
        return r, g, b


def screenshot(display, path):
    """Writes a PNG of the whole screen to `path`."""
    _run(["import", "-window", "root", path], display)
    return path


__all__ = ["find_windows", "wait_for_window", "geometry", "title", "wm_class", "pid_of",
           "icon_sizes", "icon_rgba", "send_close_request", "click", "focus", "keys", "type_text",
           "screen_image", "screenshot"]

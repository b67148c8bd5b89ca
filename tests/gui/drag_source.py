#!/usr/bin/python3
"""A small drag source for the drop tests: a window at a fixed place that offers either a file URI
list or plain text when dragged. Prints "ready" once shown and "ended <success>" when a drag ends.

usage: drag_source.py (uri|text) VALUE X Y"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

kind, value, x, y = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

window = Gtk.Window(title="orl-drag-source")
window.set_default_size(200, 200)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)

box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
if kind == "uri":
    box.drag_source_add_uri_targets()
else:
    box.drag_source_add_text_targets()


def on_get(widget, context, data, info, time):
    if kind == "uri":
        data.set_uris([value])
    else:
        data.set_text(value, -1)


def on_end(widget, context):
    print("ended", flush=True)


box.connect("drag-data-get", on_get)
box.connect("drag-end", on_end)
window.connect("map-event", lambda *a: (print("ready", flush=True), False)[1])
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
Gtk.main()

#!/usr/bin/python3
"""A slow desktop settings portal (for the start-up benchmark and the shell's tests): answers Read of
org.freedesktop.appearance color-scheme with VALUE (default 0, no preference) after DELAY_MS
milliseconds, and prints one line "read" for each Read it received, so that a caller can tell who
asked. Prints "ready" once it owns the name.

Usage: slow_portal.py DELAY_MS [VALUE]"""

import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="v" direction="out"/></method>
</interface></node>"""


def main():
    delay_ms = int(sys.argv[1])
    value = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def answer(invocation):
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", value)),)))
        return GLib.SOURCE_REMOVE

    def on_call(conn, sender, path, iface, method, params, invocation):
        print("read", flush=True)
        GLib.timeout_add(delay_ms, answer, invocation)

    bus.register_object("/org/freedesktop/portal/desktop", info, on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                                   Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), None)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                      lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()

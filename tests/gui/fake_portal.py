#!/usr/bin/python3
"""A stand-in for the desktop settings portal on a test bus: answers Read of
org.freedesktop.appearance color-scheme with the value given on the command line, and emits
SettingChanged for each number read from standard input. Prints "ready" once it owns the name."""

import os
import subprocess
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="v" direction="out"/></method>
<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"


class fake_portal:
    """For tests: this program on the bus at `bus_address`, answering `initial`; `send(value)`
    emits a change."""

    def __init__(self, bus_address, initial):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address)
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__),
                                         str(initial)], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if line.strip() != "ready":
            raise AssertionError(f"fake portal did not start: {line!r}")

    def send(self, value, namespace="org.freedesktop.appearance"):
        self.process.stdin.write(f"{value} {namespace}\n")
        self.process.stdin.flush()
        self.process.stdout.readline()

    def stop(self):
        self.process.kill()
        self.process.wait()


def main():
    value = [int(sys.argv[1])]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def on_call(conn, sender, path, iface, method, params, invocation):
        ns, key = params.unpack()
        if method == "Read" and ns == "org.freedesktop.appearance" and key == "color-scheme":
            # The portal wraps the value in one more variant than its signature says.
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", value[0])),)))
        else:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such key")

    bus.register_object(PATH, info, on_call, None, None)

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        line = line.strip()
        if line:
            parts = line.split()
            ns = parts[1] if len(parts) > 1 else "org.freedesktop.appearance"
            value[0] = int(parts[0])
            bus.emit_signal(None, PATH, IFACE, "SettingChanged",
                            GLib.Variant("(ssv)", (ns, "color-scheme", GLib.Variant("u", value[0]))))
            bus.flush_sync(None)
            print("sent", line, flush=True)
        return True

    def on_name(conn, name):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                                   Gio.BusNameOwnerFlags.NONE, on_name, None)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main()

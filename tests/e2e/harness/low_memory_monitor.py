"""A stand-in for low-memory-monitor, the desktop's service that warns programs when memory runs short
(GLib's GMemoryMonitor listens to it), on a private system bus (harness.packagekit.SystemBus).
`warn(level)` has it send LowMemoryWarning with that level: 50 low, 100 medium, 255 critical, as the
service's levels go."""

import subprocess
import sys

BUS_NAME = "org.freedesktop.LowMemoryMonitor"
PATH = "/org/freedesktop/LowMemoryMonitor"

_XML = """<node><interface name="org.freedesktop.LowMemoryMonitor">
  <signal name="LowMemoryWarning"><arg type="y"/></signal>
</interface></node>"""


class LowMemoryMonitor:
    def __init__(self, bus):
        self.proc = subprocess.Popen(["/usr/bin/python3", __file__, bus.address], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in low-memory-monitor did not start")

    def warn(self, level):
        self.proc.stdin.write(f"{level}\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


# ---- the service itself, run as its own process ----

def _serve(address):
    from gi.repository import Gio, GLib

    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    bus.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0], None, None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (BUS_NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                          5000, None)
    if reply.unpack()[0] != 1:
        sys.exit("the stand-in low-memory-monitor did not get its name")

    def on_line(channel, _condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return GLib.SOURCE_REMOVE
        bus.emit_signal(None, PATH, BUS_NAME, "LowMemoryWarning", GLib.Variant("(y)", (int(line),)))
        return GLib.SOURCE_CONTINUE

    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    _serve(sys.argv[1])

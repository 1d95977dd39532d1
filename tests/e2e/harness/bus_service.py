"""What the stand-in services of the test session bus share: take the well-known name at once or give
up, say "ready", and serve until ended."""

import sys

from gi.repository import Gio, GLib


def serve(name, register):
    """Calls `register(bus)` to add the service's objects and subscriptions on the session bus, then
    owns `name` (exiting when another process owns it), prints "ready" and runs the main loop."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    register(bus)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)),  # DBUS_NAME_FLAG_DO_NOT_QUEUE
                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:  # DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        sys.exit(f"{name} is owned already")
    print("ready", flush=True)
    GLib.MainLoop().run()


def on_owner_gone(bus, handler):
    """Calls `handler(unique_name)` whenever a client leaves the bus."""
    def changed(_connection, _sender, _path, _interface, _signal, parameters):
        name, _old, new = parameters.unpack()
        if name.startswith(":") and not new:
            handler(name)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, changed)

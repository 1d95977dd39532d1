"""A stand-in for the desktop's session manager on the test session bus: it owns
org.gnome.SessionManager, answers Inhibit with a fresh cookie and Uninhibit, and writes one JSON line
per call to the file named by its first argument. A client that leaves the bus while holding an
inhibitor is written as a "Gone" line with that cookie, as a real session manager drops it then.
Prints "ready" once it owns the name.

    /usr/bin/python3 session_manager.py CALLS_FILE
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.gnome.SessionManager"


class SessionManager(dbus.service.Object):
    def __init__(self, bus, calls_file):
        super().__init__(bus, "/org/gnome/SessionManager")
        self.calls_file = calls_file
        self.cookies = {}  # cookie -> unique name of its holder
        self.next_cookie = 1
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    def record(self, **call):
        with open(self.calls_file, "a") as out:
            out.write(json.dumps(call) + "\n")

    @dbus.service.method(NAME, in_signature="susu", out_signature="u", sender_keyword="sender")
    def Inhibit(self, app_id, toplevel_xid, reason, flags, sender=None):
        cookie = self.next_cookie
        self.next_cookie += 1
        self.cookies[cookie] = sender
        self.record(call="Inhibit", app_id=str(app_id), toplevel_xid=int(toplevel_xid), reason=str(reason),
                    flags=int(flags), cookie=cookie)
        return dbus.UInt32(cookie)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def Uninhibit(self, cookie):
        self.cookies.pop(int(cookie), None)
        self.record(call="Uninhibit", cookie=int(cookie))

    @dbus.service.method(NAME, in_signature="u", out_signature="b")
    def IsInhibited(self, flags):
        return bool(self.cookies)

    def owner_changed(self, name, old, new):
        if name.startswith(":") and not new:
            for cookie in [c for c, holder in self.cookies.items() if holder == name]:
                del self.cookies[cookie]
                self.record(call="Gone", cookie=cookie)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    SessionManager(bus, sys.argv[1])
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit(f"{NAME} is owned already")
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()

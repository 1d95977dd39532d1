"""A stand-in for the desktop's session manager on the test session bus: it owns
org.gnome.SessionManager, answers Inhibit with a fresh cookie and Uninhibit, and writes one JSON line
per call to the file named by its first argument. A client that leaves the bus while holding an
inhibitor is written as a "Gone" line with that cookie, as a real session manager drops it then.
Prints "ready" once it owns the name. GDBus through python3-gi, which the program's tests need anyway.

    /usr/bin/python3 session_manager.py CALLS_FILE
"""

import json
import sys

from gi.repository import Gio, GLib

import bus_service

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"
INTERFACE = Gio.DBusNodeInfo.new_for_xml(f"""
<node>
  <interface name="{NAME}">
    <method name="Inhibit">
      <arg direction="in" type="s" name="app_id"/>
      <arg direction="in" type="u" name="toplevel_xid"/>
      <arg direction="in" type="s" name="reason"/>
      <arg direction="in" type="u" name="flags"/>
      <arg direction="out" type="u" name="cookie"/>
    </method>
    <method name="Uninhibit">
      <arg direction="in" type="u" name="cookie"/>
    </method>
    <method name="IsInhibited">
      <arg direction="in" type="u" name="flags"/>
      <arg direction="out" type="b" name="inhibited"/>
    </method>
  </interface>
</node>""").interfaces[0]


class SessionManager:
    def __init__(self, calls_file):
        self.calls_file = calls_file
        self.cookies = {}  # cookie -> unique name of its holder
        self.next_cookie = 1

    def record(self, **call):
        with open(self.calls_file, "a") as out:
            out.write(json.dumps(call) + "\n")

    def on_call(self, _connection, sender, _path, _interface, method, parameters, invocation):
        args = parameters.unpack()
        if method == "Inhibit":
            app_id, toplevel_xid, reason, flags = args
            cookie = self.next_cookie
            self.next_cookie += 1
            self.cookies[cookie] = sender
            self.record(call="Inhibit", app_id=app_id, toplevel_xid=toplevel_xid, reason=reason, flags=flags,
                        cookie=cookie)
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        elif method == "Uninhibit":
            (cookie,) = args
            self.cookies.pop(cookie, None)
            self.record(call="Uninhibit", cookie=cookie)
            invocation.return_value(None)
        elif method == "IsInhibited":
            invocation.return_value(GLib.Variant("(b)", (bool(self.cookies),)))

    def on_client_gone(self, name):
        for cookie in [c for c, holder in self.cookies.items() if holder == name]:
            del self.cookies[cookie]
            self.record(call="Gone", cookie=cookie)


def main():
    def register(bus):
        manager = SessionManager(sys.argv[1])
        bus.register_object(PATH, INTERFACE, manager.on_call, None, None)
        bus_service.on_owner_gone(bus, manager.on_client_gone)
    bus_service.serve(NAME, register)


if __name__ == "__main__":
    main()

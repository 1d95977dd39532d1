"""A stand-in for the desktop portal's idle inhibition on the test session bus: it owns
org.freedesktop.portal.Desktop, answers org.freedesktop.portal.Inhibit.Inhibit with a request object of
its own (as the portal does, under /org/freedesktop/portal/desktop/request/SENDER/TOKEN), and releases
the inhibition when that object's org.freedesktop.portal.Request.Close is called. One JSON line per
call goes to the file named by its first argument; a client that leaves the bus while holding one is
written as "Gone" with that request, as the portal drops it then. Prints "ready" once it owns the name.

    /usr/bin/python3 portal.py CALLS_FILE
"""

import json
import sys

from gi.repository import Gio, GLib

import bus_service

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
NODE = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.portal.Inhibit">
    <method name="Inhibit">
      <arg direction="in" type="s" name="window"/>
      <arg direction="in" type="u" name="flags"/>
      <arg direction="in" type="a{sv}" name="options"/>
      <arg direction="out" type="o" name="handle"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>""")
INHIBIT, REQUEST = NODE.interfaces


class Portal:
    def __init__(self, bus, calls_file):
        self.bus = bus
        self.calls_file = calls_file
        self.requests = {}  # path -> (unique name of its holder, registration id)
        self.next_token = 1

    def record(self, **call):
        with open(self.calls_file, "a") as out:
            out.write(json.dumps(call) + "\n")

    def on_inhibit(self, _connection, sender, _path, _interface, method, parameters, invocation):
        if method != "Inhibit":
            return
        window, flags, options = parameters.unpack()
        token = options.get("handle_token") or f"t{self.next_token}"
        self.next_token += 1
        path = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        registration = self.bus.register_object(path, REQUEST, self.on_request, None, None)
        self.requests[path] = (sender, registration)
        self.record(call="Inhibit", window=window, flags=flags, reason=options.get("reason"), request=path)
        invocation.return_value(GLib.Variant("(o)", (path,)))

    def on_request(self, _connection, sender, path, _interface, method, _parameters, invocation):
        holder = self.requests.get(path)
        if method == "Close" and holder and holder[0] == sender:
            self.bus.unregister_object(holder[1])
            del self.requests[path]
            self.record(call="Close", request=path)
        invocation.return_value(None)

    def on_get_property(self, _connection, _sender, _path, _interface, name):
        return GLib.Variant("u", 3) if name == "version" else None

    def on_client_gone(self, name):
        for path in [p for p, (holder, _) in self.requests.items() if holder == name]:
            self.bus.unregister_object(self.requests.pop(path)[1])
            self.record(call="Gone", request=path)


def main():
    def register(bus):
        portal = Portal(bus, sys.argv[1])
        bus.register_object(PATH, INHIBIT, portal.on_inhibit, portal.on_get_property, None)
        bus_service.on_owner_gone(bus, portal.on_client_gone)
    bus_service.serve(NAME, register)


if __name__ == "__main__":
    main()

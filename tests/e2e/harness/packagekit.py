"""A stand-in for PackageKit on a private system bus of its own, for the self-update tests.

`SystemBus` runs a dbus-daemon configured like a system bus (any user may connect, only the stand-in
owns names) on a socket in the test's folder; the program finds it through DBUS_SYSTEM_BUS_ADDRESS.
`PackageKit` runs this file as the service org.freedesktop.PackageKit on that bus, with GDBus from
python3-gi: CreateTransaction makes a transaction object; its InstallFiles writes down what it was
given (the flags, the files, each file's SHA-256 as read at that moment, the caller's user id) and
then answers as the test asked (once the hold file exists, when one is given):

  success   Finished(success)
  failure   ErrorCode(internal-error, FAILURE_DETAILS) and Finished(failed)
  cancel    ErrorCode(transaction-cancelled, ...) and Finished(cancelled)

Every call is one JSON line in the record file."""

import hashlib
import json
import os
import pathlib
import subprocess
import sys

BUS_NAME = "org.freedesktop.PackageKit"
FAILURE_DETAILS = "The package is broken: a stand-in failure"

_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <deny own="*"/>
  </policy>
  <policy user="root">
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SystemBus:
    """A private bus with system-bus rules; `address` is what DBUS_SYSTEM_BUS_ADDRESS takes."""

    def __init__(self, folder):
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        socket = folder / "system_bus_socket"
        config = folder / "system-bus.conf"
        config.write_text(_CONFIG.format(socket=socket))
        self.proc = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("the private system bus did not start")
        # Any account in the namespace may connect to it.
        os.chmod(folder, 0o755)
        os.chmod(socket, 0o777)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


class PackageKit:
    """The stand-in service on `bus`, answering every InstallFiles with `answer`."""

    def __init__(self, bus, folder, answer, hold=None):
        self.record = pathlib.Path(folder) / "packagekit-record.jsonl"
        self.record.write_text("")
        self.proc = subprocess.Popen(["/usr/bin/python3", __file__, bus.address, str(self.record), answer, str(hold or "")],
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in PackageKit did not start")

    def calls(self):
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def installs(self):
        return [call for call in self.calls() if call["method"] == "InstallFiles"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


# ---- the service itself, run as its own process ----

_MANAGER_XML = """<node><interface name="org.freedesktop.PackageKit">
  <method name="CreateTransaction"><arg type="o" direction="out"/></method>
</interface></node>"""

_TRANSACTION_XML = """<node><interface name="org.freedesktop.PackageKit.Transaction">
  <method name="SetHints"><arg type="as" direction="in"/></method>
  <method name="InstallFiles"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
  <method name="Cancel"/>
  <signal name="ErrorCode"><arg type="u"/><arg type="s"/></signal>
  <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""

# PackageKit's numbers: PkExitEnum and PkErrorEnum.
_EXIT = {"success": 1, "failure": 2, "cancel": 3}
_ERROR_INTERNAL = 3
_ERROR_CANCELLED = 29


def _serve(address, record, answer, hold):
    from gi.repository import Gio, GLib

    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    manager = Gio.DBusNodeInfo.new_for_xml(_MANAGER_XML).interfaces[0]
    transaction_info = Gio.DBusNodeInfo.new_for_xml(_TRANSACTION_XML).interfaces[0]
    count = [0]

    def note(entry):
        with open(record, "a") as out:
            out.write(json.dumps(entry) + "\n")

    def caller_uid(sender):
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixUser", GLib.Variant("(s)", (sender,)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def finish(path):
        if hold and not os.path.exists(hold):
            return GLib.SOURCE_CONTINUE
        name = "org.freedesktop.PackageKit.Transaction"
        if answer == "failure":
            bus.emit_signal(None, path, name, "ErrorCode", GLib.Variant("(us)", (_ERROR_INTERNAL, FAILURE_DETAILS)))
        elif answer == "cancel":
            bus.emit_signal(None, path, name, "ErrorCode", GLib.Variant("(us)", (_ERROR_CANCELLED, "The task was stopped")))
        bus.emit_signal(None, path, name, "Finished", GLib.Variant("(uu)", (_EXIT[answer], 100)))
        return GLib.SOURCE_REMOVE

    def on_transaction(connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "InstallFiles":
            files = list(args[1])
            digests = []
            for file in files:
                try:
                    digests.append(hashlib.sha256(pathlib.Path(file).read_bytes()).hexdigest())
                except OSError as error:
                    digests.append(f"unreadable: {error.strerror}")
            note({"method": method, "transaction": path, "flags": args[0], "files": files, "sha256": digests,
                  "uid": caller_uid(sender)})
            invocation.return_value(None)
            # The answer comes as signals after the call returned, as from PackageKit.
            GLib.timeout_add(50, finish, path)
        else:
            note({"method": method, "transaction": path, "args": [list(a) if isinstance(a, list) else a for a in args]})
            invocation.return_value(None)

    def on_manager(connection, sender, path, interface, method, params, invocation):
        count[0] += 1
        transaction = f"/org/freedesktop/PackageKit/tid/{count[0]}_stand_in"
        bus.register_object(transaction, transaction_info, on_transaction, None, None)
        note({"method": method, "transaction": transaction, "uid": caller_uid(sender)})
        invocation.return_value(GLib.Variant("(o)", (transaction,)))

    bus.register_object("/org/freedesktop/PackageKit", manager, on_manager, None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (BUS_NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                          5000, None)
    if reply.unpack()[0] != 1:
        sys.exit("the stand-in PackageKit did not get its name")
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    _serve(*sys.argv[1:5])

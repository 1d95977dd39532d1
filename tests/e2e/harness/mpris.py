"""The program's media controls as the desktop sees them: its MPRIS name on the test session bus, its
properties and signals, read with gdbus, and playerctl, a real MPRIS client, driving it."""

import re
import subprocess
import threading

PREFIX = "org.mpris.MediaPlayer2.tideloom."
OBJECT = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"


def gdbus_call(dest, path, method, *args):
    done = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                           *args], capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        raise AssertionError(f"gdbus {method}: {done.stderr.strip()}")
    return done.stdout.strip()


def names():
    out = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
    return [n for n in re.findall(r"'([^']*)'", out) if n.startswith(PREFIX)]


def name_of(pid):
    """The name a program's process takes on the bus."""
    return f"{PREFIX}instance{pid}"


def get(name, prop, interface=PLAYER):
    return gdbus_call(name, OBJECT, "org.freedesktop.DBus.Properties.Get", interface, prop)


def playback_status(name):
    """"Playing", "Paused" or "Stopped"; None while the name is not on the bus."""
    try:
        found = re.fullmatch(r"\(<'(\w+)'>,\)", get(name, "PlaybackStatus"))
    except AssertionError:
        return None
    return found.group(1) if found else None


def playerctl(name, *args):
    """Runs playerctl, a real MPRIS client, on the player `name`; returns what it printed."""
    done = subprocess.run(["playerctl", "--player", name.removeprefix("org.mpris.MediaPlayer2."), *args],
                          capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        raise AssertionError(f"playerctl {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout.strip()


def burst(name, methods):
    """Sends a call of the player's methods for each name in `methods`, all at once, each without waiting
    for the answer to the one before (as a desktop that repeats a held key does), and returns once
    every one was answered."""
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    loop = GLib.MainLoop()
    answered = []

    def done(connection, result):
        answered.append(connection.call_finish(result))
        if len(answered) == len(methods):
            loop.quit()

    for method in methods:
        bus.call(name, OBJECT, PLAYER, method, None, None, Gio.DBusCallFlags.NONE, 10000, None, done)
    GLib.timeout_add_seconds(20, loop.quit)
    loop.run()
    assert len(answered) == len(methods), f"{len(answered)} of {len(methods)} calls answered"


class Signals:
    """The player's signals as `gdbus monitor` prints them, from the moment it listens."""

    def __init__(self, name):
        self._proc = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", name, "--object-path", OBJECT],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._lines = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        # Printed once the name's owner answered, which the bus does after it took the monitor's match rule.
        self.wait(lambda lines: any(" is owned by " in line for line in lines), 10, "gdbus monitor listening")

    def _read(self):
        for line in self._proc.stdout:
            with self._cond:
                self._lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def lines(self):
        with self._cond:
            return list(self._lines)

    def wait(self, check, timeout, what):
        with self._cond:
            if not self._cond.wait_for(lambda: check(self._lines), timeout):
                raise AssertionError(f"not seen within {timeout} s: {what}; signals: {self._lines[-20:]}")

    def seeked(self):
        """The positions (microseconds) of every Seeked so far."""
        return [int(m.group(1)) for line in self.lines()
                if (m := re.search(r"\.Player\.Seeked \(int64 (-?\d+),\)", line))]

    def wait_seeked(self, count, timeout=5):
        self.wait(lambda lines: len(self.seeked_in(lines)) >= count, timeout, f"{count} Seeked")
        return self.seeked()

    @staticmethod
    def seeked_in(lines):
        return [line for line in lines if ".Player.Seeked " in line]

    def close(self):
        self._proc.terminate()
        self._proc.wait(timeout=5)

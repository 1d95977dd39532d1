"""The program's media controls as the desktop sees them: its MPRIS name on the test session bus and
its properties, read with gdbus."""

import re
import subprocess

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

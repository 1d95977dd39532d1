"""Which desktop the tests run on (run.sh chose it): Xvfb with openbox, or a Wayland session (Weston on
Xvfb, with XWayland), and there how the program draws: through XWayland or natively. Also what Weston
says about its clients: the Wayland toplevels they asked for, read from its protocol log."""

import os
import re

# The toplevel requests of xdg-shell (stable and unstable v6) as Weston's protocol log writes them.
_TOPLEVEL = re.compile(r"\]\[proto\] client (0x[0-9a-f]+) rq z?xdg_surface(?:_v6)?@\d+\.get_toplevel\(new id "
                       r"z?xdg_toplevel(?:_v6)?@(\d+)\)")
_NAMED = re.compile(r"\]\[proto\] client (0x[0-9a-f]+) rq z?xdg_toplevel(?:_v6)?@(\d+)\.set_(app_id|title)\(\"(.*)\"\)$")


def weston():
    """Whether the tests run in a Wayland session."""
    return os.environ.get("TIDELOOM_E2E_DESKTOP") == "weston"


def mode():
    """"x11" on Xvfb; in a Wayland session "xwayland" (the program's X11 path) or "native"."""
    if not weston():
        return "x11"
    return os.environ.get("TIDELOOM_E2E_WAYLAND_MODE", "xwayland")


def program_env():
    """What the program's environment adds for the mode. A desktop session gives it WAYLAND_DISPLAY,
    which it keeps from the tests' own environment; the X11 path is forced both ways there are."""
    if mode() == "xwayland":
        return {"GDK_BACKEND": "x11", "TIDELOOM_XWAYLAND": "1"}
    return {}


def screen_display():
    """The X display whose root window shows the whole desktop and which takes the input: Xvfb itself,
    also under Weston (which draws its output into a window there at 0,0, so that the coordinates of
    Weston's space, XWayland's and the screen's are one)."""
    return os.environ.get("TIDELOOM_E2E_SCREEN_DISPLAY") or os.environ["DISPLAY"]


def _weston_log():
    return os.environ["TIDELOOM_E2E_WESTON_LOG"]


def log_mark():
    """Where Weston's log ends now: toplevels() after it."""
    return os.path.getsize(_weston_log()) if weston() else 0


class Toplevel:
    """A Wayland toplevel a client asked for, with the application id and title it gave it (None
    until it gave them)."""

    def __init__(self, client, object_id):
        self.client, self.object_id = client, object_id
        self.app_id = self.title = None

    def __repr__(self):
        return f"Toplevel(client {self.client}, xdg_toplevel@{self.object_id}, app_id={self.app_id!r}, title={self.title!r})"


def toplevels(since=0):
    """The Wayland toplevels clients asked Weston for after `since` (a log_mark()), in order. Windows
    of X11 clients are not among them: XWayland's window manager places those."""
    if not weston():
        return []
    with open(_weston_log(), "rb") as log:
        log.seek(since)
        text = log.read().decode(errors="replace")
    found = {}
    for line in text.splitlines():
        if "[proto] client " not in line or "xdg_" not in line:
            continue
        made = _TOPLEVEL.search(line)
        if made:
            found[made.groups()] = Toplevel(*made.groups())
            continue
        named = _NAMED.search(line)
        if named and (named.group(1), named.group(2)) in found:
            setattr(found[named.group(1), named.group(2)], named.group(3), named.group(4))
    return list(found.values())

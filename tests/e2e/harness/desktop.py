"""Which desktop the tests run on (run.sh chose it): Xvfb with openbox, or a Wayland session (Weston on
Xvfb, with XWayland), and there how the program draws: through XWayland or natively. Also what Weston
says about its clients: the Wayland toplevels they asked for, read from its protocol log."""

import os
import re

# The toplevel requests of xdg-shell (stable and unstable v6) as Weston's protocol log writes them.
_TOPLEVEL = re.compile(r"\]\[proto\] client (0x[0-9a-f]+) rq z?xdg_surface(?:_v6)?@\d+\.get_toplevel\(new id "
                       r"z?xdg_toplevel(?:_v6)?@(\d+)\)")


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


def toplevels(since=0):
    """The Wayland toplevels clients asked Weston for after `since` (a log_mark()), as (client, id)
    pairs. Windows of X11 clients are not among them: XWayland's window manager places those."""
    if not weston():
        return []
    with open(_weston_log(), "rb") as log:
        log.seek(since)
        text = log.read().decode(errors="replace")
    return _TOPLEVEL.findall(text)

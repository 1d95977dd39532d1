"""The X11 side of the tests: finding the program's window, reading its geometry and state, real
input through XTEST (xdotool), screenshots, and the two client messages a window manager or the user
would send (close the window, change its _NET_WM_STATE), sent through libX11 with ctypes.

In a Wayland session the windows are XWayland's (DISPLAY), while input and screenshots go through
the screen under Weston (desktop.screen_display()): input reaches the program as a user's does, and a
screenshot shows what Weston shows, not what XWayland holds."""

import ctypes
import os
import re
import subprocess
import time

from harness import desktop

TITLE = "TideLoom Player"


def _run(*args, check=True, screen=False):
    env = {**os.environ, "DISPLAY": desktop.screen_display()} if screen else None
    done = subprocess.run(list(args), capture_output=True, text=True, timeout=20, env=env)
    if check and done.returncode != 0:
        raise RuntimeError(f"{args[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def wait_until(predicate, timeout, interval=0.1, what="condition"):
    """Polls `predicate` until it returns a true value, which is returned; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"{what} not reached within {timeout:.1f} s")
        time.sleep(interval)


def windows(pid=None):
    """Top-level windows titled like the program's main window (of one process when `pid` is given)."""
    args = ["xdotool", "search", "--all", "--name", f"^{TITLE}$"]
    if pid is not None:
        args[3:3] = ["--pid", str(pid)]
    out = _run(*args, check=False)
    return [int(w) for w in out.split()]


def title(win):
    return _run("xdotool", "getwindowname", str(win)).rstrip("\n")


def wm_class(win):
    return _run("xprop", "-id", str(win), "WM_CLASS", check=False)


class Geometry:
    def __init__(self, x, y, width, height, mapped):
        self.x, self.y, self.width, self.height, self.mapped = x, y, width, height, mapped

    def __repr__(self):
        return f"Geometry({self.x},{self.y} {self.width}x{self.height} mapped={self.mapped})"


def geometry(win):
    """Position of the client area on the screen, its size and whether it is viewable."""
    out = _run("xwininfo", "-id", str(win))

    def field(name):
        return int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))

    mapped = re.search(r"Map State:\s+(\w+)", out).group(1) == "IsViewable"
    return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                    field("Width"), field("Height"), mapped)


VIDEO_SURFACE_NAME = "TideLoom Video"
VIDEO_SURFACE_NAMES = (VIDEO_SURFACE_NAME, VIDEO_SURFACE_NAME + " 2")  # a window has two


class VideoSurface(int):
    """The video child window as it was when looked up. It is the window's id, so it can be handed to
    geometry() and the other helpers for a fresh reading, and it carries the Geometry fields: `x`, `y`
    on the screen, `width`, `height` in device pixels, `mapped` when viewable; also `client_x`,
    `client_y` inside the main window's client area and `map_state` as xwininfo says it (IsViewable,
    IsUnviewable or IsUnMapped)."""

    def __new__(cls, window, x, y, client_x, client_y, width, height, map_state):
        surface = super().__new__(cls, window)
        surface.x, surface.y, surface.width, surface.height = x, y, width, height
        surface.client_x, surface.client_y, surface.map_state = client_x, client_y, map_state
        surface.mapped = map_state == "IsViewable"
        return surface

    @property
    def window(self):
        return int(self)

    def __str__(self):
        return str(int(self))

    def __repr__(self):
        return (f"VideoSurface({int(self):#x} at {self.client_x},{self.client_y} in the client area, "
                f"{self.width}x{self.height} {self.map_state})")


def _tree_windows(win, name=None):
    """Ids of the windows below `win` (all levels), of those named `name` when it is given."""
    out = _run("xwininfo", "-tree", "-id", str(win), check=False)
    found = []
    for m in re.finditer(r'^\s+(0x[0-9a-f]+) (?:"((?:[^"\\]|\\.)*)"|\(has no name\))', out, re.M):
        if name is None or m.group(2) == name:
            found.append(int(m.group(1), 16))
    return found


def video_surface(main_win):
    """The main window's video child window that shows (of its two, the one a spare player waits on is
    hidden), else the first one; None while the program has made none."""
    surfaces = []
    for win in [w for name in VIDEO_SURFACE_NAMES for w in _tree_windows(main_win, name)]:
        out = _run("xwininfo", "-id", str(win), check=False)
        if "Map State" not in out:
            continue  # gone between the two calls

        def field(name, out=out):
            return int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))

        main = geometry(main_win)
        x, y = field("Absolute upper-left X"), field("Absolute upper-left Y")
        surfaces.append(VideoSurface(win, x, y, x - main.x, y - main.y, field("Width"), field("Height"),
                                     re.search(r"Map State:\s+(\w+)", out).group(1)))
    shown = [s for s in surfaces if s.mapped]
    return (shown or surfaces or [None])[0]


def video_surface_children(surface):
    """Windows inside the video surface: the native player's own drawing window once it has one."""
    return _tree_windows(surface)


def net_wm_state(win):
    out = _run("xprop", "-id", str(win), "_NET_WM_STATE", check=False)
    return set(re.findall(r"_NET_WM_STATE_\w+", out))


def is_dialog(win):
    """Whether the window says it is a dialog (the update prompt), not a main window."""
    out = _run("xprop", "-id", str(win), "_NET_WM_WINDOW_TYPE", check=False)
    return "_NET_WM_WINDOW_TYPE_DIALOG" in out


def is_fullscreen(win):
    return "_NET_WM_STATE_FULLSCREEN" in net_wm_state(win)


def active_window():
    out = _run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False)
    m = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(m.group(1), 16) if m else None


def activate(win):
    _run("xdotool", "windowactivate", "--sync", str(win), check=False)
    if desktop.weston() and active_window() != win:
        # Weston activates a window that is clicked: its title bar, which no test looks at.
        g = geometry(win)
        click(g.x + g.width // 2, g.y - 12)
    wait_until(lambda: active_window() == win, 5, what="window activation")


def pointer_to(x, y):
    _run("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)), screen=True)


def button(number):
    """Presses and releases a pointer button where the pointer is (4 and 5 turn the wheel)."""
    _run("xdotool", "click", str(number), screen=True)


def click(x, y):
    _run("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)), "click", "1", screen=True)


def click_in(win, rect):
    """Clicks the middle of a rectangle given in page (client-area) coordinates."""
    g = geometry(win)
    click(g.x + rect["x"] + rect["w"] / 2, g.y + rect["y"] + rect["h"] / 2)


def key(*names):
    _run("xdotool", "key", "--clearmodifiers", *names, screen=True)


def resize(win, width, height):
    _run("xdotool", "windowsize", str(win), str(width), str(height))


def move(win, x, y):
    _run("xdotool", "windowmove", str(win), str(x), str(y))


def minimize(win):
    _run("xdotool", "windowminimize", str(win))


def screenshot(path, win=None):
    if desktop.weston():
        # XWayland's windows hold no picture of their own: cut the window out of Weston's output.
        crop = []
        if win is not None:
            try:
                g = geometry(win)
                crop = ["-crop", f"{g.width}x{g.height}+{g.x}+{g.y}"]
            except RuntimeError:
                pass
        _run("import", "-window", "root", *crop, str(path), check=False, screen=True)
        return
    _run("import", "-window", "root" if win is None else str(win), str(path), check=False)


# ---- client messages through libX11 ----

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY = 1 << 19
_SUBSTRUCTURE_REDIRECT = 1 << 20


def _send_client_message(target, window, message_type, data, mask):
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("cannot open the X display")
    try:
        def atom(name):
            return x.XInternAtom(dpy, name.encode(), 0)

        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = atom(message_type)
        event.xclient.format = 32
        for i, item in enumerate(data):
            event.xclient.data[i] = atom(item) if isinstance(item, str) else item
        dest = x.XDefaultRootWindow(dpy) if target == "root" else window
        if not x.XSendEvent(dpy, dest, 0, mask, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x.XFlush(dpy)
    finally:
        x.XCloseDisplay(dpy)


def close(win):
    """Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
    _send_client_message(win, win, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0], 0)


def change_state(win, add, *states):
    """Asks the window manager to add or remove _NET_WM_STATE_* states (at most two)."""
    data = [1 if add else 0] + [f"_NET_WM_STATE_{s}" for s in states] + [0] * (2 - len(states)) + [1]
    _send_client_message("root", win, "_NET_WM_STATE", data, _SUBSTRUCTURE_NOTIFY | _SUBSTRUCTURE_REDIRECT)

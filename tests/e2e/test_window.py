"""The main window on a real X server with a window manager: size, limits, the saved state, and a
second launch with the launcher's token (those marked "wayland" also through XWayland under Weston)."""

import json
import os
import pathlib
import re

import pytest

from harness import desktop, x11
from harness.site import page_url

SCREEN = (1920, 1080)


def test_first_window_is_centred_1280_by_800_and_cannot_shrink_below_800_by_480(site, player):
    program = player.start(url=page_url("agent.html", "size"))
    win = program.window
    assert "tideloom-player" in x11.wm_class(win)
    g = x11.geometry(win)
    assert (g.width, g.height) == (1280, 800)
    assert abs(g.x + g.width / 2 - SCREEN[0] / 2) <= 30 and abs(g.y + g.height / 2 - SCREEN[1] / 2) <= 30, g

    x11.resize(win, 300, 200)
    small = x11.wait_until(lambda: (lambda g: g if g.width < 1280 else None)(x11.geometry(win)), 10,
                           what="the window to shrink")
    assert (small.width, small.height) == (800, 480)


def settle(win, accept, what):
    return x11.wait_until(lambda: (lambda g: g if accept(g) else None)(x11.geometry(win)), 10, what=what)


@pytest.mark.parametrize("change", ["moved-and-resized", "maximized"])
def test_window_state_is_restored_on_the_next_launch(site, player, change):
    first = player.start(url=page_url("agent.html", "state"))
    win = first.window
    if change == "moved-and-resized":
        x11.resize(win, 1000, 640)
        settle(win, lambda g: (g.width, g.height) == (1000, 640), "the new size")
        x11.move(win, 150, 120)
        before = settle(win, lambda g: abs(g.x - 150) <= 30 and abs(g.y - 120) <= 30, "the new place")
    else:
        x11.change_state(win, True, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")
        x11.wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                       <= x11.net_wm_state(win), 10, what="maximized")
        before = x11.geometry(win)
    assert first.close() == 0, "closing the window ends the program with status 0"
    state_file = player.home.app_folder / ".window-state.json"
    assert state_file.is_file()
    json.loads(state_file.read_text())

    second = player.start(url=page_url("agent.html", "state"))
    after = x11.geometry(second.window)
    if change == "moved-and-resized":
        assert (after.width, after.height) == (1000, 640)
        assert abs(after.x - before.x) <= 2 and abs(after.y - before.y) <= 2, (before, after)
    else:
        x11.wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                       <= x11.net_wm_state(second.window), 10, what="maximized again")
        assert not x11.is_fullscreen(second.window)


@pytest.mark.parametrize("saved, size", [
    # A monitor that is gone: the saved size, but centred rather than out of reach.
    ('{"main": {"width": 1000, "height": 640, "x": 5000, "y": 4000, "maximized": false}}', (1000, 640)),
    # A file that cannot be read as a window state: the defaults.
    ('{"main": {"width": "wide"', (1280, 800)),
    ("", (1280, 800)),
])
def test_unusable_saved_state_leaves_a_reachable_window(site, player, saved, size):
    player.home.app_folder.mkdir(parents=True, exist_ok=True)
    (player.home.app_folder / ".window-state.json").write_text(saved)
    program = player.start(url=page_url("agent.html", "state"))
    g = x11.geometry(program.window)
    assert (g.width, g.height) == size
    assert abs(g.x + g.width / 2 - SCREEN[0] / 2) <= 30 and abs(g.y + g.height / 2 - SCREEN[1] / 2) <= 30, g


def test_second_launch_ends_with_status_0_and_brings_the_first_window_back(site, player):
    first = player.start(url=page_url("agent.html", "first"))
    site.wait_report("first", "loaded")
    win = first.window
    x11.minimize(win)
    x11.wait_until(lambda: not x11.geometry(win).mapped, 10, what="the window minimised")

    assert first.run_to_end(timeout=30) == 0
    x11.wait_until(lambda: x11.geometry(win).mapped, 10, what="the window restored")
    x11.wait_until(lambda: x11.active_window() == win, 10, what="the window in front")
    assert first.running
    assert x11.windows() == [win]
    # The first page is still there, not loaded again.
    assert len(site.reports("first", "loaded")) == 1


def startup_id(win):
    """The startup id GTK set for the program's windows (_NET_STARTUP_ID on their group leader)."""
    leader = re.search(r"window id # (0x[0-9a-f]+)", x11._run("xprop", "-id", str(win), "WM_CLIENT_LEADER"))
    out = x11._run("xprop", "-id", leader.group(1), "_NET_STARTUP_ID", check=False)
    found = re.search(r'_NET_STARTUP_ID\(UTF8_STRING\) = "(.*)"', out)
    return found.group(1) if found else None


@pytest.mark.wayland
@pytest.mark.parametrize("variable", ["XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"])
def test_a_second_launch_hands_its_activation_token_to_the_window_it_brings_back(site, player, variable):
    # A Wayland launcher's token (xdg-activation) or an X11 one's startup id: GTK presents the window
    # with the one the second launch got.
    first = player.start(url=page_url("agent.html", "token"))
    site.wait_report("token", "loaded")
    assert startup_id(first.window) is None
    token = f"e2e-{variable.lower()}-7f3a"
    assert first.run_to_end(timeout=30, env={variable: token}) == 0
    x11.wait_until(lambda: startup_id(first.window) == token, 10, what="the token at the running window")
    assert first.running and x11.windows() == [first.window]
    assert len(site.reports("token", "loaded")) == 1


def children(pid):
    """The processes `pid` started (WebKit's web and network processes)."""
    found = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(stat.parent.name))
    return found


@pytest.mark.wayland
def test_a_first_launch_shows_its_window_with_the_wayland_token_and_hands_it_to_no_other_program(site, player):
    program = player.start(url=page_url("agent.html", "first-token"), env={"XDG_ACTIVATION_TOKEN": "e2e-first-51c0"})
    site.wait_report("first-token", "loaded")
    assert startup_id(program.window) == "e2e-first-51c0"
    started = children(program.proc.pid)
    assert started, "no web process"
    for pid in started:
        environment = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        assert not [v for v in environment if v.startswith((b"XDG_ACTIVATION_TOKEN=", b"DESKTOP_STARTUP_ID="))], pid
        # In a Wayland session what the program starts (the browser for links too) keeps the session.
        if desktop.weston():
            assert ("WAYLAND_DISPLAY=" + os.environ["WAYLAND_DISPLAY"]).encode() in environment, pid


def test_libmpv_loads_only_once_the_window_has_shown_its_page(site, player):
    program = player.start(url=page_url("agent.html", "libmpv-later"))
    site.wait_report("libmpv-later", "loaded")

    def loaded():
        lines = program.home.timing_lines()
        return lines if any(line.startswith("libmpv_loaded_ms ") for line in lines) else None
    lines = x11.wait_until(loaded, 20, what="libmpv's load")
    names = [line.split()[0] for line in lines]
    # Its first step writes the Vulkan loader's line: it must come after the window's first picture.
    assert "first_paint_ms" in names, lines
    assert names.index("first_paint_ms") < names.index("vulkan_loader") < names.index("libmpv_loaded_ms"), lines

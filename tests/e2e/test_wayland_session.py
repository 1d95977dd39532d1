"""In a Wayland session (Weston, with WAYLAND_DISPLAY set for the program as a desktop sets it): the
film plays inside the program's window and nowhere else, seen on Weston's own output."""

import re
import subprocess

import pytest

from harness import desktop, x11
from test_playback import CLOSED, Session, request, wait_first_picture

pytestmark = [pytest.mark.wayland,
              pytest.mark.skipif(not desktop.weston(), reason="needs the Wayland session (TIDELOOM_E2E_DESKTOP=weston)")]

BACKGROUND = (0x20, 0x30, 0x40)  # Weston's background (scripts/lib/virtual_desktop.sh)


def outside_window_shares(session, name):
    """Shares (0..1) of the desktop right of and below the program's window, as Weston shows it, in
    Weston's background colour."""
    shots = session.home.root / "shots"
    shots.mkdir(exist_ok=True)
    path = shots / f"{name}.png"
    x11.screenshot(path)
    g = x11.geometry(session.program.window)
    right = g.x + g.width + 20  # clear of the window's frame and shadow
    below = g.y + g.height + 20
    pixels = []
    for crop in (f"{1920 - right}x1080+{right}+0", f"1920x{1080 - below}+0+{below}"):
        raw = subprocess.run(["convert", str(path), "-crop", crop, "+repage", "-sample", "64x36", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True, timeout=30).stdout
        pixels += [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]
    return sum(1 for p in pixels if all(abs(p[c] - BACKGROUND[c]) <= 8 for c in range(3))) / max(1, len(pixels))


@pytest.fixture
def session(media_site, player, request):
    return Session(media_site, player, re.sub(r"\W+", "_", request.node.name)[:40])


def test_a_film_plays_inside_the_programs_window_and_nowhere_else(session):
    assert session.play(request("/media/live/one/index.m3u8", "inside", kind="live")) is True
    wait_first_picture(session)
    session.wait_video_shown("playing")  # Weston's output shows the picture in the window's middle
    assert outside_window_shares(session, "around-playing") > 0.99
    if desktop.mode() == "xwayland":
        # mpv drew into the window it was given, through XWayland, and says so.
        surface = x11.video_surface(session.program.window)
        assert surface.mapped and len(x11.video_surface_children(surface)) == 1
        render = [t for t in session.timing() if t.startswith("native_render ")]
        assert len(render) == 1 and " context=x11egl " in render[0] + " ", render
    x11.key("Escape")
    session.wait_event(CLOSED, timeout=10)
    x11.wait_until(lambda: session.shows_page("closed"), 5, interval=0.5, what="the page shown again")
    # That no client asked Weston for a toplevel of its own is the player fixture's check, at its end.

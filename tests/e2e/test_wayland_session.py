"""In a Wayland session (Weston, with WAYLAND_DISPLAY set for the program as a desktop sets it): the
film plays inside the program's window and nowhere else, seen on Weston's own output; idle blanking is
held off through the desktop portal (Weston offers no idle-inhibit protocol), besides GTK's own call."""

import json
import re
import subprocess

import pytest

from harness import desktop, x11
from harness.site import page_url
from harness.stand_ins import IDLE
from test_playback import CLOSED, Session, request, wait_first_picture
from test_small_picture import LIVE, SmallSession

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
    # Read again for a few seconds: Weston may still be settling the window's place when the first
    # picture comes. A picture of mpv's own elsewhere stays, and fails this.
    x11.wait_until(lambda: outside_window_shares(session, "around-playing") > 0.99, 5, interval=0.5,
                   what="only Weston's background around the window")
    if desktop.mode() == "xwayland":
        # mpv drew into the window it was given, through XWayland, and says so.
        surface = x11.video_surface(session.program.window)
        assert surface.mapped and len(x11.video_surface_children(surface)) == 1
        render = [t for t in session.timing() if t.startswith("native_render ")]
        assert len(render) == 1 and render[0].startswith("native_render gpu_api=opengl context=x11egl "), render
    x11.key("Escape")
    session.wait_event(CLOSED, timeout=10)
    x11.wait_until(lambda: session.shows_page("closed"), 5, interval=0.5, what="the page shown again")
    # That no client asked Weston for a toplevel of its own is the player fixture's check, at its end.


def portal_window(program):
    """How the portal must be told the window: through XWayland, the X11 window's id."""
    return f"x11:{program.window:x}" if desktop.mode() == "xwayland" else None


@pytest.mark.parametrize("end", ["goes-small", "film-ends", "program-closes"])
def test_idle_blanking_is_held_off_through_the_portal_while_a_film_fills_the_window(
        media_site, player, portal, session_manager, end):
    if end == "goes-small":
        film = SmallSession(media_site, player, "portal_small")
        assert film.play(request(LIVE, "idle", kind="live", mini=True)) is True
    else:
        film = Session(media_site, player, f"portal_{end.replace('-', '_')}")
        assert film.play(request("/media/clip.mp4", "idle")) is True
    wait_first_picture(film)
    inhibit = portal.wait_calls(1)[0]
    assert (inhibit["call"], inhibit["flags"], inhibit["reason"]) == ("Inhibit", IDLE, "Playing a video")
    expected_window = portal_window(film.program)
    if expected_window is not None:
        assert inhibit["window"] == expected_window
    # GTK's own call for GNOME's session manager goes too.
    assert session_manager.wait_calls(1)[0]["call"] == "Inhibit"

    if end == "goes-small":
        x11.key("Escape")
        assert film.wait_event(CLOSED, timeout=10)["data"]["detail"]["mini"] is True
        film.wait_hidden()
    elif end == "film-ends":
        assert film.wait_event(CLOSED, timeout=30)["data"]["detail"]["ended"] is True
    else:
        film.program.close()
    release = portal.wait_calls(2)[1]
    assert release["request"] == inhibit["request"]
    assert release["call"] in (("Close",) if end != "program-closes" else ("Close", "Gone"))
    if end == "goes-small":
        # Small over the page's frame it lets the desktop blank; a later sentinel shows nothing more came.
        film.place_frame()
        film.wait_placed(200, 120, 480, 270)
        film.playing()
        assert film.seen_after_lane() == [CLOSED]
        assert len(portal.calls()) == 2


@pytest.mark.parametrize("change", ["moved-and-resized", "maximized"])
def test_the_saved_window_state_keeps_size_and_maximised_state_only(site, player, change):
    first = player.start(url=page_url("agent.html", "state"))
    win = first.window
    if change == "moved-and-resized":
        x11.resize(win, 1000, 640)
        x11.wait_until(lambda: (x11.geometry(win).width, x11.geometry(win).height) == (1000, 640), 10,
                       what="the new size")
        x11.move(win, 150, 120)
    else:
        x11.change_state(win, True, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")
        x11.wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                       <= x11.net_wm_state(win), 10, what="maximized")
    assert first.close() == 0
    saved = json.loads((player.home.app_folder / ".window-state.json").read_text())
    # Where the window was is the compositor's to know; its size before it was maximised is the default.
    assert saved == {"main": {"width": 1000 if change == "moved-and-resized" else 1280,
                              "height": 640 if change == "moved-and-resized" else 800,
                              "maximized": change == "maximized"}}

    second = player.start(url=page_url("agent.html", "state"))
    if change == "moved-and-resized":
        after = x11.geometry(second.window)
        assert (after.width, after.height) == (1000, 640)
    else:
        x11.wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                       <= x11.net_wm_state(second.window), 10, what="maximized again")

"""A Wayland session's services with the program on the Wayland display (its default there), each test
on a Weston of its own (test_wayland_native.py): idle blanking held off through the desktop portal while
a film fills the window (Weston 10 offers neither the idle-inhibit protocol nor exported window handles),
the saved window state (size and maximised state, no place), and a second launch with a Wayland
launcher's token (which reaches a compositor that has xdg-activation in test_wayland_sway.py). The
window is driven as a user drives it: through GTK's own title bar on Weston's output."""

import json

import pytest

from harness import desktop, x11
from harness.stand_ins import IDLE
from test_playback import CLOSED, PAGE_COLOUR, request, wait_first_picture
from test_small_picture import FRAME, LIVE
from test_wayland_native import go_small, is_picture, wayland  # noqa: F401 (the fixture)

pytestmark = [pytest.mark.wayland_native,
              pytest.mark.skipif(desktop.mode() != "native",
                                 reason="the Wayland session's native lane (TIDELOOM_E2E_WAYLAND_MODE=native)")]

TITLE_BAR = 19  # from the page's top edge up to the middle of GTK's title bar, at scale 1
CLOSE_BUTTON = 19  # from the window's right edge to the middle of the title bar's close button


def title_bar(session, from_right=None):
    """A point of the window's title bar on the output: its middle, or `from_right` from its end."""
    x, y, w, _ = session.client
    return (x + w // 2 if from_right is None else x + w - from_right, y - TITLE_BAR)


def close_window(session):
    """The title bar's close button, as a user closes the window."""
    session.desktop.click(*title_bar(session, CLOSE_BUTTON))
    return session.program.wait_exit(15)


def find_client(session, name):
    """Where the window's client area lies now, after a change of its size: up from the bottom of the
    page's backdrop by the page's height (the top may still show the page being drawn anew)."""
    width, height = (v * session.scale for v in inner_size(session))

    def drawn():
        box = session.desktop.bounding_box(session.shot(name), PAGE_COLOUR)
        return box if box and box[2] == width and box[3] >= height * 3 // 4 else None
    x, y, _, h = x11.wait_until(drawn, 10, interval=0.3, what="the page drawn at its new size")
    session.client = (x, y + h - height, width, height)


def inner_size(session):
    return tuple(session.site.value(session.case, "return [window.innerWidth, window.innerHeight]"))


@pytest.mark.parametrize("end", ["goes-small", "film-ends", "program-closes"])
def test_idle_blanking_is_held_off_through_the_portal_while_a_film_fills_the_window(
        wayland, portal, session_manager, end):
    if end == "goes-small":
        session = wayland("small.html")
        go_small(session)  # full window first, then small (hidden until the page places it)
    else:
        session = wayland()
        film = "/media/clip.mp4" if end == "film-ends" else LIVE
        assert session.play(request(film, "idle", kind="vod" if end == "film-ends" else "live")) is True
        wait_first_picture(session)
    inhibit = portal.wait_calls(1)[0]
    assert (inhibit["call"], inhibit["flags"], inhibit["reason"]) == ("Inhibit", IDLE, "Playing a video")
    # The window's handle: Weston 10 exports none (it has no xdg-foreign), and the portal is then told
    # no window rather than a made-up one.
    assert inhibit["window"] == ""
    # GTK's own call for GNOME's session manager goes too.
    assert session_manager.wait_calls(1)[0]["call"] == "Inhibit"

    if end == "film-ends":
        assert session.wait_event(CLOSED, timeout=30)["data"]["detail"]["ended"] is True
    elif end == "program-closes":
        assert close_window(session) == 0
    release = portal.wait_calls(2)[1]
    assert release["request"] == inhibit["request"]
    assert release["call"] in (("Close",) if end != "program-closes" else ("Close", "Gone"))
    if end == "goes-small":
        # Small over the page's frame it lets the desktop blank; a later sentinel (the picture on the
        # frame) shows that nothing more came.
        session.site.value(session.case, "return e2eSmall.place()")
        session.wait_area("small", *FRAME.values(), is_picture)
        assert len(portal.calls()) == 2


def drag(session, start, by, steps=10):
    """Presses at `start` on the output and moves by `by` in steps, then lets go: Weston's x11 back end
    follows the screen's pointer step by step."""
    session.desktop.move_pointer(*start)
    session.desktop.xdotool("mousedown", "1")
    for _ in range(steps):
        session.desktop.xdotool("mousemove_relative", "--sync", "--", str(by[0] // steps), str(by[1] // steps))
    session.desktop.xdotool("mouseup", "1")


@pytest.mark.parametrize("change", ["resized", "maximized"])
def test_the_saved_window_state_keeps_size_and_maximised_state_only(wayland, player, change):
    first = wayland()
    assert inner_size(first) == (1280, 800)
    if change == "resized":
        x, y, w, h = first.client
        drag(first, (x + w + 2, y + h + 2), (-280, -160))  # the bottom right corner, inwards
        size = (1000, 640)
        x11.wait_until(lambda: inner_size(first) == size, 10, what="the smaller window")
    else:
        first.desktop.move_pointer(*title_bar(first))
        first.desktop.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        x11.wait_until(lambda: inner_size(first)[0] == first.desktop.width, 10, what="the window maximised")
        size = (1280, 800)  # its size before, which it gets back when it is no longer maximised
    find_client(first, "changed")
    assert close_window(first) == 0
    saved = json.loads((player.home.app_folder / ".window-state.json").read_text())
    # Where the window was is the compositor's to know.
    assert saved == {"main": {"width": size[0], "height": size[1], "maximized": change == "maximized"}}

    second = wayland(desktop=first.desktop)
    if change == "resized":
        assert inner_size(second) == size
    else:
        x11.wait_until(lambda: inner_size(second)[0] == second.desktop.width, 10, what="maximised again")
        # And no longer maximised, the size it had before.
        find_client(second, "maximised-again")
        second.desktop.move_pointer(*title_bar(second))
        second.desktop.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        x11.wait_until(lambda: inner_size(second) == size, 10, what="the earlier size")


def test_a_second_launch_with_a_wayland_token_hands_over_to_the_running_window(wayland):
    # Weston 10 offers no xdg-activation (nor GNOME's gtk-shell): the running window can only be given
    # the token, and the compositor hears nothing. That it reaches a compositor that has the protocol
    # is test_wayland_sway.py's.
    first = wayland()
    assert first.program.run_to_end(timeout=30, env={"XDG_ACTIVATION_TOKEN": "e2e-native-3c1d"}) == 0
    assert first.program.running
    # The running window's page stays as it was; a later sentinel, a call into it, comes first.
    assert first.site.value(first.case, "return 1") == 1
    assert len(first.site.reports(first.case, "loaded")) == 1

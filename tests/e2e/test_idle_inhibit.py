"""The screensaver held off while a stream plays natively over the whole window, through a stand-in
session manager on the test bus that records GTK's Inhibit and Uninhibit calls: held once the picture
fills the window, released when the channel goes small, when the film ends, or when the program closes."""

import pytest

from harness import x11
from harness.stand_ins import IDLE
from test_playback import CLOSED, Session, request, wait_first_picture
from test_small_picture import LIVE, SmallSession


def held(manager, program):
    inhibit = manager.wait_calls(1)[0]
    assert (inhibit["call"], inhibit["app_id"], inhibit["flags"] & IDLE) == ("Inhibit", "tv.tideloom.Player", IDLE)
    assert inhibit["toplevel_xid"] == program.window
    return inhibit["cookie"]


def test_held_while_a_live_channel_fills_the_window_and_released_when_it_goes_small(media_site, player,
                                                                                    session_manager):
    small = SmallSession(media_site, player, "idle_small")
    assert session_manager.calls() == []  # the page alone holds nothing off
    assert small.play(request(LIVE, "idle", kind="live", mini=True)) is True
    wait_first_picture(small)
    cookie = held(session_manager, small.program)

    x11.key("Escape")
    assert small.wait_event(CLOSED, timeout=10)["data"]["detail"]["mini"] is True
    small.wait_hidden()
    assert session_manager.wait_calls(2)[1] == {"call": "Uninhibit", "cookie": cookie}
    # Placed small over the page's frame it still lets the desktop blank.
    small.place_frame()
    small.wait_placed(200, 120, 480, 270)
    small.playing()
    assert len(session_manager.calls()) == 2


@pytest.mark.parametrize("end", ["film-ends", "program-closes"])
def test_released_when_playback_ends(media_site, player, session_manager, end):
    film = Session(media_site, player, f"idle_{end}")
    assert film.play(request("/media/clip.mp4", "idle")) is True
    wait_first_picture(film)
    cookie = held(session_manager, film.program)
    if end == "film-ends":
        assert film.wait_event(CLOSED, timeout=30)["data"]["detail"]["ended"] is True
    else:
        film.program.close()
    release = session_manager.wait_calls(2)[1]
    assert release["cookie"] == cookie and release["call"] in (("Uninhibit",) if end == "film-ends"
                                                               else ("Uninhibit", "Gone"))

"""Media keys through MPRIS: while a stream plays natively the program is a media player on the test
session bus. The desktop's commands, sent here with gdbus, reach the player as the page's media keys
would (pause read back through mpv's IPC socket, a channel step on a live channel, Stop closes it); what
the bus shows follows the player; and the name leaves the bus once playback ends."""

import re

import pytest

from harness import mpv_ipc, x11
from harness.mpris import OBJECT, PLAYER, gdbus_call, get, name_of
from harness.mpris import names as mpris_names
from test_playback import CLOSED, MARK, ZAP, Session, request, wait_first_picture

LIVE = "/media/live/one/index.m3u8"
TITLE = f"Reel {MARK} \u00b7 Part {MARK}"  # "title · subtitle" of every request()


def wait_name(program):
    """The player's name once it is on the bus: one per process, told apart by its id."""
    names = x11.wait_until(mpris_names, 10, what="the MPRIS name on the bus")
    assert names == [name_of(program.proc.pid)]
    return names[0]


def wait_name_gone():
    x11.wait_until(lambda: not mpris_names(), 10, what="the MPRIS name gone from the bus")


def send(name, method):
    assert gdbus_call(name, OBJECT, f"{PLAYER}.{method}") == "()"


def wait_status(name, status):
    x11.wait_until(lambda: get(name, "PlaybackStatus") == f"(<'{status}'>,)", 5,
                   what=f"PlaybackStatus {status} (now {get(name, 'PlaybackStatus')})")


def wait_pause(session, paused):
    x11.wait_until(lambda: mpv_ipc.try_get(session.ipc, "pause") is paused, 5, what=f"mpv's pause {paused}")


def title(name):
    found = re.search(r"'xesam:title': <'([^']*)'>", get(name, "Metadata"))
    return found.group(1) if found else None


@pytest.fixture
def live(media_site, player, request):
    session = Session(media_site, player, re.sub(r"\W+", "_", request.node.name)[:40])
    assert not mpris_names()  # the page alone offers nothing
    assert session.play(request_live("mpris")) is True
    wait_first_picture(session)
    return session


def request_live(key):
    return request(LIVE, key, kind="live")


def test_a_live_channel_is_paused_resumed_stepped_and_stopped_from_the_bus(live):
    name = wait_name(live.program)
    root = {p: get(name, p, "org.mpris.MediaPlayer2") for p in
            ("Identity", "DesktopEntry", "CanRaise", "CanQuit", "HasTrackList")}
    assert root == {"Identity": "(<'TideLoom Player'>,)", "DesktopEntry": "(<'tv.tideloom.Player'>,)",
                    "CanRaise": "(<true>,)", "CanQuit": "(<false>,)", "HasTrackList": "(<false>,)"}
    for prop in ("CanControl", "CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"):
        assert get(name, prop) == "(<true>,)", prop
    assert title(name) == TITLE
    assert re.search(r"'mpris:trackid': <objectpath '/tv/tideloom/Player/track/\d+'>", get(name, "Metadata"))

    wait_status(name, "Playing")
    send(name, "Pause")
    wait_pause(live, True)
    wait_status(name, "Paused")
    send(name, "PlayPause")
    wait_pause(live, False)
    wait_status(name, "Playing")

    # On a live channel Next and Previous step channels, exactly as the page's media keys do.
    for n, (method, step) in enumerate([("Next", 1), ("Previous", -1)], start=1):
        send(name, method)
        assert live.wait_event(ZAP, timeout=5, count=n)["data"]["detail"] == {"step": step}
    # The page answers a step with the next channel: a new track with its own title in the same player.
    track = re.search(r"track/(\d+)", get(name, "Metadata")).group(1)
    assert live.play({**request_live("mpris2"), "title": "Two", "subtitle": ""}) is True
    x11.wait_until(lambda: title(name) == "Two", 5, what="the new channel's title")
    assert re.search(r"track/(\d+)", get(name, "Metadata")).group(1) != track

    send(name, "Stop")
    closed = live.wait_event(CLOSED, timeout=10)["data"]["detail"]
    assert (closed["key"], closed["ended"], closed["error"], closed["mini"]) == (f"mpris2-{MARK}", False, "", False)
    wait_name_gone()


def test_raise_brings_the_window_back(live):
    name = wait_name(live.program)
    win = live.program.window
    x11.minimize(win)
    x11.wait_until(lambda: not x11.geometry(win).mapped, 10, what="the window minimised")
    assert gdbus_call(name, OBJECT, "org.mpris.MediaPlayer2.Raise") == "()"
    x11.wait_until(lambda: x11.geometry(win).mapped, 10, what="the window restored")
    x11.wait_until(lambda: x11.active_window() == win, 10, what="the window in front")


def test_play_and_pause_ask_for_a_state_and_the_name_goes_when_the_film_ends(media_site, player):
    film = Session(media_site, player, "mpris_film")
    assert film.play(request("/media/clip.mp4", "film")) is True
    name = wait_name(film.program)

    def position():
        return mpv_ipc.try_get(film.ipc, "time-pos")

    # Paused a second in, so that a step back to the start shows.
    x11.wait_until(lambda: (position() or 0) >= 1.0, 15, interval=0.05, what="a second of the film")
    # A headset that is unplugged sends Pause: a second one must not resume the film.
    send(name, "Pause")
    wait_pause(film, True)
    send(name, "Pause")
    # The desktop's commands reach the player in the order they came: once the step back that Previous
    # makes shows, the second Pause has had its turn.
    send(name, "Previous")
    x11.wait_until(lambda: (p := position()) is not None and p < 0.5, 5, interval=0.05, what="the step back to the start")
    assert mpv_ipc.try_get(film.ipc, "pause") is True, "the second Pause resumed the film"
    # Nor does a second Play pause it: the film plays on to its end.
    send(name, "Play")
    wait_pause(film, False)
    send(name, "Play")
    closed = film.wait_event(CLOSED, timeout=20)["data"]["detail"]
    assert (closed["ended"], closed["error"]) == (True, "")
    wait_name_gone()


def test_without_a_session_bus_playback_goes_on_and_says_so_once(media_site, player):
    film = Session(media_site, player, "mpris_nobus", env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
    for n in (1, 2):
        assert film.play(request("/media/clip.mp4", f"nobus{n}")) is True
        closed = film.wait_event(CLOSED, timeout=20, count=n)["data"]["detail"]
        assert (closed["ended"], closed["error"]) == (True, "")
    assert not mpris_names()
    assert film.log().count("TideLoom: no session bus") == 1

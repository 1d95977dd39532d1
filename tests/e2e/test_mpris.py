"""Media keys through MPRIS: while a stream plays natively the program is a media player on the test
session bus. The desktop's commands, sent here with gdbus and with playerctl (a real MPRIS client),
reach the player in the order they came (pause, position and volume read back through mpv's IPC
socket, a channel step on a live channel, Stop closes it); what the bus shows follows the player
(position, length, volume, Seeked at every jump); and the name leaves the bus once playback ends."""

import re

import pytest

from harness import mpv_ipc, x11
from harness.mpris import OBJECT, PLAYER, Signals, burst, gdbus_call, get, name_of, playerctl
from harness.mpris import names as mpris_names
from test_playback import CLOSED, MARK, ZAP, Session, request, wait_first_picture

LIVE = "/media/live/one/index.m3u8"
FILM = "/media/film.mp4"  # 30 s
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


def track_id(name):
    return re.search(r"'mpris:trackid': <objectpath '([^']*)'>", get(name, "Metadata")).group(1)


def set_position(name, track, microseconds):
    assert gdbus_call(name, OBJECT, f"{PLAYER}.SetPosition", track, str(microseconds)) == "()"


def mpv(session, prop):
    return mpv_ipc.try_get(session.ipc, prop)


def wait_at(session, low, high, what):
    """Until mpv's position is between `low` and `high` seconds."""
    x11.wait_until(lambda: (p := mpv(session, "time-pos")) is not None and low <= p <= high, 10, interval=0.05,
                   what=f"{what} (mpv at {mpv(session, 'time-pos')})")


def wait_volume(session, volume):
    x11.wait_until(lambda: (v := mpv(session, "volume")) is not None and abs(v - volume) < 0.01, 5,
                   what=f"mpv's volume {volume} (now {mpv(session, 'volume')})")


@pytest.fixture
def live(media_site, player, request):
    session = Session(media_site, player, re.sub(r"\W+", "_", request.node.name)[:40])
    assert not mpris_names()  # the page alone offers nothing
    assert session.play(request_live("mpris")) is True
    wait_first_picture(session)
    return session


def request_live(key):
    return request(LIVE, key, kind="live")


@pytest.fixture
def film(media_site, player, request):
    """A 30 s film playing, a second in, with its name on the bus."""
    session = Session(media_site, player, re.sub(r"\W+", "_", request.node.name)[:40])
    assert session.play(request_film("film")) is True
    wait_first_picture(session)
    session.name = wait_name(session.program)
    wait_at(session, 1.0, 30, "a second of the film")
    return session


def request_film(key):
    return request(FILM, key, kind="movies")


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
    # The desktop's commands reach the player in the order they came: once the step back to the start
    # shows, the second Pause has had its turn.
    set_position(name, track_id(name), 0)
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


def test_the_position_follows_mpv_and_the_length_is_the_films(film):
    name = film.name
    assert abs(int(playerctl(name, "metadata", "mpris:length")) - mpv_ipc.get(film.ipc, "duration") * 1e6) < 1e5
    assert re.fullmatch(r"'/tv/tideloom/Player/track/\d+'", playerctl(name, "metadata", "mpris:trackid"))
    assert [get(name, p) for p in ("CanSeek", "CanGoNext", "CanGoPrevious")] == ["(<true>,)", "(<false>,)", "(<false>,)"]

    def close_to_mpv():
        """playerctl's position, checked against mpv's just before and just after it was asked."""
        before = mpv_ipc.get(film.ipc, "time-pos")
        ours = float(playerctl(name, "position"))
        after = mpv_ipc.get(film.ipc, "time-pos")
        assert before - 1 < ours < after + 1, (before, ours, after)
        return ours

    start = close_to_mpv()
    # Checked over and over while the film plays on through several whole seconds.
    x11.wait_until(lambda: close_to_mpv() > start + 3, 10, interval=0.15, what="the position three seconds on")
    send(name, "Pause")
    wait_pause(film, True)
    held = close_to_mpv()
    assert abs(held - mpv_ipc.get(film.ipc, "time-pos")) < 0.1
    assert close_to_mpv() == held
    assert playerctl(name, "status") == "Paused"


def test_seek_and_set_position_move_the_film_and_the_desktop_hears_every_jump(film):
    name = film.name
    signals = Signals(name)
    try:
        playerctl(name, "position", "20")  # SetPosition on the track playing
        wait_at(film, 19.5, 23, "the film at 20 s")
        assert 19.5 < signals.wait_seeked(1)[0] / 1e6 < 21
        playerctl(name, "position", "5-")  # Seek back by 5 s
        wait_at(film, 14.5, 18, "the film 5 s back")
        assert 14.5 < signals.wait_seeked(2)[1] / 1e6 < 18
        # A position meant for a track that no longer plays is stale: ignored. The next one shows it had its turn.
        set_position(name, "/tv/tideloom/Player/track/0", 2_000_000)
        playerctl(name, "position", "25")
        assert 24.5 < signals.wait_seeked(3)[2] / 1e6 < 27
        assert mpv(film, "time-pos") >= 24.5
        # mpv seeks for the page's keys too (Left: 5 s back), and the desktop hears of it.
        x11.key("Left")
        assert 19 < signals.wait_seeked(4)[3] / 1e6 < 23
        wait_at(film, 19, 24, "the film 5 s back from the key")
        assert abs(float(playerctl(name, "position")) - mpv_ipc.get(film.ipc, "time-pos")) < 1
        assert CLOSED not in film.seen_after_lane()
    finally:
        signals.close()


def test_next_and_previous_leave_a_film_playing(film):
    name = film.name
    wait_at(film, 4, 10, "four seconds into the film")
    # playerctl reads CanGoNext and CanGoPrevious and does not even ask; a desktop that asks anyway is ignored.
    for command in ("next", "previous"):
        with pytest.raises(AssertionError, match="No player could handle this command"):
            playerctl(name, command)
    send(name, "Next")
    send(name, "Previous")
    # The requests reach the player in the order they came: once this Pause shows, they had their turn.
    playerctl(name, "pause")
    wait_pause(film, True)
    # mpv's NEXT key would have seeked 30 s, to the end, and ended the film as watched.
    assert 4 <= mpv(film, "time-pos") < 10
    assert CLOSED not in film.seen_after_lane()
    playerctl(name, "play")
    wait_pause(film, False)
    assert playerctl(name, "status") == "Playing"


def test_the_desktop_sets_the_volume_and_hears_every_change(film):
    name = film.name
    signals = Signals(name)
    try:
        assert float(playerctl(name, "volume")) == 1.0
        playerctl(name, "volume", "0.3")
        wait_volume(film, 30)
        signals.wait(lambda lines: any(re.search(r"PropertiesChanged .*'Volume': <0\.(3|29999)", line) for line in lines), 5,
                     "PropertiesChanged with the new volume")
        assert abs(float(playerctl(name, "volume")) - 0.3) < 1e-6
        # The page's keys change mpv's volume (Up: 5 more): the desktop sees that too.
        x11.key("Up")
        wait_volume(film, 35)
        x11.wait_until(lambda: abs(float(playerctl(name, "volume")) - 0.35) < 1e-6, 5, what="the volume the key set")
        playerctl(name, "volume", "0")
        wait_volume(film, 0)
    finally:
        signals.close()


def test_play_pause_and_then_pause_end_paused_every_time(film):
    name = film.name
    paused = []
    for n in range(20):
        playerctl(name, "play")
        wait_pause(film, False)
        if n < 10:
            playerctl(name, "play-pause")
            playerctl(name, "pause")
        else:
            burst(name, ["PlayPause", "Pause"])  # the second without waiting for the first's answer
        # Reaches mpv after the two before it.
        playerctl(name, "volume", f"{0.5 + n / 100:.2f}")
        wait_volume(film, 50 + n)
        paused.append(mpv(film, "pause"))
    assert paused == [True] * 20


def test_a_long_run_of_play_pause_ends_in_the_state_its_count_says(film):
    name = film.name
    wait_pause(film, False)
    for n, (flips, paused) in enumerate([(101, True), (100, True), (51, False)]):
        burst(name, ["PlayPause"] * flips)
        # Reaches mpv after every flip before it.
        playerctl(name, "volume", f"{0.6 + n / 100:.2f}")
        wait_volume(film, 60 + n)
        assert mpv(film, "pause") is paused, f"after {flips} more"
    assert playerctl(name, "status") == "Playing"

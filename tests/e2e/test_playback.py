"""Native playback with the real libmpv under Xvfb: streams made by ffmpeg and served by the test site,
played through the page's window.TideLoomNative, watched through the page's events, the timing log,
the site's request log, mpv's IPC socket, real keys and screenshots."""

import ctypes
import json
import os
import pathlib
import re
import socket
import subprocess
import tempfile
import time

import pytest

from harness import mpris, mpv_ipc, x11
from harness.other_hosts import UNTRUSTED_ORIGIN
from harness.site import DROP_AFTER, ORIGIN, page_url

CLOSED = "tideloom-native-closed"
ZAP = "tideloom-native-zap"
# Every title, subtitle, key and poster carries this mark; none of them may ever reach a log.
MARK = "Zq7"
PAGE_COLOUR = (0x28, 0xC8, 0xA0)  # the test page's backdrop (site/e2e/native.html)
DETAIL_ORDER = ["key", "position", "duration", "ended", "error", "mini"]
STREAM_HINTS = ["/media/", "clip.mp4", "index.m3u8", "stall.ts", "missing.mp4", MARK]


def request(path, key, **fields):
    return {"url": ORIGIN + path, "title": f"Reel {MARK}", "subtitle": f"Part {MARK}", "key": f"{key}-{MARK}",
            "poster": f"{ORIGIN}/poster-{MARK}.jpg", **fields}


class Session:
    """The program on the native test page, with the keyboard in the page."""

    def __init__(self, site, player, case, env=None):
        self.site, self.case, self.home = site, case, player.home
        # A runtime folder with a short path: a socket's path must fit in 108 bytes.
        runtime = pathlib.Path(tempfile.mkdtemp(prefix="rt-", dir=os.environ["TIDELOOM_E2E_WORK"]))
        self.ipc = runtime / "tideloom-mpv"
        self.program = player.start(url=page_url("native.html", case), env={
            "XDG_RUNTIME_DIR": str(runtime), "TIDELOOM_MPV_IPC": str(self.ipc),
            **(env or {})})
        loaded = site.wait_report(case, "loaded")
        x11.activate(self.program.window)
        x11.click_in(self.program.window, loaded["data"]["rects"]["blank"])
        site.wait_report(case, "click")
        # The pointer leaves the window: over the video it would bring up the player's controls, which
        # show the title, in every screenshot.
        x11.pointer_to(0, 0)

    def play(self, req):
        """Plays through window.TideLoomNative.play, as a player page does; returns its result."""
        return self.site.value(self.case, f"return e2eNative.play({json.dumps(req)})")

    def invoke_plays(self, *reqs):
        """Sends native_play for every request at once and returns each call's outcome."""
        calls = ", ".join(f"e2e.invoke('native_play', {{ request: {json.dumps(r)} }})" for r in reqs)
        return self.site.value(self.case, f"return await Promise.all([{calls}])", timeout=30)

    def events(self, name):
        return [r for r in self.site.reports(self.case, "native-event") if r["data"]["name"] == name]

    def wait_event(self, name, timeout, count=1):
        return self.site.wait_report(self.case, "native-event", timeout=timeout, count=count,
                                     where=lambda r: r["data"]["name"] == name)

    def seen(self):
        """Names of the player's events that this document has seen so far, in the order it saw them."""
        return [e["name"] for e in self.site.value(self.case, "return e2eNative.seen()")]

    def seen_after_lane(self):
        """Names of the events the document had seen when a later call on the player's lane (subtitles
        without tracks, which change nothing) was answered. The lane runs its calls in order and the
        program hands events and answers to the page in the order it made them, so by then whatever the
        calls before it, and the players that had ended before it, sent the page has arrived."""
        out = self.site.value(self.case, """
            const answer = await e2e.invoke('native_subtitles', { request: { tracks: [] } });
            return { answer: answer, seen: e2eNative.seen() };""")
        assert out["answer"] == {"ok": True, "value": None}
        return [e["name"] for e in out["seen"]]

    def page_keys(self):
        return [r["data"] for r in self.site.reports(self.case, "page-key")]

    def timing(self):
        return self.home.timing_lines()

    def wait_timing(self, pattern, timeout, count=1):
        return x11.wait_until(lambda: len([t for t in self.timing() if re.fullmatch(pattern, t)]) >= count,
                              timeout, interval=0.1, what=f"timing line {pattern!r} x{count}")

    def log(self):
        return self.program.log_path.read_text(errors="replace")

    def screen(self, name):
        """What the middle of the window shows, as shares (0..1) of its pixels: "page" in the page's
        backdrop colour, "dark" near black (an empty video surface). The screenshot stays in the
        home's shots folder, which only a failed test keeps."""
        shots = self.home.root / "shots"
        shots.mkdir(exist_ok=True)
        path = shots / f"{name}.png"
        x11.screenshot(path)
        g = x11.geometry(self.program.window)
        crop = f"{g.width // 2}x{g.height // 2}+{g.x + g.width // 4}+{g.y + g.height // 4}"
        raw = subprocess.run(["convert", str(path), "-crop", crop, "+repage", "-sample", "64x40", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True, timeout=30).stdout
        pixels = [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]
        page = sum(1 for p in pixels if all(abs(p[c] - PAGE_COLOUR[c]) <= 24 for c in range(3)))
        dark = sum(1 for p in pixels if max(p) <= 24)
        return {"page": page / max(1, len(pixels)), "dark": dark / max(1, len(pixels))}

    def shows_video(self, name):
        shares = self.screen(name)
        return shares["page"] < 0.3 and shares["dark"] < 0.3

    def shows_page(self, name):
        return self.screen(name)["page"] > 0.9

    def wait_video_shown(self, name):
        x11.wait_until(lambda: self.shows_video(name), 5, interval=0.5, what=f"a picture over the page ({name})")


@pytest.fixture
def session(media_site, player, request):
    return Session(media_site, player, re.sub(r"\W+", "_", request.node.name)[:40])


@pytest.mark.wayland
def test_clip_played_to_its_end_gives_the_page_back_with_ended(session):
    # No kind: the request counts as a film.
    assert session.play(request("/media/clip.mp4", "clip")) is True
    closed = session.wait_event(CLOSED, timeout=30)["data"]
    assert closed["keys"] == DETAIL_ORDER
    assert closed["detail"] == {"key": f"clip-{MARK}", "position": 4, "duration": 4, "ended": True, "error": "",
                                "mini": False}
    lines = session.timing()
    assert any(re.fullmatch(r"native_first_picture_ms \d+", t) for t in lines), lines
    assert "native_codecs video=h264 audio=aac kind=movies" in lines
    assert "finish error= ended=true notify=true" in lines
    assert "native playback failed" not in session.log()


@pytest.mark.parametrize("fields, first_second", [
    ({"position": 2}, 2),
    ({"position": 2.9, "kind": "episode"}, 2),   # whole seconds, rounded down
    ({"position": 2, "kind": "replay"}, 0),      # a replay always starts from its beginning
    ({"position": -5}, 0),
], ids=["movie-at-2", "episode-at-2.9", "replay", "negative"])
def test_start_position(session, fields, first_second):
    assert session.play(request("/media/clip.mp4", "pos", **fields)) is True
    # The first position mpv reports once it has the stream, read as early as the socket answers.
    first = x11.wait_until(lambda: mpv_ipc.try_get(session.ipc, "time-pos"), 15, interval=0.05,
                           what="mpv's first position")
    assert first_second <= first < first_second + 0.9
    closed = session.wait_event(CLOSED, timeout=20)["data"]["detail"]
    assert (closed["ended"], closed["error"]) == (True, "")


@pytest.mark.parametrize("path, reason, seconds", [
    ("/media/missing.mp4", "network", (0.5, 12)),   # 404: one reload after 1 s, then given back
    ("/media/stall.ts", "timeout", (38, 50)),        # no picture: two 20-second watchdogs and the pause
], ids=["not-found", "never-a-picture"])
def test_failing_stream_is_reloaded_once_then_handed_back(session, path, reason, seconds):
    started = time.monotonic()
    assert session.play(request(path, "fail")) is True
    closed = session.wait_event(CLOSED, timeout=seconds[1] + 5)
    took = closed["at"] - started
    assert seconds[0] <= took <= seconds[1], f"closed after {took:.1f} s"
    assert closed["data"]["detail"] == {"key": f"fail-{MARK}", "position": 0, "duration": 0, "ended": False,
                                        "error": reason, "mini": False}
    gets = session.site.media_requests(path)
    assert len(gets) == 2, [round(r["at"] - started, 1) for r in gets]
    assert gets[1]["at"] - gets[0]["at"] >= 1.0
    assert f"finish error={reason} ended=false notify=true" in session.timing()
    assert session.log().count(f"TideLoom: native playback failed ({reason}); the page plays it instead.\n") == 1


def test_a_stream_from_a_host_whose_certificate_no_authority_signed_is_refused(session, untrusted_host):
    untrusted_host.clear()
    req = {**request("/media/clip.mp4", "untrusted"), "url": UNTRUSTED_ORIGIN + "/media/clip.mp4"}
    assert session.play(req) is True
    closed = session.wait_event(CLOSED, timeout=30)
    assert closed["data"]["detail"]["error"] == "network"
    requests, connections = untrusted_host.received()
    assert connections >= 1, "mpv never tried the host"
    assert requests == [], "a request went to a host nobody vouched for"
    assert not [t for t in session.timing() if t.startswith("native_first_picture_ms")]


def socket_option(pid, local_port, level, option):
    """An option of the process's TCP connection from `local_port`, read on a copy of its socket."""
    inodes = {f.split()[9] for f in pathlib.Path(f"/proc/{pid}/net/tcp").read_text().splitlines()[1:]
              if int(f.split()[1].split(":")[1], 16) == local_port}
    fds = [int(fd) for fd in os.listdir(f"/proc/{pid}/fd")
           if os.readlink(f"/proc/{pid}/fd/{fd}") in {f"socket:[{i}]" for i in inodes}]
    assert len(fds) == 1, f"the process holds {len(fds)} sockets of that connection"
    pidfd = os.pidfd_open(pid)
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        copy = libc.syscall(438, pidfd, fds[0], 0)  # pidfd_getfd
        assert copy >= 0, os.strerror(ctypes.get_errno())
    finally:
        os.close(pidfd)
    with socket.socket(fileno=copy) as sock:
        return sock.getsockopt(level, option)


def test_a_stream_connection_sends_its_request_without_waiting_for_the_handshakes_ack(session):
    # With Nagle's algorithm on, the request written after the TLS handshake waits for the server's
    # delayed ACK (some 40 ms a connection, three before a live channel's first picture).
    assert session.play(request("/media/stall.ts", "nodelay")) is True
    x11.wait_until(lambda: session.site.media_requests("/media/stall.ts"), 10, interval=0.05,
                   what="the stream's request")
    port = session.site.media_requests("/media/stall.ts")[0]["port"]
    assert socket_option(session.program.proc.pid, port, socket.IPPROTO_TCP, socket.TCP_NODELAY) != 0


def test_live_channel_whose_server_goes_away_is_reloaded_six_times_then_handed_back(session):
    playlist = "/media/live/drop/index.m3u8"
    assert session.play(request(playlist, "drop", kind="live")) is True
    session.wait_timing(r"native_first_picture_ms \d+", timeout=DROP_AFTER - 1)
    closed = session.wait_event(CLOSED, timeout=60)
    detail = closed["data"]["detail"]
    # Position and duration of a live stream are whatever its clock and window last said.
    assert (detail["key"], detail["ended"], detail["error"], detail["mini"]) == (f"drop-{MARK}", False, "network", False)
    # Loads of the playlist after the server went away: requests close together belong to one load
    # (the one that was playing reloads it twice before it gives up).
    dropped = session.site.channel_started("drop") + DROP_AFTER
    loads = []
    for r in session.site.media_requests(playlist, since=dropped):
        assert r["status"] == 404
        if not loads or r["at"] - loads[-1] > 0.6:
            loads.append(r["at"])
    pauses = [round(b - a, 1) for a, b in zip(loads, loads[1:])]
    assert len(loads) == 7, pauses  # the load that broke, then six reloads
    # The first pause also holds what was still buffered; then each pause is a second longer.
    assert 1.0 <= pauses[0] <= 7.0, pauses
    for n, pause in enumerate(pauses[1:], start=2):
        assert n - 0.1 <= pause <= n + 1.5, pauses
    assert closed["at"] - loads[-1] < 3.0
    lines = session.timing()
    assert "finish error=network ended=false notify=true" in lines
    assert not [t for t in lines if t.startswith("native_zap_picture_ms")], lines


def wait_first_picture(session, count=1, pattern=r"native_first_picture_ms \d+"):
    session.wait_timing(pattern, timeout=15, count=count)


@pytest.mark.wayland
def test_escape_and_backspace_close_the_player_and_letters_go_to_it(session):
    for n, close_key in enumerate(["Escape", "BackSpace"], start=1):
        assert session.play(request("/media/live/one/index.m3u8", f"keys{n}", kind="live")) is True
        wait_first_picture(session, count=n)
        session.wait_video_shown(f"playing-{n}")
        # A plain letter goes to the player ("p" pauses it) and not to the page.
        x11.key("p")
        x11.wait_until(lambda: mpv_ipc.try_get(session.ipc, "pause") is True, 5, what="pause from the key")
        x11.key(close_key)
        closed = session.wait_event(CLOSED, timeout=10, count=n)["data"]
        assert closed["detail"]["ended"] is False and closed["detail"]["error"] == ""
        assert closed["detail"]["key"] == f"keys{n}-{MARK}"
        x11.wait_until(lambda: session.shows_page(f"closed-{n}"), 5, interval=0.5,
                       what="the page shown again")
    # With the player gone the page has the keyboard again: the same letter now reaches it.
    x11.key("p")
    session.site.wait_report(session.case, "page-key", where=lambda r: r["data"] == "p", timeout=5)
    assert session.page_keys().count("p") == 1
    assert not {"Escape", "Backspace"} & set(session.page_keys())
    assert len(session.events(CLOSED)) == 2


def test_arrow_keys_on_a_live_channel_step_channels(session):
    assert session.play(request("/media/live/one/index.m3u8", "zap", kind="live")) is True
    wait_first_picture(session)
    session.wait_video_shown("channel-one")
    for n, (key, step) in enumerate([("Up", 1), ("Down", -1), ("Up", 1)], start=1):
        x11.key(key)
        assert session.wait_event(ZAP, timeout=5, count=n)["data"]["detail"] == {"step": step}
    assert not {"ArrowUp", "ArrowDown"} & set(session.page_keys())
    # The page answers a zap with the next channel: it opens under the picture and takes its place.
    assert session.play(request("/media/live/two/index.m3u8", "zap2", kind="live")) is True
    session.wait_timing(r"native_zap_picture_ms \d+", timeout=15)
    assert len([t for t in session.timing() if t.startswith("native_first_picture_ms")]) == 1
    session.wait_video_shown("channel-two")
    # One more step from the same player: an end it had told the page of would have come before it.
    x11.key("Up")
    session.wait_event(ZAP, timeout=5, count=4)
    assert session.seen() == [ZAP] * 4


def mpv_instances(pid):
    """mpv instances in the process: each runs one IPC socket thread (the tests always ask for the socket)."""
    names = []
    for comm in pathlib.Path(f"/proc/{pid}/task").glob("*/comm"):
        try:
            names.append(comm.read_text().strip())
        except OSError:
            pass  # a thread that ended meanwhile
    return names.count("mpv/ipc socket")


def wait_one_player(session):
    """Waits until one mpv instance is left and it alone draws into the video surface (an instance that
    lost to a later play ends on its own thread, soon after); returns the surface."""
    def one():
        surface = x11.video_surface(session.program.window)
        return (surface if surface is not None and mpv_instances(session.program.proc.pid) == 1
                and len(x11.video_surface_children(surface)) == 1 else None)
    try:
        return x11.wait_until(one, 5, what="one player drawing into the video")
    except TimeoutError as e:
        surface = x11.video_surface(session.program.window)
        raise AssertionError(f"{e}: {mpv_instances(session.program.proc.pid)} mpv instances, "
                             f"{len(x11.video_surface_children(surface)) if surface else 0} drawing windows") from None


def playing_channel_two(session):
    return "/media/live/two/" in (mpv_ipc.try_get(session.ipc, "path") or "")


def test_a_zap_keeps_a_picture_on_screen_until_the_next_channel_has_its_own(session):
    assert session.play(request("/media/live/one/index.m3u8", "zap", kind="live")) is True
    wait_first_picture(session)
    session.wait_video_shown("channel-one")
    # The next channel opens in the spare the first picture asked for, on the other surface.
    session.wait_timing("native_spare ready", timeout=10)
    assert session.play(request("/media/live/two/index.m3u8", "zap2", kind="live")) is True
    # Sampled until the new channel's first picture and a moment after it: the page never shows
    # through and the window never goes black.
    samples = []
    settled_at = None
    while settled_at is None or time.monotonic() < settled_at + 1:
        # mpv's IPC socket stays with the picture on screen: asked before the timing line is read, an
        # answer from the next channel comes only after its first picture. (Only whether it plays
        # channel two is kept: no stream address goes into the test's output.)
        on_two = playing_channel_two(session)
        if settled_at is None and any(re.fullmatch(r"native_zap_picture_ms \d+", t) for t in session.timing()):
            settled_at = time.monotonic()
        assert settled_at is not None or not on_two, "the IPC socket reached the next channel before its picture"
        samples.append(session.screen(f"zap-{len(samples)}"))
        assert len(samples) < 200, "no picture of the next channel"
    assert all(s["dark"] < 0.3 and s["page"] < 0.3 for s in samples), samples
    # The old channel went without a word to the page; one player is left, and the socket reaches it.
    x11.wait_until(lambda: mpv_instances(session.program.proc.pid) == 1, 10, what="the old channel's end")
    x11.wait_until(lambda: playing_channel_two(session), 5, what="the IPC socket answering from the next channel")
    assert mpv_ipc.get(session.ipc, "mute") is False
    assert CLOSED not in session.seen_after_lane()
    assert len([t for t in session.timing() if t.startswith("native_first_picture_ms")]) == 1


@pytest.mark.wayland
def test_overlapping_plays_leave_one_player(session):
    answers = session.invoke_plays(request("/media/live/one/index.m3u8", "first", kind="live"),
                                   request("/media/live/one/index.m3u8", "second", kind="live"))
    assert answers == [{"ok": True, "value": None}, {"ok": True, "value": None}]
    # The later call may have found the player of the earlier one and loaded its stream into it.
    wait_first_picture(session, pattern=r"native_(first|zap)_picture_ms \d+")
    surface = wait_one_player(session)
    assert surface.mapped
    mpv_ipc.command(session.ipc, "keypress", "ESC")
    closed = session.wait_event(CLOSED, timeout=10)["data"]["detail"]
    assert closed["key"] in (f"first-{MARK}", f"second-{MARK}") and closed["error"] == ""
    x11.wait_until(lambda: mpv_instances(session.program.proc.pid) == 0, 10, what="the player's end")
    # Every player has ended: what any of them had for the page was handed over before this answer.
    assert session.seen_after_lane() == [CLOSED]
    assert not x11.geometry(surface).mapped
    assert len([t for t in session.timing() if t.startswith("finish ")]) == 1


def test_five_plays_sent_at_once_play_the_fifth(session):
    keys = ["one", "two", "three", "four", "five"]
    answers = session.invoke_plays(*(request("/media/live/one/index.m3u8", key, kind="live") for key in keys))
    assert answers == [{"ok": True, "value": None}] * 5
    wait_first_picture(session, pattern=r"native_(first|zap)_picture_ms \d+")
    wait_one_player(session)
    mpv_ipc.command(session.ipc, "keypress", "ESC")
    closed = session.wait_event(CLOSED, timeout=10)["data"]["detail"]
    assert closed["key"] == f"five-{MARK}"


def voluntary_switches(pid, thread_name):
    """Voluntary context switches of the process's threads with that name, summed, from /proc."""
    total = 0
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            if (task / "comm").read_text().strip() != thread_name:
                continue
            status = (task / "status").read_text()
        except OSError:
            continue  # a thread that ended meanwhile
        total += int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M).group(1))
    return total


def test_while_a_film_is_paused_the_players_thread_sleeps(session):
    assert session.play(request("/media/clip.mp4", "paused", kind="movies")) is True
    wait_first_picture(session)
    mpv_ipc.command(session.ipc, "set_property", "pause", True)
    pid = session.program.proc.pid
    # The player's thread has seen the pause once the desktop's controls show it.
    name = mpris.name_of(pid)
    x11.wait_until(lambda: mpris.playback_status(name) == "Paused", 5, what="the pause seen by the player's thread")
    before = voluntary_switches(pid, "tideloom-mpv")
    time.sleep(5.0)  # the span over which its wake-ups are counted
    woken = voluntary_switches(pid, "tideloom-mpv") - before
    # It waits for mpv's events without a time limit: a few wake-ups at most, not two a second.
    assert woken <= 3, f"the player's thread woke {woken} times in 5 s while paused"


def test_without_a_usable_libmpv_every_play_answers_unavailable(media_site, player, no_system_libmpv):
    broken = player.home.root / "libmpv.so.2"
    broken.write_text("this is not a shared library\n")
    session = Session(media_site, player, "unavailable", env={"TIDELOOM_LIBMPV": str(broken)})
    clip = request("/media/clip.mp4", "u")
    assert session.invoke_plays(clip, clip) == [{"ok": False, "errorType": "string", "error": "unavailable"}] * 2
    # The page's own play gets the same answer as a closed event, and stops asking after it.
    assert session.play(clip) is True
    closed = session.wait_event(CLOSED, timeout=10)["data"]
    assert closed["detail"] == {"key": f"u-{MARK}", "position": 0, "duration": 0, "ended": False,
                                "error": "unavailable"}
    assert session.play(clip) is False
    assert session.invoke_plays(clip) == [{"ok": False, "errorType": "string", "error": "unavailable"}]
    assert session.log().count("TideLoom: native player unavailable (") == 1
    assert not session.site.media_requests()
    assert not any(t.startswith("native_first_picture_ms") for t in session.timing())


@pytest.mark.wayland
def test_no_stream_address_title_or_key_reached_any_log():
    """Runs last: every program log and timing log that this run wrote."""
    homes = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"]) / "homes"
    files = [f for f in homes.glob("*/logs/*.log")] + [f for f in homes.glob("*/timing.log")]
    for file in files:
        text = file.read_text(errors="replace")
        leaks = [hint for hint in STREAM_HINTS if hint in text]
        # What comes before the hint and any address on its line: enough to tell who wrote it.
        where = [re.split(r"\w+://", line.split(hint)[0])[0][-80:]
                 for hint in leaks for line in text.splitlines() if hint in line]
        assert not leaks, f"{file.parent.parent.name}/{file.name} holds {leaks} after {where[:3]}"

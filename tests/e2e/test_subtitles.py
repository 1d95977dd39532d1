"""Subtitles from the page on the native player, with the real libmpv: tracks sent before the first
picture wait for it, tracks sent after it are added at once, tracks of another origin never reach mpv,
files that are not subtitle text are left out. What mpv got is read from its own track list through
the IPC socket."""

import json
import random
import re
import time

import pytest

from harness import mpv_ipc, x11
from harness.site import BLIP_AT, ORIGIN, SLOW_SUBTITLE_SECONDS
from test_playback import CLOSED, MARK, Session, request
from test_playback import test_no_stream_address_title_or_key_reached_any_log as check_no_leaks

CLIP = "/media/clip.mp4"
SUBS = "/media/subs.vtt"  # "First line" from 0 s to 2 s, "Second line" from 2 s to 4 s


def track(url, language, label):
    return {"url": url, "language": language, "label": label}


# What a page sends for one film: a first track from elsewhere (a CDN of another origin) and a plain
# http copy, both dropped; then the player host's own tracks, one of them with the default port written
# out and a label with a line break in it. The query only makes the copies addresses of their own.
TRACKS = [
    track("https://cdn.elsewhere.example/subs.vtt", "fr", f"Français {MARK}"),
    track(f"http://{ORIGIN[len('https://'):]}{SUBS}", "it", f"Italiano {MARK}"),
    track(f"{ORIGIN}{SUBS}?t=de", "de", f"Deutsch {MARK}"),
    track(f"{ORIGIN}:443{SUBS}?t=en", "en", f"Eng\nlish {MARK}"),
]
ADDED = [(f"Deutsch {MARK}", "de"), (f"English {MARK}", "en")]


def sub_tracks(session):
    """mpv's subtitle tracks as (title, language, selected), in mpv's order; addresses stay out."""
    tracks = mpv_ipc.get(session.ipc, "track-list")
    return [(t.get("title"), t.get("lang"), t.get("selected")) for t in tracks if t.get("type") == "sub"]


def external_files(session):
    return [t.get("external-filename") or "" for t in mpv_ipc.get(session.ipc, "track-list") if t.get("type") == "sub"]


def keep_playing(session):
    """Once the clip shows its first picture, it loops instead of ending, so that it can be looked at
    for as long as needed. (A paused clip would do, but mpv draws a subtitle that arrives during a
    pause only with the next frame.)"""
    session.wait_timing(r"native_first_picture_ms \d+", timeout=15)
    mpv_ipc.command(session.ipc, "set_property", "loop-file", "inf")


def wait_subs(session, count):
    return x11.wait_until(lambda: len(sub_tracks(session)) >= count and sub_tracks(session), 5,
                          interval=0.1, what=f"{count} subtitle tracks in mpv")


def clock_moves_on(session, seconds=0.5):
    """Waits until mpv's clock is `seconds` away from where it is now (the clip loops, so either way):
    a subtitle of a shown track would be drawn by then, as the clip's cues cover all of it."""
    start = mpv_ipc.get(session.ipc, "time-pos")
    x11.wait_until(lambda: (now := mpv_ipc.try_get(session.ipc, "time-pos")) is not None and abs(now - start) >= seconds,
                   5, interval=0.05, what="the clip playing on")


def sub_text(session):
    return mpv_ipc.try_get(session.ipc, "sub-text") or ""


def wait_sub_text(session):
    """What mpv draws on the picture once a track is shown: one of the two cues of subs.vtt."""
    return x11.wait_until(lambda: sub_text(session) in ("First line", "Second line"), 10, interval=0.1,
                          what="a subtitle on the picture")


@pytest.fixture
def session(media_site, player, request):
    return Session(media_site, player, re.sub(r"\W+", "_", request.node.name)[:40])


@pytest.mark.parametrize("automatic, selected", [(True, 0), (False, None)], ids=["automatic", "off"])
def test_tracks_sent_before_the_first_picture_wait_for_it(session, automatic, selected):
    # The page's usual order: the stream first, its subtitles right after. An earlier request that is
    # still waiting is replaced by the later one.
    stale = {"tracks": [track(f"{ORIGIN}{SUBS}?t=old", "xx", f"Stale {MARK}")], "automatic": True}
    fresh = {"tracks": TRACKS, "automatic": automatic}
    answers = session.site.value(session.case, f"""
        const started = performance.now();
        const play = await e2e.invoke('native_play', {{ request: {json.dumps(request(CLIP, "subs-early"))} }});
        const stale = await e2e.invoke('native_subtitles', {{ request: {json.dumps(stale)} }});
        const fresh = await e2e.invoke('native_subtitles', {{ request: {json.dumps(fresh)} }});
        return {{ answers: [play, stale, fresh], ms: performance.now() - started }};""", timeout=30)
    assert answers["answers"] == [{"ok": True, "value": None}] * 3
    keep_playing(session)
    first_ms = next(int(t.split()[1]) for t in session.timing() if t.startswith("native_first_picture_ms "))
    # Measured from before the play, so the subtitles were answered before the picture arrived.
    assert answers["ms"] < first_ms, f"subtitles answered after {answers['ms']:.0f} ms, first picture {first_ms} ms"

    expected = [(title, lang, n == selected) for n, (title, lang) in enumerate(ADDED)]
    assert wait_subs(session, 2) == expected
    assert not any("elsewhere" in f or f.startswith("http:") for f in external_files(session))
    if automatic:
        wait_sub_text(session)
    else:
        clock_moves_on(session)
        assert sub_text(session) == ""


def test_tracks_sent_right_after_play_are_not_lost(session):
    # What a page does: play, then its subtitles at once, with no answer to wait for in between.
    calls = (f"window.TideLoomNative.play({json.dumps(json.dumps(request(CLIP, 'subs-now')))});"
             f"window.TideLoomNative.subtitles({json.dumps(json.dumps({'tracks': TRACKS, 'automatic': True}))});")
    session.site.value(session.case, calls)
    keep_playing(session)
    # Tracks that waited are added with the first picture.
    assert wait_subs(session, 2) == [(title, lang, n == 0) for n, (title, lang) in enumerate(ADDED)]


def test_tracks_sent_after_the_first_picture_are_added_at_once_and_again(session):
    assert session.play(request(CLIP, "subs-late")) is True
    keep_playing(session)
    assert sub_tracks(session) == []
    send = f"window.TideLoomNative.subtitles({json.dumps(json.dumps({'tracks': TRACKS, 'automatic': True}))})"
    session.site.value(session.case, send)
    assert wait_subs(session, 2) == [(title, lang, n == 0) for n, (title, lang) in enumerate(ADDED)]
    wait_sub_text(session)
    # The same request again adds its tracks a second time and shows the new first one.
    session.site.value(session.case, send)
    assert wait_subs(session, 4) == [(title, lang, n == 2) for n, (title, lang) in enumerate(ADDED * 2)]


def test_tracks_sent_while_nothing_plays_are_not_kept_for_the_next_stream(session):
    early = {"tracks": [track(f"{ORIGIN}{SUBS}", "de", f"Deutsch {MARK}")], "automatic": True}
    assert session.site.value(session.case, f"return e2e.invoke('native_subtitles', {{ request: {json.dumps(early)} }})") \
        == {"ok": True, "value": None}
    assert session.play(request(CLIP, "subs-none")) is True
    keep_playing(session)
    # Tracks kept from before would be added with the first picture, before any that come after it.
    later = {"tracks": [track(f"{ORIGIN}{SUBS}?t=en", "en", f"English {MARK}")], "automatic": True}
    session.site.value(session.case, f"return e2e.invoke('native_subtitles', {{ request: {json.dumps(later)} }})")
    assert wait_subs(session, 1) == [(f"English {MARK}", "en", True)]
    mpv_ipc.command(session.ipc, "keypress", "ESC")
    assert session.wait_event(CLOSED, timeout=10)["data"]["detail"]["error"] == ""


def test_slow_subtitle_servers_hold_up_neither_the_page_nor_the_window(session):
    assert session.play(request(CLIP, "subs-slow")) is True
    keep_playing(session)
    # One server answers after 12 s, the other sends a byte every 3 s: the program fetches both itself.
    slow = {"tracks": [track(f"{ORIGIN}/media/subs-late.vtt", "de", f"Deutsch {MARK}"),
                       track(f"{ORIGIN}/media/subs-trickle.vtt", "en", f"English {MARK}")], "automatic": True}
    sent = session.site.value(session.case, f"return e2e.invoke('native_subtitles', {{ request: {json.dumps(slow)} }})")
    assert sent == {"ok": True, "value": None}
    x11.wait_until(lambda: len(session.site.media_requests("/media/subs-late.vtt")) == 1
                   and len(session.site.media_requests("/media/subs-trickle.vtt")) == 1, 5, what="both fetches under way")

    # Each page call answers at once while both servers hold their files.
    answers = session.site.value(session.case, """
        const timed = async (command, args) => {
            const started = performance.now();
            const answer = await e2e.invoke(command, args);
            return { ok: answer.ok, ms: performance.now() - started };
        };
        return {
            subtitles: await timed('native_subtitles', { request: { tracks: [] } }),
            key: await timed('native_key', { key: 'UP' }),
            expand: await timed('native_mini_expand', {}),
            rect: await timed('native_mini_rect', { rect: { x: 0, y: 0, width: 320, height: 180, visible: true, scale: 1 } }),
        };""", timeout=10)
    for name, answer in answers.items():
        assert answer["ok"] and answer["ms"] < 500, (name, answer)
    # The window's resize reaches the video surface at once too.
    g = x11.geometry(session.program.window)
    started = time.monotonic()
    x11.resize(session.program.window, g.width - 120, g.height - 80)
    x11.wait_until(lambda: (s := x11.video_surface(session.program.window)) and s.width == g.width - 120, 5,
                   interval=0.02, what="the video surface follows the window")
    assert time.monotonic() - started < 0.5
    assert sub_tracks(session) == []

    # The late file comes; the trickling one is given up (no byte a second for 15 s), and the late one
    # takes the selection.
    assert x11.wait_until(lambda: sub_tracks(session), SLOW_SUBTITLE_SECONDS + 30, interval=0.2,
                          what="the late track") == [(f"Deutsch {MARK}", "de", True)]
    wait_sub_text(session)


def test_a_subtitle_redirected_off_the_player_origin_is_not_loaded(session, other_host):
    other_host.clear()
    assert session.play(request(CLIP, "subs-away")) is True
    keep_playing(session)
    tracks = {"tracks": [track(f"{ORIGIN}/media/subs-away.vtt", "fr", f"Français {MARK}"),
                         track(f"{ORIGIN}{SUBS}", "de", f"Deutsch {MARK}")], "automatic": True}
    session.site.value(session.case, f"return e2e.invoke('native_subtitles', {{ request: {json.dumps(tracks)} }})")
    # The track that stayed home is the sentinel: once it is there, the other was decided on.
    assert wait_subs(session, 1) == [(f"Deutsch {MARK}", "de", True)]
    assert session.site.media_requests("/media/subs-away.vtt"), "the redirect was asked for"
    assert other_host.received() == ([], 0), "nothing went to the other host"


def test_a_subtitle_address_is_fetched_from_where_the_url_parser_puts_it(session, other_host):
    # A backslash ends the host in an https address: this one names the player host, the other host
    # being only the first part of its path, and the track comes from the player host.
    other_host.clear()
    assert session.play(request(CLIP, "subs-backslash")) is True
    keep_playing(session)
    tricky = f"{ORIGIN}\\@elsewhere.example.test/..{SUBS}?t=backslash"
    tracks = {"tracks": [track(tricky, "de", f"Deutsch {MARK}")], "automatic": True}
    session.site.value(session.case, f"return e2e.invoke('native_subtitles', {{ request: {json.dumps(tracks)} }})")
    assert wait_subs(session, 1) == [(f"Deutsch {MARK}", "de", True)]
    assert len(session.site.media_requests(SUBS)) == 1
    assert other_host.received() == ([], 0), "nothing went to the other host"


NAMED = "/media/named-in-a-file.srt"  # what the files below name; nobody may ask for it


def not_subtitles(local_file):
    """Files a server may send for a subtitle address that are something else: each names a local file
    and an address on the site, or is binary."""
    return {
        "edit-list": f"# mpv EDL v0\n{local_file}\n{ORIGIN}{NAMED}\nhttp://127.0.0.1{NAMED}\n".encode(),
        "m3u": f"#EXTM3U\n#EXTINF:-1,x\n{ORIGIN}{NAMED}\n{local_file}\n".encode(),
        "pls": f"[playlist]\nNumberOfEntries=2\nFile1={ORIGIN}{NAMED}\nFile2={local_file}\n".encode(),
        # A game-music header and then noise.
        "binary": b"PSID\x00\x02\x00\x7c\x00\x00\x10\x00\x10\x03\x00\x01\x00\x01" + random.Random(7).randbytes(1 << 20),
    }


@pytest.fixture
def local_file(tmp_path):
    """A subtitle file of the user's own, whose line must never be shown."""
    path = tmp_path / "private.srt"
    path.write_text("1\n00:00:00,000 --> 00:10:00,000\nPrivate line\n")
    return path


def test_a_subtitle_body_that_is_a_playlist_an_edit_list_or_binary_is_left_out(session, local_file):
    bodies = not_subtitles(local_file)
    for name, body in bodies.items():
        session.site.serve_body(name, body)
    assert session.play(request(CLIP, "subs-not-text")) is True
    keep_playing(session)
    tracks = {"tracks": [track(f"{ORIGIN}/media/body/{name}", "xx", f"{name} {MARK}") for name in bodies]
              + [track(f"{ORIGIN}{SUBS}", "de", f"Deutsch {MARK}")], "automatic": True}
    session.site.value(session.case, f"return e2e.invoke('native_subtitles', {{ request: {json.dumps(tracks)} }})")
    # The real file after them is the sentinel: once it is there, the others were decided on.
    assert wait_subs(session, 1) == [(f"Deutsch {MARK}", "de", True)]
    wait_sub_text(session)
    line = "TideLoom: subtitles: 4 of 5 tracks are not WebVTT, SubRip or ASS text"
    x11.wait_until(lambda: line in session.log().splitlines(), 5, interval=0.1, what="the line about them")
    assert all(len(session.site.media_requests(f"/media/body/{name}")) == 1 for name in bodies)
    assert session.site.media_requests(NAMED) == [], "nothing a file named was asked for"
    assert "Private line" not in session.log()


def test_mpv_reads_the_pages_subtitles_with_libavformat_in_their_own_format(session, local_file):
    """What the program leaves set in mpv once it added a track: only libavformat reads external
    subtitle files (mpv's own readers of playlists and edit lists never see them), in the format the
    file was read as, for this stream alone. An edit list added as a subtitle file then is a WebVTT
    file that shows nothing and opens nothing. (The live channel's test below shows the stream's next
    load reading its own format again.)"""
    assert session.play(request(CLIP, "subs-lavf")) is True
    keep_playing(session)
    tracks = {"tracks": [track(f"{ORIGIN}{SUBS}", "de", f"Deutsch {MARK}")], "automatic": True}
    session.site.value(session.case, f"return e2e.invoke('native_subtitles', {{ request: {json.dumps(tracks)} }})")
    assert wait_subs(session, 1) == [(f"Deutsch {MARK}", "de", True)]
    assert mpv_ipc.get(session.ipc, "sub-demuxer") == "lavf"
    assert mpv_ipc.get(session.ipc, "demuxer-lavf-format") == "webvtt"
    mpv_ipc.command(session.ipc, "sub-add", "memory://" + not_subtitles(local_file)["edit-list"].decode(), "select", "edl")
    added = [t for t in mpv_ipc.get(session.ipc, "track-list") if t.get("type") == "sub" and t.get("title") == "edl"]
    assert [t.get("codec") for t in added] == ["webvtt"]
    clock_moves_on(session)
    assert sub_text(session) == ""
    assert session.site.media_requests(NAMED) == []


def test_a_live_channel_that_drops_for_a_moment_comes_back_with_its_subtitle_track(session):
    assert session.play(request("/media/live/blip/index.m3u8", "blip", kind="live")) is True
    session.wait_timing(r"native_first_picture_ms \d+", timeout=BLIP_AT - 1)
    tracks = {"tracks": [track(f"{ORIGIN}{SUBS}", "de", f"Deutsch {MARK}")], "automatic": True}
    session.site.value(session.case, f"return e2e.invoke('native_subtitles', {{ request: {json.dumps(tracks)} }})")
    assert wait_subs(session, 1) == [(f"Deutsch {MARK}", "de", True)]
    # The server restarts for a moment: mpv reaches the end of the live stream, and a retry loads it
    # again as a new entry of mpv's playlist.
    entry = mpv_ipc.get(session.ipc, "playlist/0/id")

    def reloaded():
        # The new entry plays: the old one, and the tracks it held, are gone.
        playing = mpv_ipc.try_get(session.ipc, "playlist/0/playing")
        return playing and (mpv_ipc.try_get(session.ipc, "playlist/0/id") or entry) != entry
    x11.wait_until(reloaded, 30, interval=0.1, what="the channel reloaded")
    assert wait_subs(session, 1) == [(f"Deutsch {MARK}", "de", True)], "the same track, selected again"
    assert not session.events(CLOSED)


def test_no_subtitle_address_or_label_reached_any_log():
    check_no_leaks()


"""A player never outlives the document that started it: a reload or a navigation of the web view ends
native playback without a word to the new document, and calls the old one made do nothing, also those
still waiting on the player's lane."""

import json
import re

from harness import x11
from harness.site import page_url
from test_playback import CLOSED, mpv_instances, request, session, wait_first_picture  # noqa: F401 (session is a fixture)

# Through the shell's channel, as the bridge does; the navigation is sent once every call is.
PLAYS_THEN_LEAVE = """
    const requests = %s;
    for (const r of requests) window.__TIDELOOM_SHELL__.invoke("native_play", { request: r }).catch(() => {});
    setTimeout(() => { location.href = %s; }, 0);
"""


def loads(session):
    return [r["load"] for r in session.site.reports(session.case, "loaded")]


def leave_and_wait(session, script):
    """Runs `script` (which navigates) in the page and waits for the next document of the case."""
    count = len(loads(session)) + 1
    session.site.run(session.case, script)
    return session.site.wait_report(session.case, "loaded", count=count, timeout=20)["load"]


def ended_quietly(session, new_load):
    """The player has ended (its mpv instance destroyed, so whatever it had for a page was handed over
    first) and the surface is hidden; the new document saw nothing of it."""
    x11.wait_until(lambda: mpv_instances(session.program.proc.pid) == 0, 10, what="the player's end")
    surface = x11.video_surface(session.program.window)
    assert surface is None or not surface.mapped
    assert session.seen_after_lane() == []
    assert [r for r in session.events(CLOSED) if r["load"] == new_load] == []


def test_a_reload_during_a_film_ends_it_and_the_keyboard_is_the_pages_again(session):
    assert session.play(request("/media/live/one/index.m3u8", "film")) is True  # no kind: a film
    wait_first_picture(session)
    session.wait_video_shown("film")

    new_load = leave_and_wait(session, "setTimeout(() => location.reload(), 50);")
    ended_quietly(session, new_load)
    assert "native playback ends with its page" in session.timing()
    assert "finish error= ended=false notify=false" in session.timing()
    x11.wait_until(lambda: session.shows_page("reloaded"), 5, interval=0.5, what="the page shown again")
    # Escape reaches the new page, and nothing of the old player.
    x11.key("Escape")
    session.site.wait_report(session.case, "page-key", timeout=5,
                             where=lambda r: r["data"] == "Escape" and r["load"] == new_load)
    assert session.events(CLOSED) == []


def test_plays_sent_just_before_leaving_play_nothing_on_the_next_page(session):
    plays = [request("/media/live/one/index.m3u8", f"burst{i}", kind="live") for i in range(50)]
    target = page_url("native.html", session.case, second=1)
    new_load = leave_and_wait(session, PLAYS_THEN_LEAVE % (json.dumps(plays), json.dumps(target)))
    # The sentinel goes through the player's lane behind every play the old page queued there.
    ended_quietly(session, new_load)
    lines = session.timing()
    plays_at = [i for i, t in enumerate(lines) if t.startswith("native_play kind=")]
    finishes_at = [i for i, t in enumerate(lines) if t.startswith("finish ")]
    # Whichever of them ran did so before the page went (how many depends on how fast the lane takes
    # them; the unit tests hold the lane to show that the queued ones never run), and ended after.
    assert not plays_at or (finishes_at and finishes_at[-1] > plays_at[-1]), lines
    # A zap that was under way goes too, on its own thread, just after.
    x11.wait_until(lambda: mpv_instances(session.program.proc.pid) == 0, 10, what="no mpv instance left")


def test_a_film_does_not_follow_the_page_to_another_player_page(session):
    assert session.play(request("/media/live/one/index.m3u8", "old")) is True
    wait_first_picture(session)
    session.wait_video_shown("old")

    target = page_url("native.html", session.case, next=1)
    new_load = leave_and_wait(session, "setTimeout(() => { location.href = %s; }, 50);" % json.dumps(target))
    ended_quietly(session, new_load)
    # The new page plays its own film, and the one closed event it hears is about that film.
    assert session.play(request("/media/live/one/index.m3u8", "new")) is True
    wait_first_picture(session, count=2)
    session.wait_video_shown("new")
    x11.key("Escape")
    closed = session.wait_event(CLOSED, timeout=10)
    assert closed["load"] == new_load and closed["data"]["detail"]["key"].startswith("new-")
    assert [r["data"]["detail"]["key"][:4] for r in session.events(CLOSED)] == ["new-"]
    assert re.search(r"native_first_picture_ms \d+", "\n".join(session.timing()))

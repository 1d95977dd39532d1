"""ui_language's file and page_ready's timing line, through the bridge object of the player page."""

import re
import time

from harness import x11
from harness.site import page_url


def test_ui_language_writes_the_normalised_code(site, player):
    player.start(url=page_url("agent.html", "lang"))
    site.wait_report("lang", "loaded")
    language_file = player.home.app_folder / "ui_language"
    # (code the page passes, file content afterwards): codes with nothing to keep change nothing.
    for code, expected in [("en-US", "en-us"), ("123", "en-us"), ("hu_HU", "huhu"), ("", "huhu")]:
        if code in ("123", ""):
            # The command's own answer comes after whatever it wrote: by then a wrong write has happened.
            assert site.value("lang", "return e2e.invoke('ui_language', { code: %r })" % code) == {"ok": True, "value": None}
            assert language_file.read_text() == expected
            continue
        site.value("lang", "window.TideLoomNative.uiLanguage(%r);" % code)
        x11.wait_until(lambda: language_file.exists() and language_file.read_text() == expected, 10,
                       what=f"ui_language file {expected!r} after {code!r}")


def test_page_ready_timing_line_written_once_across_reloads(site, player):
    program = player.start(url=page_url("agent.html", "timing"))
    first = site.wait_report("timing", "loaded")
    line = x11.wait_until(lambda: [l for l in player.home.timing_lines() if l.startswith("page_ready_ms")], 10,
                          what="the page_ready_ms line")
    assert re.fullmatch(r"page_ready_ms \d+", line[0])
    assert int(line[0].split()[1]) <= (time.monotonic() - program.started_at) * 1000

    site.run("timing", "setTimeout(() => location.reload(), 50);")
    site.wait_report("timing", "loaded", where=lambda r: r["load"] != first["load"])
    site.run("timing", "setTimeout(() => { location.href = '/webplayer/?case=timing'; }, 50);")
    site.wait_report("timing", "loaded", count=3)
    # The page's commands run in order: once a page_ready of its own is answered, the one the bridge sent
    # for this document was handled too, and neither wrote a second line.
    assert site.value("timing", "return e2e.invoke('page_ready', {})") == {"ok": True, "value": None}
    assert len([l for l in player.home.timing_lines() if l.startswith("page_ready_ms")]) == 1

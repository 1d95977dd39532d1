"""Where real clicks on links lead: inside the web view, to the system's default handler, or nowhere."""

import os
import time

import pytest

from harness import x11
from harness.other_hosts import OTHER_ORIGIN, start_local_service
from harness.site import page_url

# Link id on links.html -> the URL the program must hand to the default handler.
OPENED_OUTSIDE = [
    ("other-host", "https://elsewhere.example.test/page?x=1"),
    ("plain-http", "http://player.tideloom.tv/e2e/agent.html?case=plain"),
    ("mailto", "mailto:someone@example.test?subject=Hi"),
    # New windows, even for the player host:
    ("blank-target", "https://player.tideloom.tv/e2e/agent.html?case=blank"),
    ("popup", "https://player.tideloom.tv/e2e/agent.html?case=popup"),  # window.open
]
IGNORED = ["tel", "file", "ws"]


def open_links_page(site, player):
    program = player.start(url=page_url("links.html", "links"))
    loaded = site.wait_report("links", "loaded")
    x11.activate(program.window)
    return program, loaded


def click_link(site, program, loaded, link, clicks_so_far):
    x11.click_in(program.window, loaded["data"]["rects"][link])
    clicked = site.wait_report("links", "click", count=clicks_so_far + 1, timeout=10)
    assert clicked["data"] == link, "the click landed elsewhere"


def assert_page_stayed(site, program, loaded, case="links"):
    # The same document still answers: the page neither moved nor reloaded.
    answer = site.run(case, "return location.href;")
    assert answer == {"value": loaded["href"], "load": loaded["load"]}
    assert x11.windows(program.proc.pid) == [program.window], "a second window appeared"


def test_links_elsewhere_go_to_the_default_handler_and_the_page_stays(site, player, elsewhere):
    program, loaded = open_links_page(site, player)
    for n, (link, url) in enumerate(OPENED_OUTSIDE):
        click_link(site, program, loaded, link, n)
        x11.wait_until(lambda: len(player.home.opened_urls()) > n, 10, what=f"{link} handed to the opener")
    assert player.home.opened_urls() == [url for _, url in OPENED_OUTSIDE]
    # The browser keeps the session's file mode mask: only the program's own files are made private.
    session_mask = os.umask(0o022)
    os.umask(session_mask)
    assert {int(m, 8) for m in player.home.opener_masks.read_text().split()} == {session_mask}
    assert_page_stayed(site, program, loaded)
    assert not site.reports("plain") and not site.reports("blank") and not site.reports("popup")
    # WebKit may open a connection to a link's host as the mouse goes down on it, before anything is
    # decided (the earlier click handling saw the same); no request goes over it.
    assert elsewhere.paths() == []


def test_tel_file_and_ws_links_do_nothing(site, player):
    program, loaded = open_links_page(site, player)
    for n, link in enumerate(IGNORED):
        click_link(site, program, loaded, link, n)
    # Clicks are decided in order: once a later link elsewhere has been handed over, the ignored ones
    # would have been too.
    sentinel, sentinel_url = OPENED_OUTSIDE[0]
    click_link(site, program, loaded, sentinel, len(IGNORED))
    x11.wait_until(lambda: player.home.opened_urls(), 10, what="the later link handed to the opener")
    assert player.home.opened_urls() == [sentinel_url]
    assert_page_stayed(site, program, loaded)


def test_link_to_another_path_on_the_player_host_stays_in_the_window(site, player):
    program, loaded = open_links_page(site, player)
    click_link(site, program, loaded, "same-host", 0)
    landed = site.wait_report("landed", "loaded")
    assert landed["href"] == page_url("agent.html", "landed")
    assert landed["data"]["bridge"]["native"] == "object"
    assert player.home.opened_urls() == []
    assert x11.windows(program.proc.pid) == [program.window]


# ---- top-level navigations decided before any request leaves; embedded frames free ----

ELSEWHERE = OTHER_ORIGIN + "/"
SENTINEL = ELSEWHERE + "later?x=1"


@pytest.fixture
def elsewhere(other_host):
    other_host.clear()
    return other_host


@pytest.fixture(scope="module")
def local_service():
    service = start_local_service()
    yield service
    service.stop()


def later(code):
    # The page answers the test first, then goes.
    return f"setTimeout(() => {{ {code} }}, 100); return null;"


POST_FORM = """
const form = document.createElement('form');
form.method = 'post';
form.action = '{url}';
const field = document.createElement('input');
field.type = 'hidden';
field.name = 'secret';
field.value = 'cookie-and-body';
form.append(field);
document.body.append(form);
form.submit();
"""

# How the top-level document is sent elsewhere -> the script the page runs and the address that must
# reach the default handler.
SCRIPTED = {
    "location": ("location.href = '{url}';", ELSEWHERE + "moved?x=1"),
    "form-post": (POST_FORM, ELSEWHERE + "posted?x=1"),
    "server-redirect": ("location.href = '/e2e/agent.html?case=hop&location=' + encodeURIComponent('{url}');",
                        ELSEWHERE + "redirected?x=1"),
    "redirect-chain": ("location.href = '/e2e/agent.html?case=hop&location=' + encodeURIComponent("
                       "'/e2e/agent.html?case=hop&location=' + encodeURIComponent('{url}'));",
                       ELSEWHERE + "chained?x=1"),
    "fragment": ("location.href = '{url}';", ELSEWHERE + "part?x=1#there"),
    "local-service": ("location.href = '{url}';", "http://localhost/service?x=1"),
}


def assert_sent_nothing(*hosts):
    for host in hosts:
        assert host.received() == ([], 0), f"{host.origin} was reached"


def wait_opened(site, player, case, expected):
    """Waits for `expected` to reach the opener, then sends the page of `case` elsewhere once more.
    Navigations are decided in order, so once that one has been handed over too, a second hand-over of
    the first would have come before it."""
    x11.wait_until(lambda: player.home.opened_urls(), 10, what="the address handed to the opener")
    site.run(case, later(f"location.href = '{SENTINEL}';"))
    x11.wait_until(lambda: SENTINEL in player.home.opened_urls(), 10, what="the later address handed to the opener")
    assert player.home.opened_urls() == [expected, SENTINEL]


@pytest.mark.parametrize("how", list(SCRIPTED))
def test_scripted_navigation_elsewhere_sends_no_request_and_opens_once(site, player, elsewhere, local_service, how):
    local_service.clear()
    script, url = SCRIPTED[how]
    program = player.start(url=page_url("agent.html", "nav"))
    loaded = site.wait_report("nav", "loaded")
    site.run("nav", later(script.format(url=url)))
    wait_opened(site, player, "nav", url)
    assert_sent_nothing(elsewhere, local_service)
    assert_page_stayed(site, program, loaded, "nav")
    if "redirect" in how:
        assert ("GET", "/e2e/agent.html") in site.requests(), "the redirecting page was not asked for"
        assert not site.reports("hop")


def test_meta_refresh_elsewhere_sends_no_request_and_opens_once(site, player, elsewhere):
    program = player.start(url=page_url("refresh.html", "refresh"))
    loaded = site.wait_report("refresh", "loaded")
    wait_opened(site, player, "refresh", ELSEWHERE + "refreshed?x=1")
    assert_sent_nothing(elsewhere)
    assert_page_stayed(site, program, loaded, "refresh")


def open_widget_page(site, player):
    program = player.start(url=page_url("frames.html", "frames"))
    page = site.wait_report("frames", "loaded")
    widget = site.wait_report("widget", "loaded")
    x11.activate(program.window)
    return program, page, widget


def click_in_widget(site, program, page, widget, link, case="widget"):
    outer, inner = page["data"]["rects"]["widget"], widget["data"]["rects"][link]
    x11.click_in(program.window, {**inner, "x": outer["x"] + inner["x"], "y": outer["y"] + inner["y"]})
    clicked = site.wait_report(case, "click", timeout=10)
    assert clicked["data"] == link, "the click landed elsewhere"


def test_link_in_a_widget_of_another_origin_navigates_the_widget(site, player, elsewhere):
    program, page, widget = open_widget_page(site, player)
    # A frame's redirect to another host is the frame's business too.
    redirected = site.wait_report("redirected", "loaded")
    assert redirected["href"] == ELSEWHERE + "frame.html?case=redirected"
    click_in_widget(site, program, page, widget, "inside")
    landed = site.wait_report("widget-landed", "loaded")
    assert landed["href"] == ELSEWHERE + "landed.html?case=widget-landed"
    assert ("GET", "/landed.html?case=widget-landed", b"") in elsewhere.received()[0]
    # A later link of the widget that targets the whole window is handed over; the first one would have
    # been handed over before it.
    click_in_widget(site, program, page, landed, "top", case="widget-landed")
    x11.wait_until(lambda: player.home.opened_urls(), 10, what="the later link handed to the opener")
    assert player.home.opened_urls() == [ELSEWHERE + "top.html?x=1"]
    assert_page_stayed(site, program, page, "frames")


def test_link_in_a_widget_that_targets_the_whole_window_opens_outside(site, player, elsewhere):
    program, page, widget = open_widget_page(site, player)
    elsewhere.clear()
    click_in_widget(site, program, page, widget, "top")
    wait_opened(site, player, "frames", ELSEWHERE + "top.html?x=1")
    assert elsewhere.paths() == []
    assert_page_stayed(site, program, page, "frames")


def test_own_pages_are_served_on_localhost_only(site, player):
    player.start(url=page_url("agent.html", "own"))
    site.wait_report("own", "loaded")
    probe = """
        const addresses = ['tideloom://localhost/index.html', 'tideloom://other/index.html',
                           'tideloom://localhost:8080/index.html'];
        return Promise.all(addresses.map(a => fetch(a, { mode: 'no-cors' }).then(() => 'served', () => 'failed')));
    """
    assert site.value("own", probe) == ["served", "failed", "failed"]


@pytest.mark.parametrize("url", ["tideloom://other/index.html", "tideloom://localhost:8080/index.html"])
def test_own_scheme_on_another_host_is_refused(site, player, url):
    program = player.start(url=page_url("agent.html", "nav"))
    loaded = site.wait_report("nav", "loaded")
    site.run("nav", later(f"location.href = '{url}';"))
    # A fixed wait: a later navigation, as a sentinel, could cancel this one before it is decided.
    time.sleep(2)
    assert player.home.opened_urls() == []
    assert_page_stayed(site, program, loaded, "nav")

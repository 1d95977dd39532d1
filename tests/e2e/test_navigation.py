"""Where real clicks on links lead: inside the web view, to the system's default handler, or nowhere."""

import time

from harness import x11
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


def assert_page_stayed(site, program, loaded):
    # The same document still answers: the page neither moved nor reloaded.
    answer = site.run("links", "return location.href;")
    assert answer == {"value": loaded["href"], "load": loaded["load"]}
    assert x11.windows(program.proc.pid) == [program.window], "a second window appeared"


def test_links_elsewhere_go_to_the_default_handler_and_the_page_stays(site, player):
    program, loaded = open_links_page(site, player)
    for n, (link, url) in enumerate(OPENED_OUTSIDE):
        click_link(site, program, loaded, link, n)
        x11.wait_until(lambda: len(player.home.opened_urls()) > n, 10, what=f"{link} handed to the opener")
    assert player.home.opened_urls() == [url for _, url in OPENED_OUTSIDE]
    assert_page_stayed(site, program, loaded)
    assert not site.reports("plain") and not site.reports("blank") and not site.reports("popup")


def test_tel_file_and_ws_links_do_nothing(site, player):
    program, loaded = open_links_page(site, player)
    for n, link in enumerate(IGNORED):
        click_link(site, program, loaded, link, n)
    time.sleep(2)
    assert player.home.opened_urls() == []
    assert_page_stayed(site, program, loaded)


def test_link_to_another_path_on_the_player_host_stays_in_the_window(site, player):
    program, loaded = open_links_page(site, player)
    click_link(site, program, loaded, "same-host", 0)
    landed = site.wait_report("landed", "loaded")
    assert landed["href"] == page_url("agent.html", "landed")
    assert landed["data"]["bridge"]["native"] == "object"
    assert player.home.opened_urls() == []
    assert x11.windows(program.proc.pid) == [program.window]

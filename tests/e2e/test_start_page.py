"""The start page when the player host gives no answer or a load of its pages fails, and the ways back
from it: by itself once the host answers again, or "Try again"."""

import os
import pathlib
import socket
import subprocess
import threading
import time
import urllib.parse

import pytest

from harness import x11
from harness.calls import BRIDGE_STATE, SEVEN_CHECKED, invoke_all
from harness.other_hosts import _self_signed_certificate
from harness.site import PLAYER_HOST, Site, page_url

START_PAGE = "tideloom://localhost/index.html?"
PROBE_TIMEOUT = 8.0
# Every failure shows the start page within this time of the program's start, or of the navigation.
FAILURE_SHOWN = 10.0
# A load of a player page that has not committed after this long is given up.
LOAD_LIMIT = 8.0
# The way back asks again after pauses of 1, 2, 4, ... up to 30 s, and at once on a network change;
# each of its checks waits up to the probe's time-out for an answer.
BACK_BY_ITSELF = 30.0 + 2 * PROBE_TIMEOUT
# An address in a documentation range with no route to it: the player host while "unreachable".
NO_ROUTE_ADDRESS = "192.0.2.77"


class SilentListener:
    """Accepts connections on the player host's port and never answers."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 443))
        self.sock.settimeout(0.2)
        self.conns = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                self.conns.append(self.sock.accept()[0])
            except socket.timeout:
                pass

    def close(self):
        # The accepting thread must be out of accept() before the port is free again.
        self.stopping.set()
        self.thread.join(5)
        self.sock.close()
        for conn in self.conns:
            conn.close()


class UnreachableHost:
    """The player host named at an address with no route to it ("No route to host"), until `reachable`
    routes the address to this machine and serves the player site there."""

    def __init__(self):
        self.hosts = pathlib.Path("/etc/hosts")  # the run's own file, bind-mounted over the system's
        self.saved = self.hosts.read_text()
        self.hosts.write_text(self.saved.replace(f"127.0.0.1 {PLAYER_HOST}", f"{NO_ROUTE_ADDRESS} {PLAYER_HOST}"))
        subprocess.run(["ip", "route", "add", "unreachable", NO_ROUTE_ADDRESS + "/32"], check=True)
        self.site = None

    def reachable(self):
        subprocess.run(["ip", "route", "del", "unreachable", NO_ROUTE_ADDRESS + "/32"], check=True)
        subprocess.run(["ip", "addr", "add", NO_ROUTE_ADDRESS + "/32", "dev", "lo"], check=True)
        self.site = Site(os.environ["TIDELOOM_E2E_CERT"], os.environ["TIDELOOM_E2E_KEY"], address=NO_ROUTE_ADDRESS)
        self.site.start()
        return self.site

    def close(self):
        if self.site:
            self.site.stop()
        subprocess.run(["ip", "route", "del", "unreachable", NO_ROUTE_ADDRESS + "/32"], capture_output=True)
        subprocess.run(["ip", "addr", "del", NO_ROUTE_ADDRESS + "/32", "dev", "lo"], capture_output=True)
        self.hosts.write_text(self.saved)


class UntrustedPlayerHost:
    """The player site with a certificate no authority vouches for: every load fails on TLS."""

    def __init__(self):
        cert, key = _self_signed_certificate(os.environ["TIDELOOM_E2E_WORK"], PLAYER_HOST)
        self.site = Site(cert, key)
        self.site.start()

    def close(self):
        self.site.stop()


@pytest.mark.parametrize("failure", ["no route", "refused", "silent", "untrusted certificate"])
def test_every_failure_shows_the_start_page_and_the_page_comes_back_by_itself(site, player, failure):
    site.stop()
    down = {"no route": UnreachableHost, "refused": lambda: None, "silent": SilentListener,
            "untrusted certificate": UntrustedPlayerHost}[failure]()
    url = page_url("agent.html", "back-by-itself")
    try:
        program = player.start(url=url, devtools=True)
        inspector = player.inspector()
        href = inspector.wait_href(lambda h: h.startswith(START_PAGE), FAILURE_SHOWN + 5)
        assert time.monotonic() - program.started_at <= FAILURE_SHOWN, "start page came too late"
        assert urllib.parse.parse_qs(urllib.parse.urlsplit(href).query) == {"to": [url]}
        # Never the web engine's own error text, before or after: the start page is the first document
        # other than the player page that the window committed to.
        assert inspector.run("return history.length;") == 1

        # The host answers again; nobody presses anything.
        if failure == "no route":
            back_site = down.reachable()
        else:
            if down:
                down.close()
                down = None
            site.start()
            back_site = site
        back = back_site.wait_report("back-by-itself", "loaded", timeout=BACK_BY_ITSELF)
        assert back["href"] == url
        assert back["data"]["bridge"]["native"] == "object"
    finally:
        if down:
            down.close()


def test_a_failed_navigation_of_the_page_shows_the_start_page(site, player):
    url = page_url("agent.html", "before")
    player.start(url=url, devtools=True)
    site.wait_report("before", "loaded")
    inspector = player.inspector()
    site.stop()
    # Another page of the player, while its host refuses: the start page leads back to that one.
    later = page_url("agent.html", "after", q="x y")
    asked = time.monotonic()
    # A moment later, so that the inspector's question is answered before the document goes.
    inspector.run(f"setTimeout(() => {{ location.href = {later!r}; }}, 300);")
    href = inspector.wait_href(lambda h: h.startswith(START_PAGE), FAILURE_SHOWN)
    assert time.monotonic() - asked <= FAILURE_SHOWN
    assert urllib.parse.parse_qs(urllib.parse.urlsplit(href).query) == {"to": [later]}
    site.start()
    assert site.wait_report("after", "loaded", timeout=BACK_BY_ITSELF)["href"] == later


def test_a_navigation_the_host_never_answers_shows_the_start_page(site, player):
    url = page_url("agent.html", "before")
    player.start(url=url, devtools=True)
    site.wait_report("before", "loaded")
    inspector = player.inspector()
    # The host drops off mid-session: it takes the connections and says nothing. The page goes to one
    # page of the player and, 3 s later, to another: the second load has a time limit of its own.
    first = page_url("agent.html", "first")
    later = page_url("agent.html", "after", q="x y")
    site.go_silent()
    try:
        inspector.run(f"setTimeout(() => {{ location.href = {first!r}; }}, 300);"
                      f"setTimeout(() => {{ location.href = {later!r}; }}, 3300);")
        asked = time.monotonic() + 3.3
        href = inspector.wait_href(lambda h: h.startswith(START_PAGE), FAILURE_SHOWN + 5)
        shown = time.monotonic() - asked
        assert shown <= FAILURE_SHOWN, "start page came too late"
        assert shown >= LOAD_LIMIT - 1, "the first navigation's time limit ended the second"
        assert urllib.parse.parse_qs(urllib.parse.urlsplit(href).query) == {"to": [later]}
        # The player page and the start page: no error page of the web engine's came between.
        assert inspector.run("return history.length;") == 2
    finally:
        site.answer_again()
    assert site.wait_report("after", "loaded", timeout=BACK_BY_ITSELF)["href"] == later


def test_a_slow_page_and_a_stopped_load_are_not_replaced(site, player):
    url = page_url("agent.html", "before")
    player.start(url=url, devtools=True)
    before = site.wait_report("before", "loaded")
    inspector = player.inspector()

    # A load that the page itself stops, while the host is silent, leaves the page as it was. The
    # sentinel is the document itself: past the time limit it still answers, and it is the same one.
    site.go_silent()
    try:
        silent = page_url("agent.html", "silent")
        stayed = inspector.run(f"location.href = {silent!r};"
                               "await new Promise(r => setTimeout(r, 1000)); window.stop();"
                               f"await new Promise(r => setTimeout(r, {(LOAD_LIMIT + 2) * 1000:.0f}));"
                               "return [location.href, e2e.load, history.length];", timeout=LOAD_LIMIT + 10)
        assert stayed == [url, before["load"], 1]
    finally:
        site.answer_again()

    # A page that answers in 3 s is shown, and stays past the time limit.
    slow = page_url("agent.html", "slow", delay=3)
    asked = time.monotonic()
    inspector.navigate(slow)
    loaded = site.wait_report("slow", "loaded", timeout=FAILURE_SHOWN)
    assert loaded["href"] == slow
    assert loaded["at"] - asked >= 2.5, "the page was not slow"
    wait_ms = max(0.0, asked + LOAD_LIMIT + 2 - time.monotonic()) * 1000
    assert site.run("slow", f"await new Promise(r => setTimeout(r, {wait_ms:.0f})); return location.href;",
                    timeout=LOAD_LIMIT + 10) == {"value": slow, "load": loaded["load"]}


@pytest.mark.parametrize("host_state", ["refusing", "silent"])
def test_start_page_shown_when_the_player_host_gives_no_answer(site, player, host_state):
    site.stop()
    listener = SilentListener() if host_state == "silent" else None
    # A player page URL with a query of its own: the start page must carry it whole.
    url = page_url("agent.html", "back", q="a b&c")
    try:
        program = player.start(url=url, devtools=True)
        shown = time.monotonic()
        inspector = player.inspector()
        href = inspector.wait_href(lambda h: h.startswith(START_PAGE), PROBE_TIMEOUT + 6)
        elapsed = time.monotonic() - program.started_at
        assert time.monotonic() - shown <= PROBE_TIMEOUT + 4, "start page came too late"
        if host_state == "silent":
            assert elapsed >= PROBE_TIMEOUT - 1, "the probe gave up before its time-out"
        query = urllib.parse.urlsplit(href).query
        assert urllib.parse.parse_qs(query) == {"to": [url]}

        state = inspector.run(BRIDGE_STATE)
        assert state["native"] == "undefined"
        assert state["shell"] == "object"
        assert state["focused"] == "retry"
    finally:
        if listener:
            listener.close()

    # The page's keys are not forwarded there: F11 leaves the window as it is. A later key that the page
    # sees has come through the window after F11; and the element fullscreen below keeps the window's
    # state as the program has it and gives it back, so a toggle by F11 would show there as well.
    inspector.run("window.e2eKeys = []; addEventListener('keydown', e => e2eKeys.push(e.key), true);")
    x11.activate(program.window)
    x11.key("F11")
    x11.key("x")
    keys = x11.wait_until(lambda: (seen := inspector.run("return e2eKeys;")) and "x" in seen and seen, 5,
                          what="the later key in the start page")
    assert keys == ["F11", "x"]
    assert not x11.is_fullscreen(program.window)

    # Seven commands want the player page; the other three work from the start page.
    for (command, _), result in zip(SEVEN_CHECKED, inspector.run(invoke_all(SEVEN_CHECKED))):
        assert result == {"ok": False, "errorType": "string", "error": "not the player page"}, command
    assert not (player.home.app_folder / "ui_language").exists()
    assert inspector.run(invoke_all([("page_ready", {})])) == [{"ok": True, "value": None}]
    for command, args, fullscreen in [("element_fullscreen", {"on": True}, True),
                                      ("element_fullscreen", {"on": False}, False),
                                      ("toggle_fullscreen", {}, True),
                                      ("toggle_fullscreen", {}, False)]:
        assert inspector.run(invoke_all([(command, args)])) == [{"ok": True, "value": None}], command
        x11.wait_until(lambda: x11.is_fullscreen(program.window) == fullscreen, 10,
                       what=f"fullscreen {fullscreen} after {command} {args}")

    # The host answers again: the focused button, pressed with Enter, leads to the player page.
    site.start()
    x11.activate(program.window)
    x11.key("Return")
    back = site.wait_report("back", "loaded", timeout=15)
    assert back["href"] == url
    assert back["data"]["bridge"]["native"] == "object"


def test_error_status_keeps_the_player_page(site, player):
    url = page_url("agent.html", "down", status=503)
    program = player.start(url=url)
    loaded = site.wait_report("down", "loaded")
    assert loaded["href"] == url
    # Past the probe's time-out, the same document is still shown: the time-out itself is what is
    # waited for, in full.
    time.sleep(max(0.0, program.started_at + PROBE_TIMEOUT + 2 - time.monotonic()))
    assert ("HEAD", "/e2e/agent.html") in site.requests(), "the probe never asked"
    assert site.run("down", "return location.href;") == {"value": url, "load": loaded["load"]}


def test_the_probe_asks_the_host_only_once_the_page_has_shown(site, player):
    player.start(url=page_url("agent.html", "probe-late"))
    site.wait_report("probe-late", "loaded")
    probe = ("HEAD", "/e2e/agent.html")
    x11.wait_until(lambda: probe in site.requests(), PROBE_TIMEOUT, what="the probe's request")
    # The page's script is part of its load, which ends before the window's first picture of it.
    requests = site.requests()
    assert requests.index(("GET", "/e2e/agent.js")) < requests.index(probe), requests

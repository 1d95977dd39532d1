"""The start page when the player host gives no answer, and the way back from it."""

import socket
import threading
import time
import urllib.parse

import pytest

from harness import x11
from harness.calls import BRIDGE_STATE, SEVEN_CHECKED, invoke_all
from harness.site import page_url

START_PAGE = "tideloom://localhost/index.html?"
PROBE_TIMEOUT = 8.0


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

"""The bridge object and the command channel, as pages of different origins see them."""

import json
import urllib.parse

from harness import x11
from harness.inspector import Inspector
from harness.program import DEVTOOLS_PORT
from harness.site import ORIGIN, page_url

BRIDGE_FUNCTIONS = sorted(["play", "uiLanguage", "tvFavorites", "subtitles", "miniRect", "miniExpand", "miniStop"])

# Calls the shell must refuse before any command runs: (command, arguments).
REFUSED = [
    ("native_rewind", {}),                    # not one of the ten commands
    ("element_fullscreen", {"on": "yes"}),    # wrong argument type
    ("element_fullscreen", {}),               # missing argument
    ("native_key", {"key": 38}),              # wrong argument type on a checked command
]


def invoke_all(site, case, calls):
    code = "const out = []; for (const [c, a] of %s) out.push(await e2e.invoke(c, a)); return out;" % json.dumps(calls)
    return site.value(case, code)


def test_player_page_gets_frozen_bridge_and_shell_refuses_bad_calls(site, player):
    program = player.start(url=page_url("agent.html", "bridge"))
    loaded = site.wait_report("bridge", "loaded")
    assert loaded["data"]["bridge"] == {
        "native": "object", "functions": BRIDGE_FUNCTIONS, "frozen": True,
        "shell": "object", "origin": ORIGIN,
    }

    results = invoke_all(site, "bridge", REFUSED)
    for (command, args), result in zip(REFUSED, results):
        assert result["ok"] is False, (command, args, result)
        assert result["errorType"] == "string", (command, args, result)
        assert command in result["error"], (command, args, result)

    # Commands the player page may call answer null; the refusals above changed nothing.
    assert invoke_all(site, "bridge", [("page_ready", {}), ("element_fullscreen", {"on": False})]) == [
        {"ok": True, "value": None}, {"ok": True, "value": None}]
    assert not x11.is_fullscreen(program.window)
    assert not (player.home.app_folder / "ui_language").exists()


def test_page_of_another_origin_gets_no_bridge_and_every_call_is_refused(site, player):
    program = player.start(url=page_url("agent.html", "start"), devtools=True)
    site.wait_report("start", "loaded")
    # A data: document has an opaque origin and the navigation policy lets it into the top frame; pages
    # may not open one themselves, so the inspector loads it the way the browser would.
    html = ('<!doctype html><title>elsewhere</title>'
            '<script src="https://player.tideloom.tv/e2e/agent.js?case=elsewhere"></script>')
    Inspector(DEVTOOLS_PORT).navigate("data:text/html," + urllib.parse.quote(html))
    loaded = site.wait_report("elsewhere", "loaded")
    bridge = loaded["data"]["bridge"]
    assert loaded["href"].startswith("data:text/html,")
    assert bridge["native"] == "undefined" and bridge["origin"] == "null"
    assert bridge["shell"] == "object"

    calls = [("page_ready", {}), ("toggle_fullscreen", {}), ("element_fullscreen", {"on": True}),
             ("ui_language", {"code": "de"}), ("native_key", {"key": "UP"})]
    for (command, args), result in zip(calls, invoke_all(site, "elsewhere", calls)):
        assert result["ok"] is False, (command, result)
        assert command in result["error"], (command, result)
        # The shell refuses before any command runs, so no command's own check answers.
        assert result["error"] != "not the player page", (command, result)

    assert not x11.is_fullscreen(program.window)
    assert not (player.home.app_folder / "ui_language").exists()

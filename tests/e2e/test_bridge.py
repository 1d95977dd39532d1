"""The bridge object and the command channel, as pages of different origins see them."""

from harness import x11
from harness.calls import BRIDGE_STATE, invoke_all
from harness.site import ORIGIN, page_url

BRIDGE_FUNCTIONS = sorted(["play", "uiLanguage", "tvFavorites", "subtitles", "miniRect", "miniExpand", "miniStop"])

# Calls the shell must refuse before any command runs: (command, arguments).
REFUSED = [
    ("native_rewind", {}),                    # not one of the ten commands
    ("element_fullscreen", {"on": "yes"}),    # wrong argument type
    ("element_fullscreen", {}),               # missing argument
    ("native_key", {"key": 38}),              # wrong argument type on a checked command
]


def test_player_page_gets_frozen_bridge_and_shell_refuses_bad_calls(site, player):
    program = player.start(url=page_url("agent.html", "bridge"))
    loaded = site.wait_report("bridge", "loaded")
    assert loaded["data"]["bridge"] == {
        "native": "object", "functions": BRIDGE_FUNCTIONS, "frozen": True,
        "shell": "object", "origin": ORIGIN,
    }

    results = site.value("bridge", invoke_all(REFUSED))
    for (command, args), result in zip(REFUSED, results):
        assert result["ok"] is False, (command, args, result)
        assert result["errorType"] == "string", (command, args, result)
        assert command in result["error"], (command, args, result)

    # Commands the player page may call answer null; the refusals above changed nothing.
    assert site.value("bridge", invoke_all([("page_ready", {}), ("element_fullscreen", {"on": False})])) == [
        {"ok": True, "value": None}, {"ok": True, "value": None}]
    assert not x11.is_fullscreen(program.window)
    assert not (player.home.app_folder / "ui_language").exists()


def test_page_of_another_origin_gets_no_bridge_and_every_call_is_refused(site, player):
    program = player.start(url=page_url("agent.html", "start"), devtools=True)
    site.wait_report("start", "loaded")
    # about:blank loaded by the browser itself has an opaque origin and the navigation policy lets it
    # in. (WebKit keeps data: documents out of the top frame; pages on other hosts open outside.)
    inspector = player.inspector()
    inspector.navigate("about:blank")
    inspector.wait_href(lambda href: href == "about:blank", 10)
    state = inspector.run(BRIDGE_STATE)
    assert state["native"] == "undefined" and state["origin"] == "null"
    assert state["shell"] == "object"

    calls = [("page_ready", {}), ("toggle_fullscreen", {}), ("element_fullscreen", {"on": True}),
             ("ui_language", {"code": "de"}), ("native_key", {"key": "UP"})]
    for (command, args), result in zip(calls, inspector.run(invoke_all(calls))):
        assert result["ok"] is False, (command, result)
        assert command in result["error"], (command, result)
        # The shell refuses before any command runs, so no command's own check answers.
        assert result["error"] != "not the player page", (command, result)

    assert not x11.is_fullscreen(program.window)
    assert not (player.home.app_folder / "ui_language").exists()

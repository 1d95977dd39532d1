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


# Posts straight to WebKit's message handler, around the shell's channel, from the top frame and from an
# embedded document of another origin (a sandboxed srcdoc frame has an opaque origin).
DIRECT_POSTS = """
    const post = (target, message) => target.webkit.messageHandlers.tideloom.postMessage(message)
        .then((value) => ({ ok: true, value: value === undefined ? null : value }),
              (e) => ({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));
    const top = [
        await post(window, { command: "page_ready", args: {} }),
        await post(window, { command: "page_ready", args: {}, token: "0123456789abcdef0123456789abcdef" }),
    ];
    const frame = await new Promise((resolve) => {
        window.addEventListener("message", (event) => resolve(event.data), { once: true });
        const iframe = document.createElement("iframe");
        iframe.sandbox = "allow-scripts";
        iframe.srcdoc = `<script>
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tideloom;
            if (!handler) { parent.postMessage({ handler: false }, "*"); }
            else handler.postMessage({ command: "toggle_fullscreen", args: {} }).then(
                () => parent.postMessage({ handler: true, ok: true }, "*"),
                (e) => parent.postMessage({ handler: true, ok: false, error: String(e && e.message) }, "*"));
        <\\/script>`;
        document.body.appendChild(iframe);
    });
    return { top, frame };
"""


def test_calls_around_the_channel_are_refused(site, player):
    program = player.start(url=page_url("agent.html", "direct"))
    site.wait_report("direct", "loaded")
    outcome = site.value("direct", DIRECT_POSTS)
    for result in outcome["top"]:
        assert result["ok"] is False, outcome
        assert "page_ready" in result["error"], outcome
    # WebKit gives every frame the handler; only the token keeps the embedded document out.
    frame = outcome["frame"]
    assert frame["handler"] is True, frame
    assert frame["ok"] is False, frame
    assert "toggle_fullscreen" in frame["error"], frame
    assert not x11.is_fullscreen(program.window)

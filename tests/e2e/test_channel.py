"""The command channel between the page and the program: out of reach of embedded frames, unharmed by
what they post, answering each call on its own, and the page brought back when its web process ends."""

import os
import pathlib
import signal
import time

import pytest

from harness import x11
from harness.calls import invoke_all
from harness.site import page_url

START_PAGE = "tideloom://localhost/index.html?"

# Runs `attack` (the body of a function given `handler`, WebKit's message handler of the frame if it
# has one) in a sandboxed srcdoc frame, whose origin is opaque and so other than the page's. The frame
# reports what it found and did as soon as it has posted, without waiting for any answer.
FRAME_ATTACK = """
    const attack = %s;
    return await new Promise((resolve) => {
        window.addEventListener("message", (event) => resolve(event.data), { once: true });
        const iframe = document.createElement("iframe");
        iframe.sandbox = "allow-scripts";
        iframe.srcdoc = `<script>
            const handlers = window.webkit && window.webkit.messageHandlers;
            const handler = handlers && handlers.tideloom;
            let shell;
            try { shell = typeof parent.__TIDELOOM_SHELL__; } catch (e) { shell = "blocked"; }
            let posted = false, error = null;
            try {
                if (handler) { (${attack})(handler); posted = true; }
            } catch (e) { error = String(e); }
            parent.postMessage({ webkit: typeof window.webkit, handler: !!handler, shell, posted, error }, "*");
        <\\/script>`;
        document.body.appendChild(iframe);
    });
"""

# What the frame posts: a 30,000-level nested array and a 1 MB typed array.
ATTACKS = {
    "nested": """(handler) => {
        let value = [];
        for (let i = 0; i < 30000; ++i) value = [value];
        handler.postMessage(value).catch(() => {});
    }""",
    "typed": """(handler) => {
        handler.postMessage({ command: "page_ready", args: { data: new Uint8Array(1000000) } }).catch(() => {});
    }""",
}


def timed_call(site, case, calls):
    """Makes `calls` from the page of `case`; returns their outcomes and the seconds the test waited."""
    started = time.monotonic()
    results = site.value(case, invoke_all(calls), timeout=30)
    return results, time.monotonic() - started


@pytest.mark.parametrize("attack", sorted(ATTACKS))
def test_a_cross_origin_frame_can_neither_reach_nor_stall_the_channel(site, player, attack):
    program = player.start(url=page_url("agent.html", "frame"))
    loaded = site.wait_report("frame", "loaded")

    frame = site.value("frame", FRAME_ATTACK % ATTACKS[attack])

    results, waited = timed_call(site, "frame", [("page_ready", {}), ("element_fullscreen", {"on": False})])
    assert results == [{"ok": True, "value": None}, {"ok": True, "value": None}]
    assert waited < 1.0, f"the next call took {waited:.2f} s"
    assert program.running
    # Still the same document: nothing crashed and reloaded behind the answer.
    assert [r["load"] for r in site.reports("frame", "loaded")] == [loaded["load"]]
    # The handler lives in the shell's own script world: the frame does not even see WebKit's object.
    assert frame == {"webkit": "undefined", "handler": False, "shell": "blocked", "posted": False, "error": None}


def test_the_page_itself_has_no_handler_and_calls_too_big_or_deep_are_refused(site, player):
    player.start(url=page_url("agent.html", "limits"))
    site.wait_report("limits", "loaded")
    assert site.value("limits", "return typeof window.webkit;") == "undefined"

    # (arguments built in the page, what the refusal says): refused by the channel before anything
    # reaches the program, or by the program before any command runs.
    cases = [
        ("new Uint8Array(1000000)", "page call too large"),
        ("{ s: 'x'.repeat(1 << 20) }", "page call too large"),
        # Under the limit in characters, over it in the UTF-8 bytes that the program counts.
        ("{ s: '\\u00e9'.repeat(700000) }", "page call too large"),
        ("(() => { let v = []; for (let i = 0; i < 30000; ++i) v = [v]; return v; })()", None),
        ("(() => { let v = []; for (let i = 0; i < 300; ++i) v = [v]; return { request: v }; })()", "invalid page call"),
    ]
    for build, refusal in cases:
        outcome = site.value("limits", """
            try {
                await window.__TIDELOOM_SHELL__.invoke("native_play", %s);
                return { ok: true };
            } catch (e) {
                return { ok: false, type: typeof e, error: e };
            }
        """ % build, timeout=30)
        assert outcome["ok"] is False and outcome["type"] == "string", (build, outcome)
        if refusal is not None:  # JavaScriptCore's own limit may refuse the deepest before the channel does
            assert outcome["error"] == refusal, (build, outcome)

    # A record that is merely large still reaches the command, which answers for itself.
    results, waited = timed_call(site, "limits", [
        ("native_subtitles", {"request": {"tracks": [{"url": "https://player.tideloom.tv/s.vtt", "pad": "x" * 200000}]}}),
        ("page_ready", {})])
    assert results[1] == {"ok": True, "value": None}
    assert "too large" not in str(results[0]) and "invalid page call" not in str(results[0])
    assert waited < 1.0


def test_concurrent_calls_settle_with_their_own_answers(site, player):
    player.start(url=page_url("agent.html", "many"))
    site.wait_report("many", "loaded")
    outcomes = site.value("many", """
        const calls = [];
        for (let i = 0; i < 120; ++i) {
            // Every third call succeeds; the others fail with a text that names their own command.
            calls.push(i % 3 === 0 ? ["page_ready", {}]
                     : i % 3 === 1 ? ["no_such_command_" + i, {}]
                     : ["element_fullscreen", { on: "text " + i }]);
        }
        const settled = await Promise.allSettled(calls.map(([c, a]) => window.__TIDELOOM_SHELL__.invoke(c, a)));
        return settled.map((s) => s.status === "fulfilled" ? { value: s.value } : { error: s.reason });
    """)
    assert len(outcomes) == 120
    for i, outcome in enumerate(outcomes):
        if i % 3 == 0:
            assert outcome == {"value": None}, (i, outcome)
        elif i % 3 == 1:
            assert f"no_such_command_{i}" in outcome["error"], (i, outcome)
        else:
            assert "element_fullscreen" in outcome["error"] and "on" in outcome["error"], (i, outcome)


def test_the_channel_works_again_after_reload_and_navigation(site, player):
    player.start(url=page_url("agent.html", "nav"))
    first = site.wait_report("nav", "loaded")
    steps = [
        ("setTimeout(() => location.reload(), 50);", 2),
        ("setTimeout(() => { location.href = '/e2e/agent.html?case=nav&second=1'; }, 50);", 3),
        ("setTimeout(() => history.back(), 50);", 4),
    ]
    assert site.value("nav", invoke_all([("page_ready", {})])) == [{"ok": True, "value": None}]
    for script, count in steps:
        site.run("nav", script)
        site.wait_report("nav", "loaded", count=count)
        results, waited = timed_call(site, "nav", [("page_ready", {}), ("no_such_command", {})])
        assert results[0] == {"ok": True, "value": None}, script
        assert results[1]["ok"] is False and "no_such_command" in results[1]["error"], script
        assert waited < 1.0, script
    assert first["load"] != site.reports("nav", "loaded")[-1]["load"]



def test_a_quick_call_sent_after_large_ones_is_not_held_up_by_them(site, player):
    player.start(url=page_url("agent.html", "large"))
    site.wait_report("large", "loaded")
    # 50 subtitle calls of 680 KB each (the player's lane reads them one after the other), then a quick
    # call on another worker. Each answer notes how many of the large ones had been answered before it.
    out = site.value("large", """
        const shell = window.__TIDELOOM_SHELL__;
        // Many small values, so that reading each call takes the lane longer than its bytes take to arrive.
        const args = { request: { tracks: [] }, pad: new Array(340000).fill(0) };
        let answered = 0;
        const large = [];
        for (let i = 0; i < 50; i++) {
            large.push(shell.invoke("native_subtitles", args).then(() => { answered++; return "ok"; },
                                                                   (e) => { answered++; return String(e); }));
        }
        const quick = shell.invoke("ui_language", { code: "en" }).then(() => ({ ok: true, after: answered }),
                                                                      (e) => ({ ok: false, error: String(e) }));
        const outcomes = await Promise.all(large);
        return { quick: await quick, outcomes: outcomes };
    """, timeout=60)
    outcomes = out["outcomes"]
    # More than 16 MiB of arguments cannot all wait: some of them may have been answered "busy".
    assert set(outcomes) <= {"ok", "busy"}, set(outcomes)
    assert outcomes.count("ok") >= 20
    assert out["quick"]["ok"] is True, out["quick"]
    # The large calls are read on the player's lane, not on the thread that takes the quick one in: the
    # quick call is answered while some of them still wait there (the page, busy sending, hears of the
    # ones answered meanwhile only after it has sent the quick call too).
    assert out["quick"]["after"] < len(outcomes), out["quick"]


# ---- the web process ending under the page ----

def web_processes(pid):
    """Process ids of the WebKit web processes below `pid` (sandboxed or not)."""
    parents = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces; the parent's id follows the state letter.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        parents[int(entry.name)] = (ppid, name)

    def below(child):
        while child in parents:
            child = parents[child][0]
            if child == pid:
                return True
        return False

    return [p for p, (_, name) in parents.items() if name.startswith("WebKitWebProces") and below(p)]


def crash_web_process(program):
    """Kills the program's web processes as a crash would; returns how many there were."""
    victims = x11.wait_until(lambda: web_processes(program.proc.pid), 10, what="a web process")
    for victim in victims:
        try:
            os.kill(victim, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return len(victims)


def ended_lines(player):
    return [line for line in player.home.timing_lines() if line.startswith("web_process_ended")]


def test_a_crashed_web_process_brings_the_page_back(site, player):
    program = player.start(url=page_url("agent.html", "crash"))
    first = site.wait_report("crash", "loaded")
    crash_web_process(program)

    again = site.wait_report("crash", "loaded", where=lambda r: r["load"] != first["load"])
    assert again["href"] == first["href"]
    assert ended_lines(player) == ["web_process_ended reason=crashed; reloading"]
    results, waited = timed_call(site, "crash", [("page_ready", {})])
    assert results == [{"ok": True, "value": None}] and waited < 1.0
    assert program.running

    # Each crash is followed by a reload of its own.
    crash_web_process(program)
    site.wait_report("crash", "loaded", count=3)
    assert ended_lines(player) == ["web_process_ended reason=crashed; reloading"] * 2


def test_the_start_page_is_reloaded_when_it_was_showing(site, player):
    site.stop()
    program = player.start(url=page_url("agent.html", "offline"), devtools=True)
    inspector = player.inspector()
    href = inspector.wait_href(lambda h: h.startswith(START_PAGE), 20)
    crash_web_process(program)
    x11.wait_until(lambda: ended_lines(player), 10, what="the web_process_ended line")
    assert inspector.wait_href(lambda h: h.startswith(START_PAGE), 20) == href
    assert ended_lines(player) == ["web_process_ended reason=crashed; reloading"]


def test_reloads_stop_when_the_page_never_finishes_loading_between_crashes(media_site, player):
    # The page's picture never finishes downloading, so no load completes between the crashes.
    site = media_site
    program = player.start(url=page_url("stalled.html", "stuck"))
    site.wait_report("stuck", "loaded")
    for crash in range(1, 4):
        crash_web_process(program)
        site.wait_report("stuck", "loaded", count=crash + 1)
    crash_web_process(program)
    x11.wait_until(lambda: len(ended_lines(player)) == 4, 10, what="the fourth web_process_ended line")
    assert ended_lines(player) == ["web_process_ended reason=crashed; reloading"] * 3 + [
        "web_process_ended reason=crashed; not reloading after 3 in a row"]
    # No later sentinel exists: the page is dead and nothing in the program may wake it. A reload would
    # have been started with the line above, and shows within a second or two.
    time.sleep(3)
    assert len(site.reports("stuck", "loaded")) == 4
    assert program.running

"""Benchmark, not a test: how long the page waits for the program's answer to the calls it makes while
a stream plays, against the bare channel, and how long a small picture takes to fill the window again.

    tests/e2e/run.sh build/tideloom-player bench_page_calls.py -s

The bare channel is a call the shell refuses at once on the UI thread (an unknown command): the same
message, handler and reply, with no command behind it. Prints medians and 99th percentiles of 1,000
calls each."""

import json
import statistics

from harness import x11
from test_playback import request, session, wait_first_picture  # noqa: F401 (session is a fixture)

CALLS = 1000

# WebKit's clock ticks in whole milliseconds, so calls are timed in runs of ten, one after the other.
ROUND_TRIPS = """
    const shell = window.__TIDELOOM_SHELL__;
    const out = {};
    for (const [name, command, args] of %s) {
        const times = [];
        for (let run = 0; run < %d / 10; run++) {
            const start = performance.now();
            for (let i = 0; i < 10; i++) {
                try { await shell.invoke(command, args); } catch (e) { }
            }
            times.push((performance.now() - start) / 10);
        }
        out[name] = times;
    }
    return out;
"""

EXPAND = """
    const opened = new Promise((resolve) => window.addEventListener("tideloom-native-opened",
        () => resolve(performance.now()), { once: true }));
    const start = performance.now();
    await window.__TIDELOOM_SHELL__.invoke("native_mini_expand", {});
    const answered = performance.now();
    return { answered: answered - start, opened: (await opened) - start };
"""


def summary(times):
    ordered = sorted(times)
    return statistics.median(ordered), ordered[int(len(ordered) * 0.99) - 1]


def run_calls(session, calls):
    return session.site.value(session.case, ROUND_TRIPS % (json.dumps(calls), CALLS), timeout=300)


def test_page_calls(session):
    rows = []
    # While a live channel plays small in the page's frame: rectangles from the page, keys, bare calls.
    assert session.play(request("/media/live/one/index.m3u8", "bench", kind="live", mini=True, start_mini=True))
    wait_first_picture(session)
    rect = {"x": 40, "y": 40, "width": 480, "height": 270, "visible": True, "scale": 1}
    small = run_calls(session, [
        ["bare channel", "tideloom_no_such_command", {}],
        ["native_mini_rect", "native_mini_rect", {"rect": rect}],
        ["bare channel (again)", "tideloom_no_such_command", {}],
    ])
    expands = []
    for _ in range(5):
        expands.append(session.site.value(session.case, EXPAND, timeout=30))
        x11.key("Escape")  # Back: small again
        session.wait_event("tideloom-native-closed", timeout=15, count=len(expands))
        session.site.value(session.case, "await window.__TIDELOOM_SHELL__.invoke('native_mini_rect', %s)"
                           % json.dumps({"rect": rect}))
    # While it fills the window: keys ("i" is bound to nothing in the player).
    session.site.value(session.case, "await window.__TIDELOOM_SHELL__.invoke('native_mini_expand', {})")
    full = run_calls(session, [
        ["bare channel", "tideloom_no_such_command", {}],
        ["native_key", "native_key", {"key": "i"}],
    ])

    bare_median = statistics.median(sorted(small["bare channel"] + full["bare channel"]))
    print()
    print(f"page call round trips, {CALLS} calls each (ms per call, in runs of ten)")
    print(f"{'call':<26}{'median':>10}{'p99':>10}{'x bare':>10}")
    for name, times in list(small.items()) + [("native_key", full["native_key"]), ("bare channel (full)", full["bare channel"])]:
        median, p99 = summary(times)
        rows.append((name, median, p99))
        print(f"{name:<26}{median:>10.3f}{p99:>10.3f}{median / bare_median if bare_median else 0:>10.2f}")
    answered = [e["answered"] for e in expands]
    opened = [e["opened"] for e in expands]
    print(f"native_mini_expand to its answer: median {statistics.median(answered):.1f} ms "
          f"(min {min(answered):.1f}, max {max(answered):.1f}); to 'tideloom-native-opened': median "
          f"{statistics.median(opened):.1f} ms (min {min(opened):.1f}, max {max(opened):.1f})")
    for name in ("native_mini_rect", "native_key"):
        median = [r[1] for r in rows if r[0] == name][0]
        print(f"target: {name} within 1.5 x the bare channel: {'met' if median <= 1.5 * bare_median else 'missed'}")

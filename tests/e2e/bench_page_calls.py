"""Benchmark, not a test: how long the page waits for the program's answer to the calls it makes while
a stream plays, against the bare channel, and how long a small picture takes to fill the window again;
then what large calls and floods of calls cost: how long the UI thread is held by a 1 MiB call, how
long a quick call waits behind 50 large ones and behind 10,000 calls, and the memory those 10,000 take.

    tests/e2e/run.sh build/tideloom-player bench_page_calls.py -s

The bare channel is a call the shell refuses at once on the UI thread (an unknown command): WebKit's
message handler and reply with the channel's scripts, and no command behind it. The bare WebKit handler
(harness/bare_webkit.py) is WebKit alone: a web view in a process of its own whose handler, in the
page's own world, answers every message at once. Prints medians and 99th percentiles of 5,000 calls
each.

The UI thread's hold is seen from outside: a thread of this script asks the program's application
object on the session bus (org.gtk.Actions.DescribeAll, which GLib answers on the UI thread) for its
actions every millisecond; the longest answer while the page sends a call, less the longest while it
sends nothing, is how long that call kept the UI thread from its other work."""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time

import pytest
from gi.repository import Gio

from harness import x11
from test_playback import request, session, wait_first_picture  # noqa: F401 (session is a fixture)

CALLS = 5000
RUN = 50

# WebKit's clock ticks in whole milliseconds, so calls are timed in runs of fifty, one after the other;
# the runs of the calls compared take turns, so that each sees the machine as the others do.
ROUND_TRIPS = """
    const shell = window.__TIDELOOM_SHELL__;
    const calls = %s;
    const out = {};
    for (const [name] of calls) out[name] = [];
    for (let run = 0; run < %d / %d; run++) {
        for (const [name, command, args] of calls) {
            const start = performance.now();
            for (let i = 0; i < %d; i++) {
                try { await shell.invoke(command, args); } catch (e) { }
            }
            out[name].push((performance.now() - start) / %d);
        }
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
    return session.site.value(session.case, ROUND_TRIPS % (json.dumps(calls), CALLS, RUN, RUN, RUN), timeout=300)


# About the length of the program's own messages: the launch's secret and {"command":…,"args":…}.
BARE_MESSAGE_BYTES = 90


def bare_webkit():
    """Milliseconds per call of each run against a bare WebKit handler in a process of its own."""
    script = pathlib.Path(__file__).parent / "harness" / "bare_webkit.py"
    done = subprocess.run([sys.executable, str(script), str(CALLS), str(RUN), str(BARE_MESSAGE_BYTES)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_page_calls(session):
    rows = []
    # Before and after the program's calls, on the same machine with the same stream playing.
    webkit = bare_webkit()
    # While a live channel plays small in the page's frame: rectangles from the page, keys, bare calls.
    assert session.play(request("/media/live/one/index.m3u8", "bench", kind="live", mini=True, start_mini=True))
    wait_first_picture(session)
    rect = {"x": 40, "y": 40, "width": 480, "height": 270, "visible": True, "scale": 1}
    small = run_calls(session, [
        ["bare channel", "tideloom_no_such_command", {}],
        ["native_mini_rect", "native_mini_rect", {"rect": rect}],
    ])
    expands = []
    for _ in range(5):
        expands.append(session.site.value(session.case, EXPAND, timeout=30))
        x11.key("Escape")  # Back: small again
        session.wait_event("tideloom-native-closed", timeout=15, count=len(expands))
        session.site.value(session.case, "await window.__TIDELOOM_SHELL__.invoke('native_mini_rect', %s)"
                           % json.dumps({"rect": rect}))
    # While it fills the window: keys ("i" is bound to nothing in the player), and a command that
    # finds nothing to do (the page's element is not fullscreen): a worker's round trip alone.
    session.site.value(session.case, "await window.__TIDELOOM_SHELL__.invoke('native_mini_expand', {})")
    full = run_calls(session, [
        ["bare channel", "tideloom_no_such_command", {}],
        ["native_key", "native_key", {"key": "i"}],
        ["element_fullscreen", "element_fullscreen", {"on": False}],
    ])
    webkit += bare_webkit()
    webkit_median, webkit_p99 = summary(webkit)

    print()
    print(f"page call round trips, {CALLS} calls each (ms per call, in runs of {RUN} taking turns with the "
          "bare channel's)")
    print(f"{'call':<40}{'median':>10}{'p99':>10}{'x bare channel':>16}{'x bare WebKit':>15}")
    print(f"{'bare WebKit handler (before and after)':<40}{webkit_median:>10.3f}{webkit_p99:>10.3f}{'':>16}{1:>15.2f}")
    for phase, times in (("small picture", small), ("filling the window", full)):
        bare, _ = summary(times["bare channel"])
        for name, values in times.items():
            median, p99 = summary(values)
            rows.append((name, median, bare))
            print(f"{name + ', ' + phase:<40}{median:>10.3f}{p99:>10.3f}{median / bare if bare else 0:>16.2f}"
                  f"{median / webkit_median if webkit_median else 0:>15.2f}")
    answered = [e["answered"] for e in expands]
    opened = [e["opened"] for e in expands]
    print(f"native_mini_expand to its answer: median {statistics.median(answered):.1f} ms "
          f"(min {min(answered):.1f}, max {max(answered):.1f}); to 'tideloom-native-opened': median "
          f"{statistics.median(opened):.1f} ms (min {min(opened):.1f}, max {max(opened):.1f})")
    for name, median, bare in rows:
        if name == "bare channel":
            print(f"target: the channel within 1.1 x a bare WebKit handler: "
                  f"{'met' if median <= 1.1 * webkit_median else 'missed'} ({median / webkit_median:.2f} x)")
        else:
            print(f"target: {name} within 1.1 x the bare channel: {'met' if median <= 1.1 * bare else 'missed'} "
                  f"({median / bare:.2f} x)")


MIB = 1024 * 1024

# A call of the given command whose JSON text ({"command":…,"args":…}) is `size` bytes long; the
# argument "pad" is ignored by every command.
LARGE_ARGS = """
    function padded(command, args, size) {
        const bare = JSON.stringify({ command: command, args: Object.assign({}, args, { pad: "" }) }).length;
        return Object.assign({}, args, { pad: "x".repeat(size - bare) });
    }
"""

# Sends `count` calls of `size` bytes one after the other, `gap` ms apart, each awaited.
SPACED_CALLS = LARGE_ARGS + """
    const shell = window.__TIDELOOM_SHELL__;
    const args = padded(%s, %s, %d);
    const times = [];
    for (let i = 0; i < %d; i++) {
        await new Promise((resolve) => setTimeout(resolve, %d));
        const start = performance.now();
        try { await shell.invoke(%s, args); } catch (e) { }
        times.push(performance.now() - start);
    }
    return times;
"""

# `count` calls of `size` bytes sent at once, then ui_language: how long ui_language waited for its
# answer, and how the others were answered.
BURST = LARGE_ARGS + """
    const shell = window.__TIDELOOM_SHELL__;
    const command = %s;
    const args = padded(command, { request: { tracks: [] } }, %d);
    const calls = [];
    for (let i = 0; i < %d; i++) {
        calls.push(shell.invoke(command, args).then(() => "ok", (e) => String(e).slice(0, 40)));
    }
    const start = performance.now();
    const quick = await shell.invoke("ui_language", { code: "en" }).then(() => "ok", (e) => String(e));
    const quickMs = performance.now() - start;
    const outcomes = {};
    for (const outcome of await Promise.all(calls)) outcomes[outcome] = (outcomes[outcome] || 0) + 1;
    return { quick: quick, quickMs: quickMs, allMs: performance.now() - start, outcomes: outcomes };
"""


class UiProbe:
    """Asks the program's application object on the session bus for its actions, one call after the
    other with a millisecond between; GLib dispatches the call on the UI thread."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.samples = []  # (monotonic start, seconds to the answer)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def ask(self):
        self.bus.call_sync("tv.tideloom.Player", "/tv/tideloom/Player", "org.gtk.Actions", "DescribeAll",
                           None, None, Gio.DBusCallFlags.NONE, 10000, None)

    def run(self):
        while not self.stop.is_set():
            started = time.monotonic()
            self.ask()
            self.samples.append((started, time.monotonic() - started))
            time.sleep(0.001)

    def longest_ms(self, since):
        return max((s[1] for s in self.samples if s[0] >= since), default=0) * 1000


def tree_pids(pid):
    """The program and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        current = todo.pop()
        out.append(current)
        todo.extend(children.get(current, []))
    return out


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


class MemoryWatch:
    """The program's own resident memory and its tree's, sampled every 10 ms; the peaks."""

    def __init__(self, pid):
        self.pid = pid
        self.pids = tree_pids(pid)
        self.peak_own = self.peak_tree = 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def now(self):
        own = rss_mib(self.pid)
        return own, own + sum(rss_mib(p) for p in self.pids if p != self.pid)

    def run(self):
        while not self.stop.is_set():
            own, tree = self.now()
            self.peak_own, self.peak_tree = max(self.peak_own, own), max(self.peak_tree, tree)
            time.sleep(0.01)


def test_large_calls_and_floods(session):
    site, case = session.site, session.case
    probe = UiProbe()
    probe.ask()  # the object is there before the thread starts
    probe.thread.start()
    try:
        print()
        print("UI thread held by one call (longest probe answer while 10 calls are sent 300 ms apart, "
              "less the longest with none)")
        quiet_since = time.monotonic()
        time.sleep(3)
        quiet = probe.longest_ms(quiet_since)
        print(f"{'call':<46}{'held (ms)':>12}{'round trip median (ms)':>26}")
        print(f"{'nothing sent':<46}{0:>12.1f}{'':>26}   (longest probe answer {quiet:.1f} ms)")
        for name, command, args, size in [
            ("bare channel, 1 MiB", "tideloom_no_such_command", {}, MIB),
            ("native_subtitles, 1 MiB", "native_subtitles", {"request": {"tracks": []}}, MIB),
            ("native_subtitles, 680 KB", "native_subtitles", {"request": {"tracks": []}}, 680 * 1000),
        ]:
            since = time.monotonic()
            times = site.value(case, SPACED_CALLS % (json.dumps(command), json.dumps(args), size, 10, 300,
                                                       json.dumps(command)), timeout=120)
            held = max(0.0, probe.longest_ms(since) - quiet)
            print(f"{name:<46}{held:>12.1f}{statistics.median(times):>26.1f}")
        print("target: a 1 MiB call holds the UI thread at most 20 ms")
    finally:
        probe.stop.set()
        probe.thread.join(timeout=15)

    print()
    print("a quick call (ui_language) sent right after 50 native_subtitles calls of 680 KB")
    out = site.value(case, BURST % (json.dumps("native_subtitles"), 680 * 1000, 50), timeout=300)
    print(f"quick call answered after {out['quickMs']:.1f} ms, all after {out['allMs']:.1f} ms; "
          f"ui_language: {out['quick']}; the others: {out['outcomes']}")


@pytest.mark.parametrize("command", ["tideloom_no_such_command", "native_subtitles"])
def test_ten_thousand_calls_in_flight(session, command):
    """10,000 calls of 50 KB sent at once, then a quick call; each command with a program of its own,
    so that what one flood leaves in the allocator does not count for the other."""
    watch = MemoryWatch(session.program.proc.pid)
    before_own, before_tree = watch.now()
    watch.thread.start()
    try:
        out = session.site.value(session.case, BURST % (json.dumps(command), 50 * 1024, 10000), timeout=300)
    finally:
        watch.stop.set()
        watch.thread.join(timeout=15)
    name = "bare channel" if command.startswith("tideloom_") else command
    print()
    print(f"10,000 calls of 50 KB to {name}, then ui_language: answered after {out['quickMs']:.1f} ms, all after "
          f"{out['allMs']:.1f} ms; ui_language: {out['quick']}; the others: {out['outcomes']}")
    print(f"memory at its peak: the program +{watch.peak_own - before_own:.1f} MiB ({before_own:.0f} MiB before), "
          f"its whole tree +{watch.peak_tree - before_tree:.1f} MiB ({before_tree:.0f} MiB before)")
    if name != "bare channel":
        print("target: 10,000 calls in flight add at most 64 MiB")

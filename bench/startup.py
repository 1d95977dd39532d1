"""Start-up benchmark driver; scripts/bench-startup.sh runs it inside its private namespace (HTTPS site on
the player host, Xvfb, openbox) and it prints one table at the end.

The program and a bare WebKitGTK window (bench/bare_webkit.c: one window of the program's size, one web
view) open the same player page, in turns, each in a home of its own that it keeps from run to run (as
a user's second start finds its profile and caches). bench/first_paint starts each and tells, from the
X server's side, when the page's own background colour first fills an area of the screen: the wall
time from exec, and the CPU time of the process tree (the UI process, WebKit's web and network
processes) until then. Then the process tree is ended and the next run starts on a quiet machine.

BENCH_STARTUP_REPS (default 11) runs of each, after one of each that is not counted.
BENCH_STARTUP_TIMING=1 also gives the program a timing log and prints the lines of its last run.
BENCH_STARTUP_ENV adds to the program's environment (NAME=VALUE, comma-separated), to find where its
time goes.

Nothing here prints or keeps a stream address; the page has none."""

import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

from harness.program import Home  # noqa: E402
from harness.site import ORIGIN, Site  # noqa: E402
from playback import Lines, tree  # noqa: E402

# The test player page's background (tests/e2e/site/webplayer/index.html): neither the program's window
# colour (0B0D12) nor a bare web view's white.
PAGE_COLOUR = "203040"
PAGE_URL = ORIGIN + "/webplayer/"
TARGET_RATIO = 1.05
# A quiet machine between runs: what the last one left (its processes' exits, the X server's clean-up)
# must not land on the next one's start.
SETTLE_SECONDS = 1.5


def end_tree(pid):
    """Ends the process tree under `pid` and waits until none of it is left."""
    pids = tree(pid)
    for p in reversed(pids):
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while any(pathlib.Path(f"/proc/{p}").exists() for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)


class Side:
    """One of the two programs, with its home and its figures."""

    def __init__(self, name, command, work, env=None, timing=False):
        self.name, self.command = name, command
        self.home = Home(tempfile.mkdtemp(prefix=f"home-{name}-", dir=work))
        self.env = self.home.env()
        # The program as a user starts it: its update check on (it waits five seconds), no timing log.
        self.env.pop("TIDELOOM_NO_UPDATE", None)
        if not timing:
            self.env.pop("TIDELOOM_TIMING", None)
        self.env.update(env or {})
        self.wall, self.cpu = [], []

    def run(self, counted):
        self.home.timing.unlink(missing_ok=True)  # the log of this run alone
        watch = Lines([os.environ["TIDELOOM_BENCH_FIRST_PAINT"], PAGE_COLOUR, *self.command], self.env)
        pid = int(watch.take("pid", timeout=10)[0])
        try:
            wall, cpu = (float(v) for v in watch.take("paint", timeout=70))
        finally:
            end_tree(pid)
            watch.proc.wait(10)
        if counted:
            self.wall.append(wall)
            self.cpu.append(cpu)


def spread(values):
    return f"{statistics.median(values):9.0f} {min(values):9.0f} {max(values):9.0f}"


def print_table(program, bare, reps, load_before, load_after):
    print()
    print(f"start-up to the page's first paint, {reps} runs each, in turns (load average before "
          f"{load_before}, after {load_after})")
    print(f"{'':44} {'median':>9} {'min':>9} {'max':>9}")
    rows = [("wall ms, exec to first paint: program", program.wall), ("  bare WebKitGTK window", bare.wall),
            ("CPU ms of the process tree until then: program", program.cpu), ("  bare WebKitGTK window", bare.cpu)]
    for label, values in rows:
        print(f"{label:44} {spread(values)}")
    wall_ratio = statistics.median(program.wall) / statistics.median(bare.wall)
    cpu_ratio = statistics.median(program.cpu) / statistics.median(bare.cpu)
    print(f"{'first paint, program / bare (medians)':44} {wall_ratio:9.2f}x  target <= {TARGET_RATIO:.2f}x: "
          f"{'met' if wall_ratio <= TARGET_RATIO else 'MISSED'}")
    print(f"{'CPU, program / bare (medians)':44} {cpu_ratio:9.2f}x")


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def main():
    reps = int(os.environ.get("BENCH_STARTUP_REPS", "11"))
    timing = os.environ.get("BENCH_STARTUP_TIMING") == "1"
    work = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"])
    site = Site(os.environ["TIDELOOM_E2E_CERT"], os.environ["TIDELOOM_E2E_KEY"])
    site.start()
    load_before = load_average()
    # The program opens its default page, the player page; so does the bare window.
    extra = dict(item.split("=", 1) for item in os.environ.get("BENCH_STARTUP_ENV", "").split(",") if item)
    program = Side("program", [os.environ["TIDELOOM_BENCH_BINARY"]], work, extra, timing=timing)
    bare = Side("bare", [os.environ["TIDELOOM_BENCH_BARE_WEBKIT"], PAGE_URL], work)
    try:
        print("bench: one run of each that is not counted (profiles, caches)", file=sys.stderr)
        for n in range(reps + 1):
            if n:
                print(f"bench: run {n} of {reps}", file=sys.stderr)
            # Each goes first every other run, so that neither always finds the machine as the other left it.
            for side in (program, bare) if n % 2 else (bare, program):
                side.run(counted=n > 0)
                time.sleep(SETTLE_SECONDS)
    finally:
        site.stop()
    print_table(program, bare, reps, load_before, load_average())
    if timing:
        print("\nthe program's timing log, last run:")
        for line in program.home.timing_lines():
            print("  " + line)


if __name__ == "__main__":
    main()

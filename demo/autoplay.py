#!/usr/bin/env python3
"""Plays the demo by itself on a display nobody watches: clicks and keys through xdotool, pictures
through ImageMagick's import. It follows the page's own reports (the events file the demo site writes)
to know what plays and when playback ended.

    autoplay.py --pid PID --events FILE --shots DIR

Prints what it does in plain words; never an address, title or key of a stream."""

import argparse
import json
import pathlib
import subprocess
import sys
import time

FILM, LIVE_ONE, LIVE_TWO, MISSING = 0, 1, 2, 3


class Failed(Exception):
    pass


class Events:
    """The page's reports, read as they arrive."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.seen = []
        self.offset = 0

    def _read(self):
        try:
            with open(self.path) as f:
                f.seek(self.offset)
                text = f.read()
        except FileNotFoundError:
            return
        end = text.rfind("\n") + 1
        self.offset += len(text[:end].encode())
        for line in text[:end].splitlines():
            try:
                self.seen.append(json.loads(line))
            except ValueError:
                pass

    def mark(self):
        self._read()
        return len(self.seen)

    def wait(self, what, match, since=0, timeout=30.0):
        """The first report from index `since` on for which match(report) holds."""
        deadline = time.monotonic() + timeout
        while True:
            self._read()
            for event in self.seen[since:]:
                if match(event):
                    return event
            if time.monotonic() > deadline:
                raise Failed(f"waited {timeout:.0f} s for {what}")
            time.sleep(0.1)


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True, timeout=30)


class Desktop:
    def __init__(self, pid, shots):
        self.pid = pid
        self.shots = pathlib.Path(shots)
        self.window = None
        self.taken = []

    def find_window(self, timeout=45.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid), check=False)
            ids = found.stdout.split()
            best, area = None, 0
            for wid in ids:
                geometry = run("xdotool", "getwindowgeometry", wid, check=False).stdout
                for line in geometry.splitlines():
                    if "Geometry:" in line:
                        w, h = (int(v) for v in line.split()[-1].split("x"))
                        if w * h > area:
                            best, area = wid, w * h
            if best:
                self.window = best
                run("xdotool", "windowactivate", "--sync", best, check=False)
                return best
            time.sleep(0.3)
        raise Failed("the program's window did not show")

    def click(self, x, y):
        run("xdotool", "windowactivate", "--sync", self.window, check=False)
        run("xdotool", "mousemove", "--window", self.window, str(int(x)), str(int(y)), "click", "1")
        self.park()

    def park(self):
        """The pointer goes to the screen's far corner, outside the window, so that no hover effect (nor
        the native player's controls, which follow the pointer) sits in the pictures."""
        size = run("xdotool", "getdisplaygeometry", check=False).stdout.split()
        if len(size) == 2:
            run("xdotool", "mousemove", str(int(size[0]) - 1), str(int(size[1]) - 1))

    def wheel(self, x, y, clicks=1):
        """Turns the wheel down over (x, y), one notch per click."""
        run("xdotool", "mousemove", "--window", self.window, str(int(x)), str(int(y)))
        for _ in range(clicks):
            run("xdotool", "click", "5")
            time.sleep(0.15)
        self.park()

    def key(self, *names):
        run("xdotool", "windowactivate", "--sync", self.window, check=False)
        for name in names:
            run("xdotool", "key", "--delay", "80", name)
            time.sleep(0.3)

    def shot(self, name, what, patience=15.0):
        """Saves the window; a picture of one flat colour (nothing painted yet) is taken again."""
        path = self.shots / name
        deadline = time.monotonic() + patience
        while True:
            run("import", "-window", self.window, str(path))
            spread = run("convert", str(path), "-format", "%[fx:standard_deviation]", "info:", check=False).stdout
            try:
                flat = float(spread) < 0.01
            except ValueError:
                flat = False
            if not flat or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.taken.append((path, what))
        print(f"demo: picture {path.name}: {what}", flush=True)


def play_and_watch(desk, events, ready, index, label):
    """Clicks a card and waits until its picture shows: the native player (no closed report within a
    few seconds of the play) or the page's own <video>. Gives "native", "page" or "page-live"."""
    rect = ready["items"][index]
    scale = ready.get("scale", 1) or 1
    since = events.mark()
    desk.click((rect["x"] + rect["w"] / 2) * scale, (rect["y"] + rect["h"] / 2) * scale)
    first = events.wait(f"{label} to start", lambda e: e.get("item") == index and e.get("type") in ("play", "page"),
                        since, 15)
    if first.get("mode") == "native":
        # Native playback has started unless the program hands the stream back within a few seconds.
        try:
            back = events.wait(f"{label} to come back", lambda e: e.get("type") == "closed"
                               and e.get("item") == index, since, 4.5)
        except Failed:
            return "native"
        if back.get("state") != "unavailable":
            return "native-ended"
    page = events.wait(f"{label} to play in the page",
                       lambda e: e.get("item") == index and e.get("type") == "page", since, 20)
    if page.get("state") == "unsupported":
        time.sleep(0.8)
        return "page-live"
    if page.get("state") == "playing":
        time.sleep(2.5)
    return "page"


def centre(rect, scale):
    return (rect["x"] + rect["w"] / 2) * scale, (rect["y"] + rect["h"] / 2) * scale


def small_picture(desk, events, since):
    """Back on a native live channel: it goes on playing small over the page's frame; a click on it
    fills the window again; the wheel over it scrolls the page; the page's Stop ends it."""
    desk.key("Escape")
    small = events.wait("the channel to go small", lambda e: e.get("type") == "mini" and "frame" in e, since, 20)
    scale = small.get("scale", 1) or 1
    time.sleep(2.5)
    desk.shot("demo-06-small.png", "the live channel playing on, small, over the page's video frame")

    mark = events.mark()
    desk.click(*centre(small["frame"], scale))
    events.wait("the small picture to fill the window", lambda e: e.get("type") == "opened", mark, 10)
    time.sleep(2.5)
    desk.shot("demo-07-expanded.png", "a click on the small picture: it fills the window again")

    mark = events.mark()
    desk.key("Escape")
    small = events.wait("the channel to go small again", lambda e: e.get("type") == "mini" and "frame" in e,
                        mark, 20)
    time.sleep(1.5)
    desk.wheel(*centre(small["frame"], scale))
    scrolled = events.wait("the page to scroll under the wheel", lambda e: e.get("type") == "wheel", mark, 10)
    time.sleep(1.5)
    moved = small["frame"]["y"] - scrolled.get("frame", small["frame"])["y"]
    desk.shot("demo-08-wheel.png", f"the wheel over the small picture scrolled the page by {moved:.0f} px,"
              " the picture with its frame")

    mark = events.mark()
    stop = dict(small["stop"], y=small["stop"]["y"] - moved)
    desk.click(*centre(stop, scale))
    events.wait("the page's Stop", lambda e: e.get("type") == "closed" and e.get("state") == "stopped", mark, 10)
    time.sleep(1.5)
    desk.shot("demo-09-stopped.png", "the page again after Stop, last playback: stopped")


def scenes(desk, events):
    ready = events.wait("the page to load", lambda e: e.get("type") == "ready", 0, 60)
    print(f"demo: the page loaded ({'native player offered' if ready.get('mode') == 'native' else 'no native player'})",
          flush=True)
    time.sleep(1.5)
    desk.shot("demo-01-list.png", "the list page")

    since = events.mark()
    how = play_and_watch(desk, events, ready, FILM, "the film")
    where = "natively over the page" if how == "native" else "in the page's own <video>"
    desk.shot("demo-02-playing.png", f"the film playing {where}, with the page's English subtitle")
    closed = events.wait("the film to end", lambda e: e.get("type") == "closed" and e.get("item") == FILM
                         and e.get("state") != "unavailable", since, 60)
    time.sleep(1.5)
    desk.shot("demo-03-ended.png", f"the page again, last playback: {closed.get('state')} ({closed.get('mode')})")

    since = events.mark()
    desk.key("Down", "Return")
    first = events.wait("the live channel to start", lambda e: e.get("item") == LIVE_ONE
                        and e.get("type") in ("play", "page"), since, 15)
    if first.get("mode") == "native":
        time.sleep(6)
        desk.shot("demo-04-live.png", "live channel one playing natively")
        mark = events.mark()
        desk.key("Up")
        events.wait("the zap to the other channel", lambda e: e.get("type") == "zap", mark, 10)
        time.sleep(6)
        desk.shot("demo-05-zapped.png", "live channel two after the Up arrow")
        small_picture(desk, events, events.mark())
    else:
        events.wait("the page's live notice", lambda e: e.get("type") == "page", since, 15)
        time.sleep(0.8)
        desk.shot("demo-04-live.png", "the page's notice: live needs the native player")
        desk.key("Escape")
        closed = events.wait("the live channel to close", lambda e: e.get("type") == "closed"
                             and e.get("item") in (LIVE_ONE, LIVE_TWO) and e.get("state") != "unavailable",
                             since, 20)
        time.sleep(1.5)
        desk.shot("demo-06-closed.png",
                  f"the page again, last playback: {closed.get('state')} ({closed.get('mode')})")

    since = events.mark()
    rect = ready["items"][MISSING]
    scale = ready.get("scale", 1) or 1
    desk.click((rect["x"] + rect["w"] / 2) * scale, (rect["y"] + rect["h"] / 2) * scale)
    # Whatever the native player says, the page tries the stream itself last.
    closed = events.wait("the missing stream to fail", lambda e: e.get("type") == "closed"
                         and e.get("item") == MISSING and e.get("mode") == "page", since, 60)
    time.sleep(1.5)
    desk.shot("demo-10-missing.png", f"a stream missing on the server: {closed.get('state')} ({closed.get('mode')})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()

    desk = Desktop(args.pid, args.shots)
    events = Events(args.events)
    try:
        desk.find_window()
        scenes(desk, events)
    except (Failed, subprocess.SubprocessError) as error:
        print(f"demo: stopped early: {error}", file=sys.stderr, flush=True)
        if desk.window:
            try:
                desk.shot("demo-error.png", "the window when the demo stopped")
            except subprocess.SubprocessError:
                pass
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

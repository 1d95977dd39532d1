"""Native playback on a Wayland desktop, with the program on the Wayland display (its default there):
Weston through its x11 back end on an Xvfb of its own, pixman renderer, XWayland on, and WAYLAND_DISPLAY
set as a session sets it. The video surface then draws mpv's pictures itself; read back from
screenshots of the output, the picture must lie inside the program's window and nowhere else (no other
toplevel appears), the small picture on the page's frame at output scale 1 and 2, and the pointer over
it must reach mpv (a click fills the window, the wheel scrolls the page, the controller's buttons
respond) and hide after a pause without motion, as mpv hides it in a window of its own."""

import itertools
import json
import os
import re
import subprocess
import time

import pytest

from harness import desktop, mpv_ipc, x11
from harness.program import Program
from harness.site import page_url
from harness.weston_desktop import WestonDesktop
from test_playback import CLOSED, MARK, PAGE_COLOUR, request, wait_first_picture
from test_mpris import FILM
from test_playback import test_no_stream_address_title_or_key_reached_any_log as check_no_leaks
from test_small_picture import FRAME, FRAME_COLOUR, LIVE, OPENED, WHEEL

# Each test starts a Weston of its own (the output's scale is a parameter), so the lane's desktop only
# decides whether they run: in the Wayland session's native lane.
pytestmark = [pytest.mark.wayland_native,
              pytest.mark.skipif(desktop.mode() != "native",
                                 reason="the Wayland session's native lane (TIDELOOM_E2E_WAYLAND_MODE=native)")]


def near(colour, tolerance=24):
    return lambda p: all(abs(p[c] - colour[c]) <= tolerance for c in range(3))


def shares(pixels):
    def share(match):
        return sum(1 for p in pixels if match(p)) / max(1, len(pixels))
    return {"page": share(near(PAGE_COLOUR)), "frame": share(near(FRAME_COLOUR)),
            "dark": share(lambda p: max(p) <= 24)}


def is_picture(s):
    """Neither the page, nor its frame, nor an empty (black) surface: the test film's moving pattern."""
    return s["page"] < 0.05 and s["frame"] < 0.05 and s["dark"] < 0.3


class WaylandSession:
    """The program on a test page on its own Weston, with the keyboard in the page."""

    def __init__(self, site, player, case, page, scale=1, env=None, desktop=None):
        """On a Weston of its own, or on `desktop`, which an earlier session started and still owns."""
        self.site, self.case, self.home = site, case, player.home
        work = os.environ["TIDELOOM_E2E_WORK"]
        self.owns_desktop = desktop is None
        self.desktop = desktop or WestonDesktop(work, scale=scale).start()
        self.ipc = self.desktop.runtime / "tideloom-mpv"
        self.program = Program(player.binary, player.home, player.log_dir, {
            "TIDELOOM_PLAYER_URL": page_url(page, case), "TIDELOOM_MPV_IPC": str(self.ipc),
            **self.desktop.program_env(), **(env or {})})
        player.programs.append(self.program)
        self.program.start(name=f"wayland-{len(player.programs)}")
        loaded = site.wait_report(case, "loaded", timeout=30)
        self.scale = site.value(case, "return window.devicePixelRatio")
        self.shots = self.home.root / "shots"
        self.shots.mkdir(exist_ok=True)
        # The client area: where the page's backdrop is, in the output's device pixels.
        self.client = x11.wait_until(lambda: self.desktop.bounding_box(self.shot("page"), PAGE_COLOUR), 10,
                                     interval=0.3, what="the page on the output")
        blank = loaded["data"]["rects"]["blank"]
        self.click_page(blank["x"] + 10, blank["y"] + 10)
        site.wait_report(case, "click")
        self.pointer_away()

    def shot(self, name):
        path = self.shots / f"{name}.png"
        self.desktop.screenshot(path)
        return path

    def click_page(self, x, y, button=1):
        """A click at a point of the page, in CSS pixels."""
        cx, cy = self.client[:2]
        self.desktop.click(cx + int(x * self.scale), cy + int(y * self.scale), button)

    def pointer_away(self):
        """Off the window: over the video the pointer would bring up the player's controls."""
        self.desktop.move_pointer(self.desktop.width - 2, self.desktop.height - 2)

    def play(self, req):
        return self.site.value(self.case, f"return e2eNative.play({json.dumps(req)})")

    def events(self, name):
        return [r for r in self.site.reports(self.case, "native-event") if r["data"]["name"] == name]

    def wait_event(self, name, timeout, count=1):
        return self.site.wait_report(self.case, "native-event", timeout=timeout, count=count,
                                     where=lambda r: r["data"]["name"] == name)

    def timing(self):
        return self.home.timing_lines()

    def wait_timing(self, pattern, timeout, count=1):
        return x11.wait_until(lambda: len([t for t in self.timing() if re.fullmatch(pattern, t)]) >= count,
                              timeout, interval=0.1, what=f"timing line {pattern!r} x{count}")

    def area(self, path, x, y, width, height, inset=6):
        """Shares of colours of a rectangle of the client area (device pixels)."""
        cx, cy = self.client[:2]
        return shares(self.desktop.pixels(path, cx + x + inset, cy + y + inset, width - 2 * inset, height - 2 * inset))

    def wait_area(self, name, x, y, width, height, good, timeout=8):
        last = {}

        def passes():
            last.clear()
            last.update(self.area(self.shot(name), x, y, width, height))
            return good(last)
        try:
            x11.wait_until(passes, timeout, interval=0.5, what=f"the colours of {name}")
        except TimeoutError as e:
            raise AssertionError(f"{e}; they are {last}") from None
        return last

    def outside_unchanged(self, before, after):
        """Every pixel of the output outside the window is as it was (no window of mpv's own)."""
        x, y, w, h = self.client
        pad = 60 * self.scale  # the window's own decorations and shadow
        masked = []
        for path in (before, after):
            out = self.shots / (path.stem + "-outside.png")
            subprocess.run(["convert", str(path), "-fill", "black", "-draw",
                            f"rectangle {max(0, x - pad)},{max(0, y - pad)} {x + w + pad},{y + h + pad}",
                            "-draw", "rectangle 0,0 %d,%d" % (self.desktop.width, 40 * self.scale),
                            # where pointer_away parks the pointer: Weston draws its sprite once the
                            # motion has reached it, which may come between the two shots
                            "-draw", "rectangle %d,%d %d,%d" % (self.desktop.width - 2 - 32 * self.scale,
                                                                self.desktop.height - 2 - 32 * self.scale,
                                                                self.desktop.width, self.desktop.height),
                            str(out)],
                           check=True, timeout=30)
            masked.append(out)
        diff = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", str(masked[0]), str(masked[1]), "null:"],
                              capture_output=True, text=True, timeout=30)
        return int(float(diff.stderr.split()[0])) if diff.stderr.split() else -1

    def end(self):
        if self.owns_desktop:
            self.desktop.stop()


@pytest.fixture
def wayland(media_site, player, request):
    sessions = []

    def start(page="native.html", scale=1, env=None, desktop=None):
        case = re.sub(r"\W+", "_", request.node.name)[:36] + str(len(sessions))
        session = WaylandSession(media_site, player, case, page, scale, env, desktop)
        sessions.append(session)
        return session
    yield start
    # The latest first: a desktop goes with the session that started it, after the others on it.
    for session in reversed(sessions):
        if session.program.running:
            session.program.kill()
        session.end()


def test_a_film_plays_inside_the_window_and_nowhere_else(wayland):
    session = wayland()
    assert session.scale == 1
    before = session.shot("before")
    assert session.play(request("/media/clip.mp4", "clip")) is True
    wait_first_picture(session)
    x, y, w, h = session.client
    session.wait_area("playing", w // 4, h // 4, w // 2, h // 2, is_picture)
    assert session.outside_unchanged(before, session.shot("playing-whole")) == 0
    closed = session.wait_event(CLOSED, timeout=30)["data"]["detail"]
    assert closed == {"key": f"clip-{MARK}", "position": 4, "duration": 4, "ended": True, "error": "", "mini": False}
    session.wait_area("after", w // 4, h // 4, w // 2, h // 2, lambda s: s["page"] > 0.9)
    render = [t for t in session.timing() if t.startswith("native_render ")]
    assert len(render) == 1 and render[0].startswith("native_render gpu_api=opengl context=render-api "), render


def go_small(session):
    assert session.play(request(LIVE, "small", kind="live", mini=True)) is True
    wait_first_picture(session)
    x, y, w, h = session.client
    session.wait_area("full", w // 4, h // 4, w // 2, h // 2, is_picture)
    session.desktop.key("Escape")
    session.wait_event(CLOSED, timeout=10)
    session.wait_area("hidden", w // 4, h // 4, w // 2, h // 2, lambda s: s["frame"] + s["page"] > 0.9)


@pytest.mark.parametrize("scale", [1, 2])
def test_the_small_picture_lands_on_the_frame(wayland, scale):
    session = wayland("small.html", scale=scale)
    assert session.scale == scale  # the page renders at the output's scale, not upscaled by Weston
    go_small(session)
    placed = session.site.value(session.case, "return e2eSmall.place()")
    assert placed == {**FRAME, "visible": True, "scale": scale}
    frame = [v * scale for v in FRAME.values()]
    session.wait_area("small", *frame, is_picture)
    # Beside it, on the left (Weston may place the window partly off its output on the right).
    beside = session.area(session.shot("beside"), 20 * scale, frame[1], frame[0] - 40 * scale, frame[3])
    assert beside["page"] > 0.95, beside
    assert mpv_ipc.get(session.ipc, "pause") is False


def test_the_pointer_over_the_small_picture_reaches_the_player(wayland):
    session = wayland("small.html")
    go_small(session)
    session.site.value(session.case, "return e2eSmall.place()")
    session.wait_area("small", *FRAME.values(), is_picture)
    middle = (FRAME["x"] + FRAME["width"] // 2, FRAME["y"] + FRAME["height"] // 2)
    for n, (button, dy) in enumerate([(4, -120), (5, 120)], start=1):
        session.click_page(*middle, button=button)
        assert session.wait_event(WHEEL, timeout=5, count=n)["data"]["detail"] == {"dy": dy}
    assert not session.events(OPENED)
    session.click_page(*middle)
    session.wait_event(OPENED, timeout=5)
    x, y, w, h = session.client
    session.wait_area("expanded", w // 4, h // 4, w // 2, h // 2, is_picture)
    assert not [r for r in session.site.reports(session.case, "click") if r["data"] == "frame"], \
        "the click reached the page"
    # A double click over the full picture fills the screen, as on X11: mpv finds it in the presses.
    session.desktop.move_pointer(x + w // 2, y + h // 2)
    session.desktop.xdotool("click", "--repeat", "2", "--delay", "80", "1")
    x11.wait_until(lambda: session.site.value(session.case, "return window.innerWidth") == session.desktop.width,
                   10, what="the window filling the screen")


def play_film(session):
    """The 30 s film full window, with the pointer off the window."""
    assert session.play(request(FILM, "film", kind="movies")) is True
    wait_first_picture(session)
    x, y, w, h = session.client
    session.wait_area("playing", w // 4, h // 4, w // 2, h // 2, is_picture)


def crop(session, path, x, y, width, height):
    """The raw RGB pixels of a rectangle of the client area (device pixels), unscaled."""
    cx, cy = session.client[:2]
    return subprocess.run(["convert", str(path), "-crop", f"{width}x{height}+{cx + x}+{cy + y}", "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True, check=True, timeout=30).stdout


def differing(a, b, tolerance=24):
    """How many pixels of two crops of the same size differ."""
    return sum(1 for i in range(0, len(a) - 2, 3) if max(abs(a[i + c] - b[i + c]) for c in range(3)) > tolerance)


def nudge(session, dx, dy):
    """Moves the pointer by a few pixels: motion over the picture, without leaving it."""
    session.desktop.xdotool("mousemove_relative", "--sync", "--", str(dx), str(dy))


def controller_layout(osd):
    """Where mpv's controller (its bottom bar, scaled with the video) puts its play/pause button and
    its time, in the surface's pixels: on a canvas at least 720 units high and 854 wide, the bar is the
    bottom 56 units; the button, 27 units wide, comes first in the bar's lower row (39 units above the
    bar's foot), and the time ends 225 units from the left."""
    units_high = max(720, 854 / osd["aspect"])
    unit = osd["h"] / units_high
    row = (units_high - 54 + 39) * unit
    return {"button": (int((-2 + 9 + 27 / 2) * unit), int(row)),
            "time": (int(120 * unit), int(row - 12 * unit), int(105 * unit), int(24 * unit))}


def test_the_controllers_buttons_answer_the_pointer(wayland):
    session = wayland()
    assert session.scale == 1
    play_film(session)
    layout = controller_layout(mpv_ipc.get(session.ipc, "osd-dimensions"))
    bx, by = layout["button"]
    tx, ty, tw, th = layout["time"]
    x, y = session.client[:2]

    def controller_shown(name):
        # Its time, white on the black band below the film (the pointer is elsewhere).
        pixels = crop(session, session.shot(name), tx, ty, tw, th)
        return sum(1 for i in range(0, len(pixels) - 2, 3) if min(pixels[i:i + 3]) >= 200) >= 20

    assert not controller_shown("before"), "the controller showed before the pointer came"
    assert mpv_ipc.get(session.ipc, "pause") is False
    session.desktop.move_pointer(x + bx, y + by)
    steps = itertools.cycle([(1, 1), (-1, -1)])

    def shown_as_it_moves(name):
        nudge(session, *next(steps))
        return controller_shown(name)
    for n, paused in enumerate([True, False]):
        # Motion over the bar shows the controller, which takes clicks only while shown. The pointer keeps
        # moving, as a hand's does: GTK may drop a motion that comes with the pointer's entering.
        x11.wait_until(lambda: shown_as_it_moves(f"shown-{n}"), 5, interval=0.2, what="the controller shown")
        session.desktop.xdotool("click", "1")
        x11.wait_until(lambda: mpv_ipc.get(session.ipc, "pause") is paused, 5, what=f"pause {paused} from the button")
    assert not session.events(CLOSED)


def test_the_pointer_hides_over_the_picture_after_a_pause_and_shows_again_on_motion(wayland):
    session = wayland()
    assert session.scale == 1
    play_film(session)
    # A still picture, so that only the pointer changes what the output shows.
    mpv_ipc.command(session.ipc, "set_property", "pause", True)
    x, y, w, h = session.client
    spot = (w // 2 - 12, h // 3 - 12, 48, 48)  # around the pointer, its sprite included
    without = x11.wait_until(lambda: (a := crop(session, session.shot("still-a"), *spot))
                             == crop(session, session.shot("still-b"), *spot) and a, 10, interval=0.3,
                             what="a still picture")
    session.desktop.move_pointer(x + w // 2, y + h // 3)

    def shown(name):
        return differing(crop(session, session.shot(name), *spot), without) >= 30
    # Arrived, and shown; the motion below then comes apart from the arrival (GTK may drop a motion
    # that comes with the pointer's entering).
    x11.wait_until(lambda: shown("arrived"), 3, interval=0.1, what="the pointer over the picture")
    for n, step in enumerate([(2, 2), (-2, -2)]):
        nudge(session, *step)
        moved = time.monotonic()
        x11.wait_until(lambda: shown(f"shown-{n}"), 3, interval=0.1, what="the pointer shown as it moves")
        x11.wait_until(lambda: differing(crop(session, session.shot(f"hidden-{n}"), *spot), without) == 0, 6,
                       interval=0.2, what="the pointer hidden")
        # Not at once: after the pause of a second and a half that mpv keeps in a window of its own.
        waited = time.monotonic() - moved
        assert waited >= 1.2, f"hidden {waited:.2f} s after the motion"


def test_the_pointer_hides_over_a_picture_that_came_under_it_without_motion(wayland):
    """A pointer resting where the film appears: the film's arrival alone starts the pointer's hiding."""
    session = wayland()
    assert session.scale == 1
    x, y, w, h = session.client
    session.desktop.move_pointer(x + w // 2, y + h // 3)
    play_film(session)
    shown_at = time.monotonic()
    mpv_ipc.command(session.ipc, "set_property", "pause", True)
    spot = (w // 2 - 12, h // 3 - 12, 48, 48)
    # A still picture, well after the pause in which a pointer that came with the film hides.
    rest = x11.wait_until(lambda: time.monotonic() - shown_at > 2.5
                          and (a := crop(session, session.shot("rest-a"), *spot))
                          == crop(session, session.shot("rest-b"), *spot) and a, 10, interval=0.2,
                          what="a still picture")
    # The pointer is taken away: a spot that looks the same had no pointer in it any more.
    session.desktop.move_pointer(x + 8, y + h - 8)
    away = x11.wait_until(lambda: (a := crop(session, session.shot("away-a"), *spot))
                          == crop(session, session.shot("away-b"), *spot) and a, 5, interval=0.2,
                          what="the spot with the pointer away")
    assert differing(rest, away) == 0, "the pointer still showed where the film came under it"
    # And the spot is where the pointer shows: back there, it is seen.
    session.desktop.move_pointer(x + w // 2, y + h // 3)
    x11.wait_until(lambda: differing(crop(session, session.shot("back"), *spot), away) >= 30, 3, interval=0.1,
                   what="the pointer seen back on the spot")


def test_no_stream_address_or_key_reached_a_log():
    """Runs last in this file: every program and timing log written so far."""
    check_no_leaks()

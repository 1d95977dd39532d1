"""The small picture with the real libmpv: a live channel that goes on playing in the page's video
frame after Back, placed where the page says (read back with xwininfo, at scale 1 and 2), hidden,
left in place when the window is resized, expanded by a click, scrolled by the wheel, and ended
without a word by a reload of the page."""

import json
import os
import pathlib
import re
import subprocess
import tempfile

import pytest

from harness import mpv_ipc, x11
from harness.site import page_url
from test_playback import CLOSED, MARK, PAGE_COLOUR, Session, mpv_instances, request, wait_first_picture
from test_playback import test_no_stream_address_title_or_key_reached_any_log as check_no_leaks

OPENED = "tideloom-native-opened"
WHEEL = "tideloom-native-wheel"
LIVE = "/media/live/one/index.m3u8"
# The video frame of site/e2e/small.html, in CSS pixels, and its colour.
FRAME = {"x": 200, "y": 120, "width": 480, "height": 270}
FRAME_COLOUR = (0xC8, 0x28, 0xA0)


class SmallSession(Session):
    """The program on the small-picture test page, with the keyboard in the page."""

    def __init__(self, site, player, case, env=None):
        self.site, self.case, self.home = site, case, player.home
        runtime = pathlib.Path(tempfile.mkdtemp(prefix="rt-", dir=os.environ["TIDELOOM_E2E_WORK"]))
        self.ipc = runtime / "tideloom-mpv"
        self.program = player.start(url=page_url("small.html", case), env={
            "XDG_RUNTIME_DIR": str(runtime), "TIDELOOM_MPV_IPC": str(self.ipc),
            **(env or {})})
        loaded = site.wait_report(case, "loaded")
        self.scale = site.value(case, "return window.devicePixelRatio")
        x11.activate(self.program.window)
        x11.click_in(self.program.window, {k: v * self.scale for k, v in loaded["data"]["rects"]["blank"].items()})
        site.wait_report(case, "click")
        self.pointer_away()

    @staticmethod
    def pointer_away():
        x11.pointer_to(0, 0)

    def go_small(self, key="small"):
        """Plays a live channel that may go small, then Back (a real Escape) makes it small."""
        assert self.play(request(LIVE, key, kind="live", mini=True)) is True
        wait_first_picture(self)
        covering = self.surface()
        assert covering.mapped and (covering.client_x, covering.client_y) == (0, 0)
        x11.key("Escape")
        closed = self.wait_event(CLOSED, timeout=10)["data"]["detail"]
        self.wait_hidden()
        return closed

    def send(self, rect):
        """window.TideLoomNative.miniRect with `rect` as it is."""
        self.site.value(self.case, f"window.TideLoomNative.miniRect(JSON.stringify({json.dumps(rect)}))")

    def place_frame(self):
        """The page sends its frame, visible, with its devicePixelRatio; returns what it sent."""
        return self.site.value(self.case, "return e2eSmall.place()")

    def surface(self):
        return x11.video_surface(self.program.window)

    def wait_placed(self, x, y, width, height, timeout=5):
        def there():
            s = self.surface()
            return s if s is not None and s.mapped and (s.client_x, s.client_y, s.width, s.height) == (
                x, y, width, height) else None
        try:
            return x11.wait_until(there, timeout, what=f"the picture at {x},{y} {width}x{height}")
        except TimeoutError as e:
            raise AssertionError(f"{e}; it is {self.surface()!r}") from None

    def wait_hidden(self, timeout=5):
        try:
            x11.wait_until(lambda: not self.surface().mapped, timeout, what="the picture hidden")
        except TimeoutError as e:
            raise AssertionError(f"{e}; it is {self.surface()!r}") from None

    def playing(self):
        """mpv's stream clock moves on."""
        first = mpv_ipc.get(self.ipc, "time-pos")
        return x11.wait_until(lambda: (mpv_ipc.try_get(self.ipc, "time-pos") or 0) > first + 0.3, 5,
                              what="the stream playing on")

    def pointer_over(self, surface):
        main = x11.geometry(self.program.window)
        x11.pointer_to(main.x + surface.client_x + surface.width // 2, main.y + surface.client_y + surface.height // 2)

    def colours(self, name, x, y, width, height):
        """Shares (0..1) of a rectangle of the client area (device pixels) in the page's backdrop colour
        ("page"), the frame's colour ("frame") and near black ("dark"). The screenshot stays in the
        home's shots folder, which only a failed test keeps."""
        shots = self.home.root / "shots"
        shots.mkdir(exist_ok=True)
        path = shots / f"{name}.png"
        x11.screenshot(path)
        main = x11.geometry(self.program.window)
        inset = 6  # clear of the edges
        crop = f"{width - 2 * inset}x{height - 2 * inset}+{main.x + x + inset}+{main.y + y + inset}"
        raw = subprocess.run(["convert", str(path), "-crop", crop, "+repage", "-sample", "48x27", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True, timeout=30).stdout
        pixels = [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]

        def share(match):
            return sum(1 for p in pixels if match(p)) / max(1, len(pixels))

        def near(colour):
            return lambda p: all(abs(p[c] - colour[c]) <= 24 for c in range(3))

        return {"page": share(near(PAGE_COLOUR)), "frame": share(near(FRAME_COLOUR)),
                "dark": share(lambda p: max(p) <= 24)}

    def wait_colours(self, name, x, y, width, height, good, timeout=5):
        """Waits until the rectangle's shares of colours() pass `good`; returns them."""
        last = {}

        def passes():
            last.clear()
            last.update(self.colours(name, x, y, width, height))
            return good(last)
        try:
            x11.wait_until(passes, timeout, interval=0.5, what=f"the colours of {name}")
        except TimeoutError as e:
            raise AssertionError(f"{e}; they are {last}") from None
        return last


@pytest.fixture
def small(media_site, player, request):
    return SmallSession(media_site, player, re.sub(r"\W+", "_", request.node.name)[:40])


@pytest.mark.wayland
def test_back_makes_a_live_channel_small_over_the_frame_and_resizing_leaves_it_there(small):
    closed = small.go_small()
    assert closed == {"key": f"small-{MARK}", "position": 0, "duration": 0, "ended": False, "error": "",
                      "mini": True}
    small.playing()  # hidden, not stopped

    assert small.place_frame() == {**FRAME, "visible": True, "scale": 1}
    placed = small.wait_placed(200, 120, 480, 270)
    # The picture drawn at the new size covers the frame.
    small.wait_colours("small-over-frame", 200, 120, 480, 270,
                       lambda c: c["frame"] < 0.05 and c["page"] < 0.3 and c["dark"] < 0.3)
    beside = small.colours("page-beside-frame", 700, 120, 300, 270)
    assert beside["page"] > 0.95, beside

    # The page keeps the keyboard while the channel is small.
    x11.key("p")
    small.site.wait_report(small.case, "page-key", where=lambda r: r["data"] == "p", timeout=5)
    assert mpv_ipc.get(small.ipc, "pause") is False

    x11.resize(small.program.window, 1000, 640)
    x11.wait_until(lambda: x11.geometry(small.program.window).width == 1000, 10, what="the window resized")
    # The window's layout places the web view and the picture in one pass: once the page has its new
    # width, a picture moved by the resize would have moved.
    x11.wait_until(lambda: small.site.value(small.case, "return window.innerWidth") == 1000, 10,
                   what="the page at the new width")
    after = small.surface()
    assert (after.client_x, after.client_y, after.width, after.height, after.mapped) == (
        placed.client_x, placed.client_y, placed.width, placed.height, True)
    assert small.seen() == [CLOSED]


# Rectangles the page may send, in window pixels (the page sends them divided by its devicePixelRatio,
# as CSS pixels), and where the picture then is before it is cut to the window, or None for hidden.
# Each comes after the frame, so a hide is always seen to happen.
RECTS = [
    ({**FRAME, "visible": False}, None),
    ({**FRAME}, None),                                                      # visible missing
    ({}, None),
    ({"x": 10, "y": 20, "width": 40, "height": 24, "visible": True}, (10, 20, 40, 24)),
    ({"x": 10, "y": 20, "width": 39, "height": 24, "visible": True}, None),
    ({"x": 10, "y": 20, "width": 40, "height": 23, "visible": True}, None),
    ({"x": -100, "y": -50, "width": 400, "height": 300, "visible": True}, (-100, -50, 400, 300)),
    ({"x": 900, "y": 600, "width": 640, "height": 360, "visible": True}, (900, 600, 640, 360)),
    ({"x": 0, "y": 0, "width": 20000, "height": 20000, "visible": True}, (0, 0, 20000, 20000)),
    ([30, 40, 320, 180, True], (30, 40, 320, 180)),                        # the array form
]


def within_window(where, width, height):
    """The picture is cut to the window: what lies outside it is not drawn at all."""
    if where is None:
        return None
    x, y, w, h = where
    left, top, right, bottom = max(x, 0), max(y, 0), min(x + w, width), min(y + h, height)
    return (left, top, right - left, bottom - top) if right > left and bottom > top else None


@pytest.mark.wayland
@pytest.mark.parametrize("gdk_scale", [1, 2])
def test_rectangles_from_the_page_place_or_hide_the_picture(media_site, player, gdk_scale):
    env = {"GDK_SCALE": str(gdk_scale)} if gdk_scale != 1 else {}
    small = SmallSession(media_site, player, f"rects{gdk_scale}", env=env)
    assert small.scale == gdk_scale
    small.go_small()
    frame = [v * gdk_scale for v in FRAME.values()]
    main = x11.geometry(small.program.window)
    for rect, where in RECTS:
        where = within_window(where, main.width, main.height)
        small.place_frame()
        small.wait_placed(*frame)
        if isinstance(rect, list):
            sent = [v / gdk_scale for v in rect[:4]] + rect[4:] + [gdk_scale]
        else:
            sent = {k: v / gdk_scale if k in FRAME else v for k, v in rect.items()}
            if sent:
                sent["scale"] = gdk_scale
        small.send(sent)
        try:
            if where is None:
                small.wait_hidden()
            else:
                small.wait_placed(*where)
        except AssertionError as e:
            raise AssertionError(f"after {sent}: {e}") from None
    small.playing()
    assert len(small.events(CLOSED)) == 1 and not small.events(OPENED)


@pytest.mark.wayland
def test_wheel_over_the_small_picture_reaches_the_page_and_a_click_fills_the_window(small):
    small.go_small()
    small.place_frame()
    placed = small.wait_placed(200, 120, 480, 270)
    small.pointer_over(placed)
    for n, (button, dy) in enumerate([(4, -120), (5, 120), (4, -120)], start=1):
        x11.button(button)
        assert small.wait_event(WHEEL, timeout=5, count=n)["data"]["detail"] == {"dy": dy}
    assert not small.events(OPENED)

    x11.button(1)
    small.wait_event(OPENED, timeout=5)
    main = x11.geometry(small.program.window)
    small.wait_placed(0, 0, main.width, main.height)
    assert not [r for r in small.site.reports(small.case, "click")
                if r["data"] == "frame"], "the click reached the page"
    # Covering the window again, it follows the window's size.
    x11.resize(small.program.window, 1000, 640)
    small.wait_placed(0, 0, 1000, 640)
    # Full size again: keys go to the player.
    small.pointer_away()
    x11.key("p")
    x11.wait_until(lambda: mpv_ipc.try_get(small.ipc, "pause") is True, 5, what="pause from the key")
    assert len(small.events(CLOSED)) == 1 and len(small.events(OPENED)) == 1


def test_keys_stay_with_the_page_over_the_small_picture_until_it_asks_to_expand(small):
    small.go_small()
    small.place_frame()
    placed = small.wait_placed(200, 120, 480, 270)
    # The keyboard focus is the main window's (GTK keeps it on a window of its own beside the video),
    # so even with the pointer over the picture Enter is the page's, as every other key.
    small.pointer_over(placed)
    x11.key("Return")
    small.site.wait_report(small.case, "page-key", where=lambda r: r["data"] == "Enter", timeout=5)
    # The wheel over the picture reaches the same player's input after the key would have: an expand
    # that Enter set off would have told the page before the wheel does.
    x11.button(4)
    small.wait_event(WHEEL, timeout=5)
    assert small.seen() == [CLOSED, WHEEL] and small.surface().width == placed.width
    # The page chooses the picture: native_mini_expand through its bridge.
    assert small.site.value(small.case, "return window.TideLoomNative.miniExpand()") is True
    small.wait_event(OPENED, timeout=5)
    main = x11.geometry(small.program.window)
    small.wait_placed(0, 0, main.width, main.height)
    assert len(small.events(CLOSED)) == 1


def test_reload_while_small_stops_the_channel_without_a_closed_event(small):
    small.go_small()
    small.place_frame()
    small.wait_placed(200, 120, 480, 270)
    small.site.value(small.case, "setTimeout(function () { location.reload(); }, 100); return true")
    small.site.wait_report(small.case, "loaded", count=2)
    small.wait_timing("stop_mini", timeout=10)
    small.wait_hidden()
    x11.wait_until(lambda: mpv_instances(small.program.proc.pid) == 0, 10, what="the player's end")
    assert "finish error= ended=false notify=false" in small.timing()
    # The player has ended, so the new page has heard all it ever will from it: nothing.
    assert small.seen_after_lane() == []
    assert len(small.events(CLOSED)) == 1  # the old page's, of going small
    # Nothing is left to place: a rectangle from the new page changes nothing, and by the answer to a
    # later call on the same lane a placing would have been done.
    small.place_frame()
    assert small.seen_after_lane() == []
    assert not small.surface().mapped
    assert "mini_rect ignored: not small" in small.timing()


@pytest.mark.wayland
def test_a_channel_started_small_shows_nothing_until_the_page_places_it(small):
    assert small.play(request(LIVE, "start", kind="live", mini=True, start_mini=True)) is True
    wait_first_picture(small)
    assert "native_play kind=live small=true" in small.timing()
    surface = small.surface()
    assert surface is not None and not surface.mapped
    x11.key("p")
    small.site.wait_report(small.case, "page-key", where=lambda r: r["data"] == "p", timeout=5)
    assert mpv_ipc.get(small.ipc, "pause") is False
    small.place_frame()
    small.wait_placed(200, 120, 480, 270)
    small.playing()
    assert not small.events(CLOSED) and not small.events(OPENED)


def test_a_channel_started_small_and_expanded_at_once_fills_the_window(small):
    req = json.dumps(request(LIVE, "quick", kind="live", mini=True, start_mini=True))
    answers = small.site.value(small.case, "return await Promise.all([e2e.invoke('native_play', { request: "
                               + req + " }), e2e.invoke('native_mini_expand', {})])", timeout=30)
    assert answers == [{"ok": True, "value": None}, {"ok": True, "value": None}]
    wait_first_picture(small)
    main = x11.geometry(small.program.window)
    covering = small.surface()
    assert covering.mapped and (covering.client_x, covering.client_y, covering.width, covering.height) == (
        0, 0, main.width, main.height)
    assert len(small.events(OPENED)) == 1


@pytest.mark.wayland
def test_no_stream_address_or_key_reached_a_log():
    """Runs last in this file: every program and timing log written so far."""
    check_no_leaks()

"""The window's two video surfaces, driven through the shell's own code in a small probe
(probe/video_surface_probe.cpp) that paints each surface a colour of its own in place of a player's
pictures: both exist side by side, the one shown last lies on top, a hidden one shows nothing, and a
swap puts the incoming one where the outgoing one was, full window or on the page's frame, with the
outgoing one gone. On an X11 desktop (Xvfb: native child windows) and natively on a Wayland display
(a Weston of its own at output scale 1 and 2: surfaces drawn through the render API), read back from
screenshots."""

import os
import pathlib
import re
import select
import shutil
import subprocess
import tempfile

import pytest

from harness import desktop, x11
from harness.weston_desktop import WestonDesktop

PAGE = (0x3c, 0x8c, 0x50)
COLOURS = {"first": (0xd0, 0x28, 0x28), "second": (0x28, 0x48, 0xd0), "page": PAGE}
# Places for the small picture in the window (1280x800, as the program's), in logical pixels.
FRAME = (120, 90, 320, 180)
OTHER_FRAME = (120, 330, 320, 180)  # below it: Weston may place the window partly off its output on the right


def _near(pixel, colour, tolerance=24):
    return all(abs(pixel[c] - colour[c]) <= tolerance for c in range(3))


class SurfaceProbe:
    """The probe's window on a desktop, and what a test reads of it in device pixels."""

    def __init__(self, env, screenshot, shots, scale=1):
        self.screenshot, self.shots, self.scale = screenshot, shots, scale
        self.stderr = open(shots / "probe-stderr.txt", "w")
        binary = pathlib.Path(os.environ["TIDELOOM_E2E_BINARY"]).parent / "tideloom_video_surface_probe"
        self.proc = subprocess.Popen([str(binary)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, text=True)
        assert self._answer(30) == "ready"
        # The client area: where the page's colour is, before any surface shows.
        self.client = x11.wait_until(lambda: self._box(self.shot("page"), PAGE), 30, interval=0.3,
                                     what="the probe's page on the screen")

    def _answer(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        assert ready, "the probe did not answer"
        return self.proc.stdout.readline().strip()

    def say(self, *lines):
        for line in lines:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            assert self._answer(10) == "ok", line

    def shot(self, name):
        path = self.shots / f"{name}.png"
        self.screenshot(path)
        return path

    def _box(self, path, colour):
        out = subprocess.run(["convert", str(path), "-fill", "black", "-fuzz", "9%", "+opaque",
                              "#%02x%02x%02x" % colour, "-bordercolor", "black", "-border", "1", "-format", "%@",
                              "info:"], capture_output=True, text=True, check=True, timeout=30).stdout
        found = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out.strip())
        if not found or int(found.group(1)) < 100:
            return None
        w, h, x, y = (int(g) for g in found.groups())
        return (x - 1, y - 1, w, h)

    def shares(self, path, rect, inset=6):
        """Shares of each colour in a rectangle of the client area (device pixels), clear of its edges."""
        x, y, w, h = rect
        cx, cy = self.client[:2]
        crop = f"{w - 2 * inset}x{h - 2 * inset}+{cx + x + inset}+{cy + y + inset}"
        raw = subprocess.run(["convert", str(path), "-crop", crop, "+repage", "-sample", "64x40!", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True, timeout=30).stdout
        pixels = [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]
        return {name: sum(1 for p in pixels if _near(p, colour)) / max(1, len(pixels))
                for name, colour in COLOURS.items()}

    def regions(self):
        s = self.scale
        fx, fy, fw, fh = (v * s for v in FRAME)
        return {"window": (0, 0, self.client[2], self.client[3]), "frame": (fx, fy, fw, fh),
                "beside": (10 * s, fy, fx - 20 * s, fh), "other": tuple(v * s for v in OTHER_FRAME)}

    def wait(self, name, expected, timeout=10):
        """Waits until each region's main colour is as `expected` says ({region: colour}), each at least
        90% of it; returns the shares of every region in that screenshot."""
        regions = self.regions()
        seen = {}

        def there():
            path = self.shot(name)
            seen.clear()
            seen.update({region: self.shares(path, rect) for region, rect in regions.items()})
            return all(seen[region][colour] >= 0.9 for region, colour in expected.items())
        try:
            x11.wait_until(there, timeout, interval=0.3, what=f"{name}: {expected}")
        except TimeoutError as e:
            raise AssertionError(f"{e}; seen {seen}") from None
        return seen

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(5)
        self.stderr.close()


def swaps_as_the_player_asks(probe):
    def place(surface, rect):
        return f"place {surface} {' '.join(str(v * probe.scale) for v in rect)}"

    # The first surface fills the window.
    probe.say("show first visible")
    probe.wait("first-full", {"window": "first"})

    # The second, made hidden, shows nothing, also once the first has gone small above the page.
    probe.say("show second hidden", place("first", FRAME))
    seen = probe.wait("first-small", {"frame": "first", "beside": "page"})
    assert seen["window"]["second"] == 0, seen

    # A swap while small: the second takes the frame, and the first is gone, not only covered: the
    # second moved elsewhere leaves the page on the frame.
    probe.say("swap second first")
    seen = probe.wait("second-small", {"frame": "second", "beside": "page"})
    assert seen["window"]["first"] == 0, seen
    probe.say(place("second", OTHER_FRAME))
    probe.wait("second-moved", {"other": "second", "frame": "page"})
    # And back again, to where the second was.
    probe.say("show first hidden", "swap first second")
    seen = probe.wait("first-small-again", {"other": "first", "frame": "page"})
    assert seen["window"]["second"] == 0, seen

    # A swap while full size: the second takes the whole window, and the first is gone.
    probe.say("show first visible", "show second hidden")
    probe.wait("first-full-again", {"window": "first"})
    probe.say("swap second first")
    seen = probe.wait("second-full", {"window": "second"})
    assert seen["window"]["first"] == 0, seen
    probe.say(place("second", FRAME))
    probe.wait("second-small-after-full", {"frame": "second", "beside": "page"})

    # Both at once, each where it was put: the one placed last on top, the other full size under it.
    probe.say("show second visible", place("first", FRAME))
    probe.wait("first-over-second", {"frame": "first", "beside": "second"})
    probe.say("hide first")
    probe.wait("second-alone", {"frame": "second", "beside": "second"})


@pytest.fixture
def shots(request, artifacts_root):
    work = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"])
    folder = pathlib.Path(tempfile.mkdtemp(prefix="surfaces.", dir=work))
    yield folder
    call = getattr(request.node, "report_call", None)
    if call is not None and call.failed:
        dest = artifacts_root / re.sub(r"\W+", "_", request.node.name)
        shutil.rmtree(dest, ignore_errors=True)
        shutil.copytree(folder, dest)
        (dest / ".tideloom-e2e").touch()


def _probe_env(extra):
    env = {k: v for k, v in os.environ.items() if k not in ("GDK_BACKEND", "WAYLAND_DISPLAY")}
    env.update({"NO_AT_BRIDGE": "1", **extra})
    return env


@pytest.mark.skipif(desktop.mode() != "x11", reason="the X11 desktop's lane")
def test_two_surfaces_on_x11_swap_in_each_others_place(shots):
    probe = SurfaceProbe(_probe_env({}), lambda path: x11.screenshot(path), shots)
    try:
        swaps_as_the_player_asks(probe)
    finally:
        probe.quit()


@pytest.mark.wayland_native
@pytest.mark.skipif(desktop.mode() != "native", reason="the Wayland session's native lane (TIDELOOM_E2E_WAYLAND_MODE=native)")
@pytest.mark.parametrize("scale", [1, 2])
def test_two_surfaces_on_wayland_swap_in_each_others_place(shots, scale):
    weston = WestonDesktop(os.environ["TIDELOOM_E2E_WORK"], scale=scale).start()
    try:
        probe = SurfaceProbe(_probe_env(weston.program_env()), weston.screenshot, shots, scale)
        try:
            swaps_as_the_player_asks(probe)
        finally:
            probe.quit()
    finally:
        weston.stop()
        shutil.copy(weston.log, shots / "weston.log")

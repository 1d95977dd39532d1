#!/usr/bin/python3
"""The video surface's child window drawn by Wine on a virtual X display, checked in a screenshot.

Runs tideloom_video_surface_probe.exe three times (full picture, small picture, hidden) on an Xvfb
display of its own with a white root window, takes a screenshot of the root window each time once the
probe's marker shows in it, and checks that the surface's black lies exactly where the probe says
(within two pixels of each edge) over the main window's blue client area. A window that was never
drawn leaves the root window's white, and fails.

Wine's settings come from the environment; by default the build's own prefix (BUILD_DIR/wine-prefix)
and the toolchain's runtime DLLs, as scripts/test-windows.sh sets them. The screenshots and the logs of
Xvfb and Wine stay in BUILD_DIR/video-surface-screenshots.

    video_surface_screenshot.py BUILD_DIR
"""

import glob
import os
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BLACK = (0, 0, 0)
BLUE = (32, 96, 160)
MAGENTA = (240, 16, 200)  # the probe's marker, painted last: at (8,8)-(16,16) of the client area
MARKER = (12, 12)
SMALL = (200, 150, 160, 90)  # where the probe places the small picture in its 640x480 client area
MARKER_WAIT_S = 30
PROBE_EXITS = {2: "wrong arguments", 3: "it could not create its window (no display for Wine?)",
               4: "it could not create the video surface", 5: "its stop file was already there"}


def read_ppm(path):
    data = Path(path).read_bytes()
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1:]
    return width, height, pixels


def pixel(picture, x, y):
    width, _, pixels = picture
    offset = (y * width + x) * 3
    return tuple(pixels[offset:offset + 3])


def close_enough(got, colour):
    return all(abs(a - b) <= 8 for a, b in zip(got, colour))


def read_line(descriptor, seconds):
    """The first line from a pipe (without its end), and whether the pipe answered within `seconds`."""
    deadline = time.monotonic() + seconds
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([descriptor], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            return "", False
        chunk = os.read(descriptor, 64)
        if not chunk:
            return "", True
        data += chunk
    return data.decode().strip(), True


def start_xvfb(log):
    # A display number of its own: the first free one (:0) may be another session's through the
    # abstract socket namespace, which the lock files in /tmp do not show. A number already taken (by
    # another run of this check, say) makes Xvfb quit without naming a display: the next one is tried.
    # Xvfb writes the number and its line end in two writes and quits when the second finds the pipe
    # closed, so the pipe stays open until the whole line is in.
    for attempt in range(5):
        number = 300 + (os.getpid() + 101 * attempt) % 600
        read_end, write_end = os.pipe()
        with open(log, "a") as errors:
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                     "-wr", "-nolisten", "tcp"], pass_fds=(write_end,), stderr=errors)
        os.close(write_end)
        named, ready = read_line(read_end, 30)
        os.close(read_end)
        if named:
            return xvfb, ":" + named
        xvfb.kill()
        xvfb.wait()
        if not ready:
            raise SystemExit(f"Xvfb did not start within 30 s (see {log})")
    raise SystemExit(f"Xvfb could not take a display (see {log})")


def wine_environment(build):
    environment = dict(os.environ)
    environment.setdefault("WINEPREFIX", str(build / "wine-prefix"))
    runtime = sorted(glob.glob("/usr/lib/gcc/x86_64-w64-mingw32/*-posix")) + ["/usr/x86_64-w64-mingw32/lib"]
    environment.setdefault("WINEPATH", "".join(f"Z:{folder};" for folder in runtime))
    environment.setdefault("WINEDEBUG", "-all")
    environment.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return environment


def run_phase(probe, phase, display, environment, stops, work):
    # A stop file of this run's own: one left in place by an earlier run ended the probe as soon as it
    # had printed, and the screenshot raced its windows going away.
    stop = stops / f"stop-{phase}"
    wine_log = work / f"wine-{phase}.log"
    with open(wine_log, "w") as errors:
        process = subprocess.Popen(["wine", str(probe), phase, "Z:" + str(stop)], stdout=subprocess.PIPE,
                                   stderr=errors, env=dict(environment, DISPLAY=display))
    try:
        ready, _, _ = select.select([process.stdout], [], [], 90)
        line = process.stdout.readline().decode() if ready else ""
        if not line.startswith("ready "):
            if not ready:
                raise AssertionError(f"{phase}: the probe did not draw within 90 s")
            status = process.wait(timeout=30)
            why = PROBE_EXITS.get(status, f"exit status {status}")
            raise AssertionError(f"{phase}: the probe quit before drawing: {why} (see {wine_log})")
        numbers = [int(part) for part in line.split()[1:]]
        shot = work / f"video-surface-{phase}.ppm"
        # Wine hands its drawing to the X server on its own time: screenshots until the marker, which
        # the probe painted after everything else, is on the screen.
        deadline = time.monotonic() + MARKER_WAIT_S
        while True:
            subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", f"ppm:{shot}"], check=True,
                           timeout=60)
            picture = read_ppm(shot)
            if close_enough(pixel(picture, numbers[0] + MARKER[0], numbers[1] + MARKER[1]), MAGENTA):
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"{phase}: the probe's windows did not reach the screen within {MARKER_WAIT_S} s "
                                     f"(see {shot})")
        # The picture counts only if it is of the probe's live windows.
        if process.poll() is not None:
            raise AssertionError(f"{phase}: the probe quit (exit status {process.returncode}) before the screenshot")
        return numbers, picture
    finally:
        stop.touch()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def check(phase, numbers, picture, failures):
    ox, oy, cw, ch, sx, sy, sw, sh, shown = numbers

    def colour_at(x, y):
        return pixel(picture, ox + x, oy + y)

    def expect(x, y, colour, what):
        got = colour_at(x, y)
        if not close_enough(got, colour):
            failures.append(f"{phase}: {what} at ({x},{y}) of the client area is {got}, not {colour}")

    if (cw, ch) != (640, 480):
        failures.append(f"{phase}: client area {cw}x{ch}, not 640x480")
    inside_client = [(3, 3), (cw - 4, 3), (3, ch - 4), (cw - 4, ch - 4), (cw // 2, ch // 2)]
    if phase == "full":
        if (sx, sy, sw, sh, shown) != (0, 0, cw, ch, 1):
            failures.append(f"{phase}: the surface says {(sx, sy, sw, sh, shown)}")
        for x, y in inside_client:
            expect(x, y, BLACK, "the full picture")
    elif phase == "small":
        if (sx, sy, sw, sh, shown) != SMALL + (1,):
            failures.append(f"{phase}: the surface says {(sx, sy, sw, sh, shown)}")
        x, y, w, h = SMALL
        for px, py in [(x + 2, y + 2), (x + w - 3, y + 2), (x + 2, y + h - 3), (x + w - 3, y + h - 3), (x + w // 2, y + h // 2)]:
            expect(px, py, BLACK, "the small picture")
        for px, py in [(x - 3, y + h // 2), (x + w + 2, y + h // 2), (x + w // 2, y - 3), (x + w // 2, y + h + 2)] + inside_client[:4]:
            expect(px, py, BLUE, "the page around the small picture")
    else:
        if shown:
            failures.append(f"{phase}: the surface says it is shown")
        for x, y in inside_client:
            expect(x, y, BLUE, "the page")


def main():
    build = Path(sys.argv[1]).resolve()
    probe = build / "tests" / "windows" / "tideloom_video_surface_probe.exe"
    work = build / "video-surface-screenshots"
    work.mkdir(exist_ok=True)
    for old in work.glob("*"):
        old.unlink()
    environment = wine_environment(build)
    # Only this prefix's server: its processes from an earlier run go, the prefix's server starts on
    # this run's display (wineserver acts on WINEPREFIX, which is always set here).
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, check=False, env=environment)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL, check=False, env=environment)
    xvfb, display = start_xvfb(work / "xvfb.log")
    passed, failures = 0, []
    try:
        with tempfile.TemporaryDirectory(prefix="tideloom-video-surface-") as stops:
            for phase in ("full", "small", "hidden"):
                before = len(failures)
                try:
                    numbers, picture = run_phase(probe, phase, display, environment, Path(stops), work)
                    check(phase, numbers, picture, failures)
                except (AssertionError, subprocess.SubprocessError) as error:
                    failures.append(str(error))
                if len(failures) == before:
                    passed += 1
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, check=False, env=environment)
        xvfb.terminate()
        xvfb.wait(timeout=30)
    for failure in failures:
        print("FAILED", failure, file=sys.stderr)
    print(f"video surface screenshots ({work}): {passed} of 3 phases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

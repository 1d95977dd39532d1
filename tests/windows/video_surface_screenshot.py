#!/usr/bin/python3
"""The video surface's child window drawn by Wine on a virtual X display, checked in a screenshot.

Runs tideloom_video_surface_probe.exe three times (full picture, small picture, hidden) on an Xvfb
display of its own with a white root window, takes a screenshot of the root window each time, and checks that the surface's black lies
exactly where the probe says (within two pixels of each edge) over the main window's blue client area,
on a white root window, so that a window that was never drawn fails too.
Wine's settings (WINEPREFIX, WINEPATH, WINEDEBUG) come from the environment.

    video_surface_screenshot.py BUILD_DIR
"""

import os
import select
import subprocess
import sys
import time
from pathlib import Path

BLACK = (0, 0, 0)
BLUE = (32, 96, 160)
WHITE = (255, 255, 255)  # the display's root window, where no window is
SMALL = (200, 150, 160, 90)  # where the probe places the small picture in its 640x480 client area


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


def start_xvfb():
    read_end, write_end = os.pipe()
    # A display number of its own: the first free one (:0) may be another session's through the
    # abstract socket namespace, which the lock files in /tmp do not show.
    number = 300 + os.getpid() % 600
    xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-wr",
                             "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    ready, _, _ = select.select([read_end], [], [], 30)
    if not ready:
        xvfb.kill()
        raise SystemExit("Xvfb did not start within 30 s")
    display = ":" + os.read(read_end, 64).decode().strip()
    os.close(read_end)
    return xvfb, display


def run_phase(probe, phase, display, work):
    stop = work / f"stop-{phase}"
    environment = dict(os.environ, DISPLAY=display)
    process = subprocess.Popen(["wine", str(probe), phase, "Z:" + str(stop)], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=environment)
    try:
        ready, _, _ = select.select([process.stdout], [], [], 90)
        line = process.stdout.readline().decode() if ready else ""
        if not line.startswith("ready "):
            raise AssertionError(f"{phase}: the probe did not draw within 90 s ({line!r})")
        numbers = [int(part) for part in line.split()[1:]]
        shot = work / f"video-surface-{phase}.ppm"
        # Wine hands the drawing to the X server on its own time: screenshots until the client area's
        # corner is no longer the bare root window, for at most 30 s.
        deadline = time.monotonic() + 30
        while True:
            subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", f"ppm:{shot}"], check=True,
                           timeout=60)
            picture = read_ppm(shot)
            if pixel(picture, numbers[0] + 3, numbers[1] + 3) != WHITE or time.monotonic() > deadline:
                return numbers, picture
    finally:
        stop.touch()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()


def check(phase, numbers, picture, failures):
    ox, oy, cw, ch, sx, sy, sw, sh, shown = numbers

    def colour_at(x, y):
        return pixel(picture, ox + x, oy + y)

    def expect(x, y, colour, what):
        got = colour_at(x, y)
        if any(abs(a - b) > 8 for a, b in zip(got, colour)):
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
    # A Wine server left from a run on another display would keep its desktop there, and the probe's
    # windows with it: this prefix's server starts afresh on this display.
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL, check=False)
    xvfb, display = start_xvfb()
    passed, failures = 0, []
    try:
        for phase in ("full", "small", "hidden"):
            before = len(failures)
            try:
                numbers, picture = run_phase(probe, phase, display, work)
                check(phase, numbers, picture, failures)
            except (AssertionError, subprocess.SubprocessError) as error:
                failures.append(str(error))
            if len(failures) == before:
                passed += 1
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, check=False)
        xvfb.terminate()
        xvfb.wait(timeout=30)
    for failure in failures:
        print("FAILED", failure, file=sys.stderr)
    print(f"video surface screenshots ({work}): {passed} of 3 phases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

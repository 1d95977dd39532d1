"""A Wayland desktop of its own for one test: an Xvfb large enough for the output, Weston on it through
its x11 back end (pixman renderer, XWayland on, an output scale), and what a test reads of it: where
the output lies on the Xvfb screen, screenshots of it, and the pointer and keys, which xdotool gives
the Xvfb and Weston hands on to its clients.

The program gets WAYLAND_DISPLAY (and XWayland's DISPLAY) as a desktop session sets them; nothing in
it knows about this."""

import os
import pathlib
import re
import subprocess
import tempfile
import time

from harness import x11


class WestonDesktop:
    def __init__(self, work, scale=1, width=1600, height=1000):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="weston-", dir=work))
        self.scale, self.width, self.height = scale, width * scale, height * scale
        self.runtime = self.work / "runtime"
        self.runtime.mkdir(mode=0o700)
        self.socket = "wayland-e2e"
        self.procs = []
        self.x_display = None
        self.xwayland_display = None
        self.output = None  # (x, y) of Weston's output on the Xvfb screen

    def _env(self):
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}  # not nested in another compositor
        env["DISPLAY"] = self.x_display
        env["XDG_RUNTIME_DIR"] = str(self.runtime)
        return env

    def start(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                 f"{self.width + 40}x{self.height + 40}x24", "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.procs.append(xvfb)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        assert number, "Xvfb for Weston did not start"
        self.x_display = ":" + number
        self.log = self.work / "weston.log"
        weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
             f"--width={self.width}", f"--height={self.height}", f"--scale={self.scale}",
             f"--socket={self.socket}", "--xwayland", f"--log={self.log}"],
            env=self._env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(weston)

        def ready():
            if weston.poll() is not None:
                raise AssertionError(f"weston ended: {self.log.read_text(errors='replace')[-2000:]}")
            text = self.log.read_text(errors="replace") if self.log.exists() else ""
            found = re.search(r"xserver listening on display (:\d+)", text)
            return found and (self.runtime / self.socket).exists() and self._find_output()
        x11.wait_until(ready, 20, interval=0.2, what="weston ready")
        self.xwayland_display = re.search(r"xserver listening on display (:\d+)",
                                          self.log.read_text(errors="replace")).group(1)
        return self

    def _find_output(self):
        tree = subprocess.run(["xwininfo", "-root", "-children"], env=self._env(), capture_output=True,
                              text=True, timeout=10).stdout
        found = re.search(r'0x[0-9a-f]+ "Weston Compositor[^"]*":.*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', tree)
        if found:
            self.output = (int(found.group(3)), int(found.group(4)))
            return True
        return False

    def program_env(self):
        """What a Wayland session gives the program."""
        return {"WAYLAND_DISPLAY": self.socket, "XDG_RUNTIME_DIR": str(self.runtime),
                "DISPLAY": self.xwayland_display, "XDG_SESSION_TYPE": "wayland"}

    def screenshot(self, path):
        """The output alone, in its device pixels."""
        x, y = self.output
        subprocess.run(["import", "-display", self.x_display, "-window", "root", "-crop",
                        f"{self.width}x{self.height}+{x}+{y}", "+repage", str(path)],
                       check=True, timeout=30, capture_output=True)

    def pixels(self, path, x, y, width, height, sample=(64, 40)):
        raw = subprocess.run(["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-sample",
                              f"{sample[0]}x{sample[1]}!", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True, timeout=30).stdout
        return [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]

    def bounding_box(self, path, colour, tolerance=24):
        """Where `colour` lies on the output (device pixels): (x, y, width, height) or None."""
        # A black border first: the trim box goes wrong where the colour reaches the picture's edges (a
        # maximised window's page does).
        out = subprocess.run(["convert", str(path), "-fill", "black", "-fuzz", f"{tolerance * 100 // 255}%",
                              "+opaque", "#%02x%02x%02x" % colour, "-bordercolor", "black", "-border", "1",
                              "-format", "%@", "info:"],
                             capture_output=True, text=True, check=True, timeout=30).stdout
        found = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out.strip())
        if not found or int(found.group(1)) == 0:
            return None
        w, h, x, y = (int(g) for g in found.groups())
        return (x - 1, y - 1, w, h)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self._env(), check=True, timeout=20)

    def move_pointer(self, x, y):
        """To a point of the output, in device pixels. Weston's x11 back end moves its pointer by the X
        pointer's steps, not to its place, so both are first pushed into the top left corner, where
        each stops at its edge."""
        ox, oy = self.output
        far = self.width + self.height + 4000
        self.xdotool("mousemove", "--sync", str(far), str(far))
        self.xdotool("mousemove", "--sync", "0", "0")
        self.xdotool("mousemove", "--sync", str(ox + x), str(oy + y))

    def click(self, x, y, button=1):
        self.move_pointer(x, y)
        time.sleep(0.05)  # Weston takes the motion before the press
        self.xdotool("click", str(button))

    def key(self, *names):
        self.xdotool("key", *names)

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)

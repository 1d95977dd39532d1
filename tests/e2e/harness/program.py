"""Launching the real tideloom-player: a fresh home per test (XDG folders, timing log, a recording
default handler for the URLs the program hands to the system), the process, its window, and its
end (a window-manager close, or a kill when it does not go)."""

import os
import pathlib
import pwd
import shutil
import signal
import subprocess
import time

from harness import desktop, x11

APP_ID = "tv.tideloom.Player"
# Inspector port for tests that look into pages that cannot report by themselves.
DEVTOOLS_PORT = 9223
OPENER = "tideloom-e2e-opener.desktop"
# Everything the recorder is the default for: what the program should hand over (http, https, mailto)
# and what it must not (tel, ws, a local file), so that a wrong hand-over shows up too.
OPENER_TYPES = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                "x-scheme-handler/tel", "x-scheme-handler/ws", "x-scheme-handler/file",
                "text/plain", "application/octet-stream"]


class Home:
    """The per-user folders of one test; they survive program restarts within the test."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.config = self.root / "config"
        self.data = self.root / "data"
        self.cache = self.root / "cache"
        self.runtime = self.root / "runtime"
        self.timing = self.root / "timing.log"
        self.opened = self.root / "opened.txt"
        self.opener_masks = self.root / "opener-masks.txt"  # the file mode mask each opening ran with
        for folder in (self.config, self.data / "applications", self.cache):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, exist_ok=True)
        self._install_opener()

    @property
    def app_folder(self):
        return self.config / APP_ID

    def _install_opener(self):
        script = self.root / "opener.sh"
        script.write_text(f"#!/bin/sh\numask >> '{self.opener_masks}'\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        script.chmod(0o755)
        (self.data / "applications" / OPENER).write_text(
            "[Desktop Entry]\nType=Application\nName=E2E opener\nNoDisplay=true\n"
            f"Exec={script} %u\nMimeType={';'.join(OPENER_TYPES)};\n")
        (self.config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{t}={OPENER}\n" for t in OPENER_TYPES))

    def opened_urls(self):
        try:
            return self.opened.read_text().splitlines()
        except FileNotFoundError:
            return []

    def timing_lines(self):
        try:
            return self.timing.read_text().splitlines()
        except FileNotFoundError:
            return []

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TIDELOOM_", "PYTEST_"))}
        env.update({
            "HOME": str(self.root),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "LANG": "C.UTF-8",
            "TIDELOOM_NO_UPDATE": "1",
            "TIDELOOM_GPU_SW": "1",
            "TIDELOOM_TIMING": str(self.timing),
            **desktop.program_env(),
        })
        env.pop("LANGUAGE", None)
        env.pop("LC_ALL", None)
        return env


class Program:
    """One run of the binary."""

    def __init__(self, binary, home, log_dir, env=None, user=None):
        self.binary = binary
        self.home = home
        self.user = user  # a user id to run as, for tests with two accounts
        self.env = home.env()
        self.env.update(env or {})
        self.log_dir = pathlib.Path(log_dir)
        self.proc = None
        self.window = None
        self.started_at = None

    def start(self, name="program"):
        self.log_dir.mkdir(parents=True, exist_ok=True)
        self.log_path = self.log_dir / f"{name}.log"
        log = open(self.log_path, "ab")
        self.started_at = time.monotonic()
        account = {} if self.user is None else {"user": self.user, "group": pwd.getpwuid(self.user).pw_gid, "extra_groups": []}
        self.proc = subprocess.Popen([self.binary], env=self.env, cwd=self.home.root,
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, **account)
        log.close()
        return self

    def run_to_end(self, timeout, name="second", env=None):
        """Runs the binary once more with the same environment (and `env` besides) and returns its exit
        status."""
        log_path = self.log_dir / f"{name}.log"
        with open(log_path, "ab") as log:
            done = subprocess.run([self.binary], env={**self.env, **(env or {})}, cwd=self.home.root, stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode

    def wait_window(self, timeout=30.0):
        """Waits for the viewable main window of this process and returns its id. The update prompt, which
        carries the same title, may come first when the check starts soon after start-up."""
        def found():
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended with status {self.proc.returncode} before its window showed")
            for win in x11.windows(self.proc.pid):
                try:
                    if x11.geometry(win).mapped and not x11.is_dialog(win):
                        return win
                except RuntimeError:
                    pass
            return None
        self.window = x11.wait_until(found, timeout, interval=0.2, what="the main window")
        return self.window

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self, timeout=15.0):
        """Closes the main window like a user would and returns the exit status (None if it stayed)."""
        if self.window is not None and self.running:
            try:
                x11.close(self.window)
            except RuntimeError:
                pass
        return self.wait_exit(timeout)

    def kill(self):
        if self.running:
            self.proc.send_signal(signal.SIGTERM)
            if self.wait_exit(5) is None:
                self.proc.kill()
                self.proc.wait(5)


def keep_artifacts(dest, home, programs):
    """Copies what tells why a test failed: the screen, the program's output, the recorder's file."""
    dest = pathlib.Path(dest)
    dest.mkdir(parents=True, exist_ok=True)
    x11.screenshot(dest / "screen.png")
    for program in programs:
        if program.window is not None and program.running:
            x11.screenshot(dest / f"window-{program.window}.png", program.window)
    for src in list(programs[0].log_dir.glob("*.log")) if programs else []:
        shutil.copy(src, dest / src.name)
    if desktop.weston():  # what Weston told and was told lately
        log = pathlib.Path(os.environ["TIDELOOM_E2E_WESTON_LOG"])
        with open(log, "rb") as f:
            f.seek(max(0, log.stat().st_size - 4_000_000))
            (dest / "weston.log").write_bytes(f.read())
    for src in (home.timing, home.opened, home.app_folder / ".window-state.json", home.app_folder / "ui_language"):
        if src.exists():
            shutil.copy(src, dest / ("app-" + src.name.lstrip(".")))

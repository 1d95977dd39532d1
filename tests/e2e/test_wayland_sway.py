"""The program itself on the Wayland display of a compositor that offers what Weston 10 does not: sway,
headless, with the idle-inhibit protocol and xdg-activation. sway shows in its tree whether a view holds
idleness off and which view has the focus. sway refuses to run as root, so sway, a session bus of its
own and the program run as the second account, "nobody", in the tests' namespace (the test site is
theirs too)."""

import json
import os
import pathlib
import re
import shutil
import stat
import subprocess
import tempfile

import pytest

from harness import x11
from harness.program import Home, Program
from harness.site import page_url
from test_idle_protocol import ACCOUNT, Sway
from test_playback import CLOSED, request, wait_first_picture

TITLE = "TideLoom Player"


class SwaySession:
    """The program on sway's display, as the second account, on the test page native.html."""

    def __init__(self, site, player, case):
        self.site, self.case = site, case
        self.work = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"])
        # The second account reaches its folders below the run's, and nothing else there.
        (self.work / "homes").mkdir(exist_ok=True)
        self.modes = {folder: stat.S_IMODE(folder.stat().st_mode) for folder in (self.work, self.work / "homes")}
        for folder in self.modes:
            os.chmod(folder, 0o711)
        self.mounted = None
        self.sway = self.bus = self.launcher = None
        try:
            self._start(player)
        except BaseException:
            self.end()
            raise

    def _start(self, player):
        root = pathlib.Path(tempfile.mkdtemp(prefix="sway-", dir=self.work))
        # A window that asks with a launcher's token gets the focus (sway's default only marks it urgent).
        self.sway = Sway(root, config="focus_on_window_activation focus\n")
        self.bus_address = f"unix:path={self.sway.runtime}/bus"
        self.bus = self.sway.run_as(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=" + self.bus_address], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        x11.wait_until(lambda: (self.sway.runtime / "bus").is_socket(), 10, what="the second account's bus")
        self.home = Home(tempfile.mkdtemp(prefix="sway-home.", dir=self.work / "homes"))
        for path in [self.home.root, *self.home.root.rglob("*")]:
            os.lchown(path, ACCOUNT.pw_uid, ACCOUNT.pw_gid)
        # The same build from a place the second account reaches (the checkout may lie where only root
        # enters): a bind mount in the tests' own mount namespace, the layout beside the program kept.
        build = pathlib.Path(os.path.realpath(player.binary))
        self.mounted = pathlib.Path(tempfile.mkdtemp(prefix="build.", dir=self.work))
        os.chmod(self.mounted, 0o755)
        subprocess.run(["mount", "--bind", str(build.parent), str(self.mounted)], check=True)
        self.binary = str(self.mounted / build.name)
        env = {"WAYLAND_DISPLAY": str(self.sway.runtime / self.sway.env["WAYLAND_DISPLAY"]),
               "XDG_SESSION_TYPE": "wayland", "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
               "TIDELOOM_PLAYER_URL": page_url("native.html", self.case)}
        self.program = Program(self.binary, self.home, player.log_dir, env, user=ACCOUNT.pw_uid)
        for name in ("DISPLAY", "GDK_BACKEND", "TIDELOOM_XWAYLAND"):  # only sway's display
            self.program.env.pop(name, None)
        player.programs.append(self.program)
        self.program.start(name="sway-program")
        self.site.wait_report(self.case, "loaded", timeout=30)
        x11.wait_until(lambda: self.sway.view(TITLE), 15, what="the program's window in sway")

    def play(self, req):
        return self.site.value(self.case, f"return e2eNative.play({json.dumps(req)})")

    def timing(self):
        return self.home.timing_lines()

    def wait_timing(self, pattern, timeout, count=1):
        return x11.wait_until(lambda: len([t for t in self.timing() if re.fullmatch(pattern, t)]) >= count,
                              timeout, interval=0.1, what=f"timing line {pattern!r} x{count}")

    def wait_event(self, name, timeout):
        return self.site.wait_report(self.case, "native-event", timeout=timeout,
                                     where=lambda r: r["data"]["name"] == name)

    def launcher_token(self):
        """A token of xdg-activation, asked for as a launcher asks (harness/activation_token.py),
        which stays connected until the session ends."""
        # A copy where the second account can read it (the checkout may lie where only root enters).
        script = self.sway.root / "activation_token.py"
        shutil.copy(pathlib.Path(__file__).parent / "harness" / "activation_token.py", script)
        os.chmod(script, 0o644)
        self.launcher = self.sway.run_as(["/usr/bin/python3", str(script)], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        token = self.launcher.stdout.readline().strip()
        assert token, "sway gave no token"
        return token

    def launch_again(self, token):
        """A second launch with the launcher's token, as the second account; its exit status."""
        done = subprocess.run([self.binary], env={**self.program.env, "XDG_ACTIVATION_TOKEN": token},
                              cwd=self.home.root, user=ACCOUNT.pw_uid, group=ACCOUNT.pw_gid, extra_groups=[],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        return done.returncode

    def end(self):
        if self.launcher is not None:
            self.launcher.stdin.close()
            self.launcher.wait(10)
        if getattr(self, "program", None) is not None and self.program.running:
            self.program.kill()
        if self.bus is not None:
            self.bus.terminate()
            self.bus.wait(10)
        if self.sway is not None:
            self.sway.stop()
        if self.mounted is not None:
            subprocess.run(["umount", "--lazy", str(self.mounted)], check=False)
        for folder, mode in self.modes.items():
            os.chmod(folder, mode)


@pytest.fixture
def on_sway(media_site, player, request):
    session = SwaySession(media_site, player, request.node.name[:40].replace("[", "_").replace("]", ""))
    yield session
    session.end()


def test_a_film_filling_the_window_holds_idleness_off_through_the_protocol_until_it_ends(on_sway):
    assert on_sway.sway.view(TITLE)["inhibit_idle"] is False
    assert on_sway.play(request("/media/clip.mp4", "idle")) is True
    wait_first_picture(on_sway)
    x11.wait_until(lambda: on_sway.sway.view(TITLE)["inhibit_idle"], 10, what="idleness held off")
    assert on_sway.wait_event(CLOSED, timeout=30)["data"]["detail"]["ended"] is True
    x11.wait_until(lambda: not on_sway.sway.view(TITLE)["inhibit_idle"], 10, what="idleness let go")


def test_a_second_launch_brings_the_window_to_the_front_with_the_launchers_token(on_sway):
    # Away from the window: an empty workspace of its own has the focus.
    on_sway.sway.msg("workspace", "2")
    x11.wait_until(lambda: not on_sway.sway.view(TITLE)["focused"], 10, what="the window without the focus")
    assert on_sway.launch_again(on_sway.launcher_token()) == 0
    # The running window asked with the token the second launch got, and sway took it as the
    # launcher's (GTK's own request without it brings nothing to the front).
    x11.wait_until(lambda: on_sway.sway.view(TITLE)["focused"], 10, what="the window in front")
    assert on_sway.program.running
    assert len(on_sway.site.reports(on_sway.case, "loaded")) == 1

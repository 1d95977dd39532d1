"""Idle inhibition through the idle-inhibit protocol, where a compositor offers it (Weston 10 does not):
sway, headless, with the shell's own idle inhibition on a window of a small probe
(probe/idle_inhibit_probe.cpp, the code the program holds its window with). sway shows in its tree
whether an application holds a view's idleness off. It refuses to run as root, so sway and the probe
run as the second account, "nobody"."""

import json
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile

import pytest

from harness import x11

ACCOUNT = pwd.getpwnam("nobody")
TITLE = "TideLoom idle probe"


class Sway:
    def __init__(self, root, config=""):
        self.root = root
        self.runtime = root / "runtime"
        self.runtime.mkdir(mode=0o700)
        (root / "sway.cfg").write_text("xwayland disable\n" + config)
        for path in (root, self.runtime, root / "sway.cfg"):
            os.chown(path, ACCOUNT.pw_uid, ACCOUNT.pw_gid)
        self.env = {"PATH": os.environ["PATH"], "HOME": str(root), "XDG_RUNTIME_DIR": str(self.runtime),
                    "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
                    "LANG": "C.UTF-8"}
        self.log = open(root / "sway.log", "wb")
        self.proc = self.run_as(["sway", "-c", str(root / "sway.cfg")], stdout=self.log, stderr=subprocess.STDOUT)
        sockets = x11.wait_until(lambda: self.sockets(), 15, what="sway's sockets")
        self.env.update(sockets)

    def run_as(self, args, env=None, **kwargs):
        """Starts `args` as the second account, in sway's session (and with `env` besides)."""
        return subprocess.Popen(args, env={**self.env, **(env or {})}, cwd=self.root, user=ACCOUNT.pw_uid,
                                group=ACCOUNT.pw_gid, extra_groups=[], **kwargs)

    def sockets(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"sway ended with status {self.proc.returncode}")
        wayland = sorted(p.name for p in self.runtime.glob("wayland-[0-9]") if p.is_socket())
        ipc = sorted(str(p) for p in self.runtime.glob("sway-ipc.*.sock"))
        return {"WAYLAND_DISPLAY": wayland[0], "SWAYSOCK": ipc[0]} if wayland and ipc else None

    def msg(self, *args):
        """swaymsg's answer to `args`, as the second account."""
        return subprocess.run(["swaymsg", *args], env=self.env, user=ACCOUNT.pw_uid, group=ACCOUNT.pw_gid,
                              extra_groups=[], capture_output=True, text=True, timeout=20, check=True).stdout

    def view(self, title):
        """The view of that title in sway's tree, or None."""
        tree = self.msg("-t", "get_tree")

        def find(node):
            if node.get("name") == title and node.get("type") in ("con", "floating_con"):
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None
        return find(json.loads(tree))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()


@pytest.fixture
def sway():
    work = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"])
    root = pathlib.Path(tempfile.mkdtemp(prefix="sway-", dir=work))
    mode = work.stat().st_mode & 0o7777
    work.chmod(0o711)  # the second account reaches its folder below
    try:
        compositor = Sway(root)
        yield compositor
        compositor.stop()
    finally:
        work.chmod(mode)


def test_a_compositor_with_the_protocol_sees_the_window_held_off_idle_and_let_go(sway):
    probe_binary = pathlib.Path(os.environ["TIDELOOM_E2E_BINARY"]).parent / "tideloom_idle_inhibit_probe"
    # A copy where the second account can run it (the checkout may lie where only root enters).
    probe_copy = sway.root / probe_binary.name
    shutil.copy(probe_binary, probe_copy)
    probe = sway.run_as([str(probe_copy)], env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"},
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def say(line, answer):
        probe.stdin.write(line + "\n")
        probe.stdin.flush()
        assert probe.stdout.readline().strip() == answer

    try:
        assert probe.stdout.readline().strip() == "ready"
        view = x11.wait_until(lambda: sway.view(TITLE), 15, what="the probe's window in sway")
        assert view["inhibit_idle"] is False
        say("hold", "held")
        # The answer comes after a round trip: sway has handled the request by then.
        assert sway.view(TITLE)["inhibit_idle"] is True
        say("hold", "held")  # again: nothing more
        say("release", "released")
        assert sway.view(TITLE)["inhibit_idle"] is False
        say("hold", "held")
        assert sway.view(TITLE)["inhibit_idle"] is True
        probe.stdin.write("quit\n")
        probe.stdin.flush()
        assert probe.wait(10) == 0
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.wait(5)

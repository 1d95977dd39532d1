"""Fixtures for the end-to-end tests: the local player site, and the real program started in a fresh
home for each test. Failed tests leave a screenshot and the program's output in the artefact folder."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

from harness import desktop, x11
from harness.inspector import Inspector
from harness.media import Media
from harness.other_hosts import start_other_host, start_untrusted_host
from harness.program import APP_ID, DEVTOOLS_PORT, Home, Program, keep_artifacts
from harness.site import Site
from harness.stand_ins import StandInSessionManager

ARTIFACT_MARK = ".tideloom-e2e"


def pytest_configure(config):
    if os.environ.get("TIDELOOM_E2E_INSIDE") != "1" or not os.environ.get("TIDELOOM_E2E_BINARY"):
        raise pytest.UsageError("run these tests through tests/e2e/run.sh BINARY")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "report_" + report.when, report)


@pytest.fixture(scope="session")
def artifacts_root():
    root = pathlib.Path(os.environ["TIDELOOM_E2E_ARTIFACTS"])
    root.mkdir(parents=True, exist_ok=True)
    for old in root.iterdir():  # only folders an earlier run of this suite made
        if (old / ARTIFACT_MARK).exists():
            shutil.rmtree(old, ignore_errors=True)
    return root


@pytest.fixture(scope="session")
def _site():
    site = Site(os.environ["TIDELOOM_E2E_CERT"], os.environ["TIDELOOM_E2E_KEY"])
    site.start()
    yield site
    site.stop()


@pytest.fixture
def site(_site):
    """The player site, running and with nothing reported yet."""
    _site.start()
    _site.clear()
    yield _site
    _site.start()


@pytest.fixture(scope="session")
def media():
    """The test media, made once per run."""
    return Media(pathlib.Path(os.environ["TIDELOOM_E2E_WORK"]) / "media").make()


@pytest.fixture
def media_site(site, media):
    """The player site serving the test media under /media/, every live channel's clock restarted."""
    site.serve_media(media)
    return site


@pytest.fixture(scope="module")
def other_host():
    """https://elsewhere.example.test, recording everything it is asked."""
    host = start_other_host(os.environ["TIDELOOM_E2E_WORK"])
    yield host
    host.stop()


@pytest.fixture(scope="module")
def untrusted_host():
    """https://untrusted.example.test, whose certificate no authority signed, recording everything."""
    host = start_untrusted_host(os.environ["TIDELOOM_E2E_WORK"])
    yield host
    host.stop()


class Launcher:
    """Starts the program for one test; every program it started is ended when the test ends."""

    def __init__(self, binary, home, log_dir):
        self.binary = binary
        self.home = home
        self.log_dir = log_dir
        self.programs = []
        self._inspector = None

    def start(self, url=None, devtools=False, env=None):
        """Starts the binary (TIDELOOM_PLAYER_URL = `url` when given) and waits for its window."""
        extra = dict(env or {})
        if url is not None:
            extra["TIDELOOM_PLAYER_URL"] = url
        if devtools:
            extra["TIDELOOM_DEVTOOLS_PORT"] = str(DEVTOOLS_PORT)
        program = Program(self.binary, self.home, self.log_dir, extra)
        self.programs.append(program)
        program.start(name=f"program-{len(self.programs)}")
        program.wait_window()
        return program

    def inspector(self):
        """The inspector of the program started with devtools=True (one connection per test)."""
        if self._inspector is None:
            self._inspector = Inspector(DEVTOOLS_PORT)
            x11.wait_until(self._inspector.ready, 15, what="the inspector server")
        return self._inspector

    def end(self):
        if self._inspector is not None:
            self._inspector.close()
        for program in self.programs:
            if program.running:
                program.close(timeout=10)
                program.kill()


@pytest.fixture
def player(request, artifacts_root):
    work = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"])
    (work / "homes").mkdir(exist_ok=True)
    home = Home(tempfile.mkdtemp(prefix=re.sub(r"\W+", "_", request.node.name)[:60] + ".", dir=work / "homes"))
    launcher = Launcher(os.environ["TIDELOOM_E2E_BINARY"], home, home.root / "logs")
    assert not x11.windows(), "a main window of an earlier test is still open"
    toplevels_before = desktop.log_mark()
    yield launcher
    # In a Wayland session the film stays in the program's window: on the X11 path no client, and so
    # not mpv inside the program either, asks for a toplevel of its own; natively only the program's
    # own windows are toplevels.
    program_names = (APP_ID, pathlib.Path(os.environ["TIDELOOM_E2E_BINARY"]).name)  # GTK sends either
    stray = [t for t in desktop.toplevels(toplevels_before)
             if desktop.mode() == "xwayland" or t.app_id not in program_names]
    failed = bool(stray) or any(getattr(request.node, "report_" + when, None) is not None
                 and getattr(request.node, "report_" + when).failed for when in ("setup", "call"))
    if failed:
        dest = artifacts_root / re.sub(r"\W+", "_", request.node.name)
        shutil.rmtree(dest, ignore_errors=True)
        keep_artifacts(dest, home, launcher.programs)
        for shot in home.root.glob("shots/*.png"):  # screenshots a test took along the way
            shutil.copy(shot, dest / shot.name)
        (dest / ARTIFACT_MARK).touch()
    launcher.end()
    x11.wait_until(lambda: not x11.windows(), 10, what="all main windows closed")
    if stray:
        pytest.fail(f"Wayland toplevels appeared beside the program's own windows: {stray}")


@pytest.fixture
def no_system_libmpv(player):
    """Hides the system's libmpv from the loader for one test (this mount namespace only)."""
    out = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    found = re.search(r"libmpv\.so\.2 \(libc6,x86-64\) => (\S+)", out)
    target = os.path.realpath(found.group(1) if found else "/usr/lib/x86_64-linux-gnu/libmpv.so.2")
    empty = player.home.root / "empty"
    empty.write_bytes(b"")
    subprocess.run(["mount", "--bind", str(empty), target], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", target], check=True)


@pytest.fixture
def session_manager():
    """The desktop's session manager, stood in for; owned before the program starts: GTK looks for it
    once, at start-up."""
    manager = StandInSessionManager()
    yield manager
    manager.stop()


@pytest.fixture
def portal():
    """The desktop portal's idle inhibition, stood in for; owned before the program starts, as a
    desktop's portal is."""
    stand_in = StandInSessionManager("portal.py")
    yield stand_in
    stand_in.stop()

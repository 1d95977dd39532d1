"""Self-update of the real program against a manifest and package server on 127.0.0.1 and a stand-in
PackageKit on a private system bus: the prompt answered with real keys and clicks, the package (a real
one, made by dpkg-deb) downloaded into the user's own update folder, proven, its own fields checked and
handed to PackageKit, the new version started in the program's place, every failure's one line on
standard error, and what each outcome leaves in the update folder."""

import hashlib
import json
import os
import pathlib
import pwd
import signal
import stat
import subprocess
import tempfile

import pytest

from harness import x11
from harness.packagekit import FAILURE_DETAILS, PackageKit, SystemBus
from harness.program import Home, Program
from harness.site import page_url
from harness.update_server import Reply, UpdateServer

USER_AGENT = "TideLoomPlayer/1.0.4 (Linux)"
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
PACKAGE = f"TideLoom-Player-2.0.0-{ARCH}.deb"
PARTIAL = f"TideLoom-Player-2.0.0-{ARCH}.part"
PACKAGE_PATH = f"/downloads/{PACKAGE}"
PLAYER_HOST = "player.tideloom.tv"
# The check waits five seconds after start-up (a fifth of a second here but in the test of that wait);
# everything after that is quick on a local server.
CHECK_TIMEOUT = 30
QUICK_DELAY_MS = "200"


def debian_package(package="tideloom-player", version="2.0.0", architecture=ARCH):
    """The bytes of a small Debian package with these control fields, made by dpkg-deb."""
    with tempfile.TemporaryDirectory(dir=os.environ["TIDELOOM_E2E_WORK"]) as folder:
        root = pathlib.Path(folder) / "root"
        (root / "DEBIAN").mkdir(parents=True)
        (root / "DEBIAN" / "control").write_text(
            f"Package: {package}\nVersion: {version}\nArchitecture: {architecture}\n"
            "Maintainer: Tests <tests@example.com>\nDescription: a package for the update tests\n")
        deb = pathlib.Path(folder) / "package.deb"
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(root), str(deb)], check=True,
                       stdout=subprocess.DEVNULL)
        return deb.read_bytes()


@pytest.fixture
def updates():
    server = UpdateServer()
    yield server
    server.stop()


@pytest.fixture
def system_bus(player):
    """A private system bus; a PackageKit stand-in is started on it by the test when it wants one."""
    # A short path: a socket's address holds at most 107 bytes.
    bus = SystemBus(tempfile.mkdtemp(prefix="bus.", dir=os.environ["TIDELOOM_E2E_WORK"]))
    bus.services = []
    yield bus
    for service in bus.services:
        service.stop()
    bus.stop()


def start_packagekit(bus, player, answer, hold=None):
    service = PackageKit(bus, player.home.root, answer, hold)
    bus.services.append(service)
    return service


@pytest.fixture
def successors(player):
    """Processes of the binary that the program started in its own place; ended with the test."""
    found = []
    yield found
    for pid in found:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    x11.wait_until(lambda: not any(x11.windows(pid) for pid in found), 10, what="the successors' windows closed")


def processes_of(binary):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == binary:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def wait_successor(player, program, successors):
    """The process the program started in its own place, once it is there; ended with the test."""
    binary = os.path.realpath(player.binary)
    successor = x11.wait_until(lambda: [p for p in processes_of(binary) if p != program.proc.pid], 15,
                               what="the new version's process")
    successors.extend(successor)
    return successor


class Update:
    """One launch with the update check on: its update folder, its package, its output."""

    def __init__(self, player, server, bus=None, manifest=True):
        self.player = player
        self.server = server
        self.bus = bus
        self.folder = player.home.cache / "tv.tideloom.Player" / "update"
        # The stand-in installs nothing, but the program reads the package's own fields first.
        self.package = debian_package()
        self.manifest_override = manifest
        self.program = None

    @property
    def digest(self):
        return hashlib.sha256(self.package).hexdigest()

    def entry(self, **fields):
        entry = {"version": "2.0.0", "url": self.server.url(PACKAGE_PATH), "sha256": self.digest,
                 "bytes": len(self.package)}
        entry.update(fields)
        return {key: value for key, value in entry.items() if value is not None}

    def serve_manifest(self, manifest):
        if not isinstance(manifest, Reply):
            body = manifest if isinstance(manifest, (bytes, str)) else json.dumps(manifest)
            manifest = Reply(body, content_type="application/json")
        self.server.serve("/latest.json", manifest)

    def start(self, url=None, no_update=None, manifest_url=None, home=None, user=None, binary=None,
              delay_ms=QUICK_DELAY_MS):
        env = {}
        if delay_ms is not None:
            env["TIDELOOM_UPDATE_DELAY_MS"] = delay_ms
        if url is not None:
            env["TIDELOOM_PLAYER_URL"] = url
        if manifest_url is not None:
            env["TIDELOOM_UPDATE_MANIFEST"] = manifest_url
        elif self.manifest_override:
            env["TIDELOOM_UPDATE_MANIFEST"] = self.server.url("/latest.json")
        if self.bus is not None:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus.address
        program = Program(binary or self.player.binary, home or self.player.home, self.player.log_dir, env, user)
        if no_update is None:
            program.env.pop("TIDELOOM_NO_UPDATE", None)
        else:
            program.env["TIDELOOM_NO_UPDATE"] = no_update
        self.player.programs.append(program)
        program.start(name=f"program-{len(self.player.programs)}")
        program.wait_window(timeout=60)
        self.program = program
        return program

    def lines(self):
        """The program's update lines on standard error."""
        text = self.program.log_path.read_text(errors="replace")
        return [line for line in text.splitlines() if line.startswith("TideLoom: update")]

    def wait_check_ended(self):
        """The check's last timing line: nothing of this launch's update happens after it."""
        x11.wait_until(lambda: "update: check ended" in self.player.home.timing_lines(), CHECK_TIMEOUT,
                       what="the end of the update check")

    def wait_line(self):
        return x11.wait_until(self.lines, CHECK_TIMEOUT, interval=0.2, what="an update line")

    def wait_dialog(self):
        def found():
            if not self.program.running:
                raise AssertionError("the program ended while waiting for the update prompt")
            for win in x11.windows(self.program.proc.pid):
                if win != self.program.window and x11.geometry(win).mapped:
                    return win
            return None
        return x11.wait_until(found, CHECK_TIMEOUT, interval=0.2, what="the update prompt")

    def accept(self, dialog):
        """Enter on the prompt: its default button is "Update"."""
        x11.activate(dialog)
        x11.key("Return")

    def package_requests(self):
        return [r for r in self.server.requests() if r["path"] == PACKAGE_PATH]

    def files(self):
        """Names in the update folder, each with its content."""
        if not self.folder.exists():
            return None
        return {p.name: p.read_bytes() for p in self.folder.iterdir()}


def test_accepted_update_goes_to_packagekit_and_the_new_version_takes_over(player, updates, system_bus, successors):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    update.serve_manifest({"windows": {"version": "3.0.0", "url": "https://x/setup.exe", "sha256": "x"},
                           "linux": update.entry(version=" 2.0.0 ")})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start()

    dialog = update.wait_dialog()
    update.accept(dialog)

    assert program.wait_exit(CHECK_TIMEOUT) == 0
    installs = packagekit.installs()
    assert len(installs) == 1
    assert installs[0]["files"] == [str(update.folder / PACKAGE)]
    assert installs[0]["sha256"] == [update.digest]
    assert installs[0]["flags"] == 0
    assert [c["method"] for c in packagekit.calls()] == ["CreateTransaction", "SetHints", "InstallFiles"]
    # The same command again, as the one instance: it shows a window of its own instead of handing
    # over to the old process (which has ended) and leaving.
    binary = os.path.realpath(player.binary)
    successor = x11.wait_until(lambda: [p for p in processes_of(binary) if p != program.proc.pid], 15,
                               what="the new version's process")
    successors.extend(successor)
    x11.wait_until(lambda: x11.windows(successor[0]), 30, interval=0.2, what="the new version's window")
    assert update.files() == {PACKAGE: update.package}
    assert stat.S_IMODE(update.folder.stat().st_mode) == 0o700
    assert stat.S_IMODE(update.folder.parent.stat().st_mode) == 0o700
    assert update.lines() == []
    requests = updates.requests()
    assert [r["path"] for r in requests][:2] == ["/latest.json", PACKAGE_PATH]
    assert all(r["user_agent"] == USER_AGENT for r in requests)


@pytest.mark.parametrize("answer,line", [
    ("failure", f"TideLoom: update install: {FAILURE_DETAILS}"),
    ("cancel", "TideLoom: update install: cancelled"),
])
def test_failed_or_cancelled_install_writes_its_line_and_keeps_program_and_package(player, updates, system_bus, answer, line):
    hold = player.home.root / "answer-now"
    packagekit = start_packagekit(system_bus, player, answer, hold)
    update = Update(player, updates, system_bus)
    update.serve_manifest({"linux": update.entry()})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())

    # While PackageKit works, the window's title says so; afterwards it is the program's own again.
    x11.wait_until(packagekit.installs, CHECK_TIMEOUT, what="the install request")
    assert x11.title(program.window) == "TideLoom Player — Installing update…"
    hold.touch()
    assert update.wait_line() == [line]
    x11.wait_until(lambda: x11.title(program.window) == "TideLoom Player", 10, what="the title given back")
    assert program.running
    assert update.files() == {PACKAGE: update.package}
    assert len(packagekit.installs()) == 1


def test_without_packagekit_the_install_writes_its_line(player, updates, system_bus):
    update = Update(player, updates, system_bus)
    update.serve_manifest({"linux": update.entry()})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())
    assert update.wait_line() == ["TideLoom: update install: PackageKit is not available: "
                                  "The name org.freedesktop.PackageKit was not provided by any .service files"]
    assert program.running
    assert update.files() == {PACKAGE: update.package}


# The second account: "nobody", which every Debian system has (the bus daemon wants an account it can
# look up), so nothing on the machine is changed; its home is the one the test gives it.
SECOND_USER = pwd.getpwnam("nobody").pw_uid


def test_two_accounts_each_update_in_their_own_folder(player, updates, system_bus):
    work = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"])
    second = Home(tempfile.mkdtemp(prefix="second.", dir=work / "homes"))
    for path in [second.root, *second.root.rglob("*")]:
        os.lchown(path, SECOND_USER, pwd.getpwuid(SECOND_USER).pw_gid)
    # The second account must reach its home below the run's folders; it reads nothing else there.
    modes = {folder: stat.S_IMODE(folder.stat().st_mode) for folder in (work, work / "homes")}
    for folder in modes:
        os.chmod(folder, 0o711)
    # It runs the same build from a place it can reach, as the checkout may lie in a folder only root
    # enters (/root, say): a bind mount in the tests' private mount namespace, the layout beside the
    # program kept.
    build = pathlib.Path(os.path.realpath(player.binary))
    reachable = pathlib.Path(tempfile.mkdtemp(prefix="build.", dir=work))
    os.chmod(reachable, 0o755)
    subprocess.run(["mount", "--bind", str(build.parent), str(reachable)], check=True)
    try:
        packagekit = start_packagekit(system_bus, player, "cancel")
        update = Update(player, updates, system_bus)
        update.serve_manifest({"linux": update.entry()})
        updates.serve(PACKAGE_PATH, Reply(update.package))
        first = update.start()
        second_update = Update(player, updates, system_bus)
        second_update.folder = second.cache / "tv.tideloom.Player" / "update"
        other = second_update.start(home=second, user=SECOND_USER, binary=str(reachable / build.name))

        for each in (update, second_update):
            each.accept(each.wait_dialog())
        for each in (update, second_update):
            assert each.wait_line() == ["TideLoom: update install: cancelled"]
    finally:
        for folder, mode in modes.items():
            os.chmod(folder, mode)
        subprocess.run(["umount", "--lazy", str(reachable)], check=False)

    installs = sorted(packagekit.installs(), key=lambda call: call["uid"])
    assert [(call["uid"], call["files"], call["sha256"]) for call in installs] == [
        (0, [str(update.folder / PACKAGE)], [update.digest]),
        (SECOND_USER, [str(second_update.folder / PACKAGE)], [update.digest]),
    ]
    for each, uid in ((update, 0), (second_update, SECOND_USER)):
        assert each.files() == {PACKAGE: update.package}
        info = each.folder.stat()
        assert (info.st_uid, stat.S_IMODE(info.st_mode)) == (uid, 0o700)
    assert first.running and other.running


def test_the_check_asks_for_the_manifest_five_seconds_after_start_up(player, updates):
    update = Update(player, updates)
    update.serve_manifest({"windows": update.entry()})
    program = update.start(delay_ms=None)
    update.wait_check_ended()
    asked = [r for r in updates.requests() if r["path"] == "/latest.json"]
    assert len(asked) == 1
    # From the moment the process was started: its own start-up only adds to that.
    assert asked[0]["at"] - program.started_at >= 5.0


def test_manifest_with_only_a_windows_build_asks_nothing_and_installs_nothing(player, updates, system_bus):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    update.serve_manifest({"windows": update.entry(url=updates.url("/downloads/TideLoom-Player-2.0.0-setup.exe"))})
    program = update.start()
    # The check's timing line is the sentinel: the check has ended when it is there.
    x11.wait_until(lambda: "update: no linux build in the manifest" in player.home.timing_lines(), CHECK_TIMEOUT,
                   what="the check's timing line")
    assert [w for w in x11.windows(program.proc.pid) if w != program.window] == []
    assert [r["path"] for r in updates.requests()] == ["/latest.json"]
    assert packagekit.calls() == []
    assert update.lines() == []
    assert update.files() is None
    assert program.running


def test_https_manifest_redirected_to_plain_http_is_refused(site, player, updates):
    update = Update(player, updates)
    update.serve_manifest({"linux": update.entry()})
    manifest = f"https://{PLAYER_HOST}/static/latest.json?location={updates.url('/latest.json')}"
    program = update.start(manifest_url=manifest)
    assert update.wait_line() == ["TideLoom: update manifest: refused a redirect from https to another scheme"]
    assert ("GET", "/static/latest.json") in site.requests()
    assert updates.requests() == []
    assert program.running


def test_https_package_redirected_to_plain_http_is_refused(site, player, updates, system_bus):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    url = f"https://{PLAYER_HOST}/static/{PACKAGE}?location={updates.url(PACKAGE_PATH)}"
    update.serve_manifest({"linux": update.entry(url=url)})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())
    assert update.wait_line() == ["TideLoom: update download: refused a redirect from https to another scheme"]
    assert update.package_requests() == []
    assert update.files() == {}
    assert packagekit.calls() == []
    assert program.running


@pytest.mark.parametrize("how", ["later-button", "window-closed"])
def test_declined_update_downloads_nothing_and_the_page_stays_usable_meanwhile(site, player, updates, how):
    update = Update(player, updates)
    update.serve_manifest({"linux": update.entry()})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start(url=page_url("agent.html", "upd"))
    loaded = site.wait_report("upd", "loaded")

    dialog = update.wait_dialog()
    # While the question is open the main window still takes a real click.
    heading = loaded["data"]["rects"]["heading"]
    g = x11.geometry(program.window)
    x11.click(g.x + 30, g.y + heading["y"] + heading["h"] / 2)
    assert site.wait_report("upd", "click", timeout=10)["data"] == "heading"

    if how == "later-button":
        x11.activate(dialog)
        # The buttons share the dialog's bottom row: "Later" on the left half, "Update" on the right.
        d = x11.geometry(dialog)
        x11.click(d.x + d.width / 4, d.y + d.height - 18)
    else:
        x11.close(dialog)
    x11.wait_until(lambda: dialog not in x11.windows(program.proc.pid), 10, what="the prompt closed")
    update.wait_check_ended()
    assert program.running
    assert update.package_requests() == []
    assert update.files() is None
    assert update.lines() == []


def long_manifest(entry):
    # The value ends after the first 262,144 bytes: only those are read, so the document is cut.
    text = json.dumps({"notes": " " * 270_000, "linux": entry})
    return text + " " * (300_000 - len(text))


MANIFEST_FAILURES = [
    ("manifest-404", lambda u: Reply(b"gone", status=404),
     "TideLoom: update manifest: The requested URL returned error: 404"),
    ("byte-order-mark", lambda u: b"\xef\xbb\xbf" + json.dumps({"linux": u.entry()}).encode(),
     "TideLoom: update manifest: unexpected byte order mark at line 1 column 1"),
    ("300000-bytes", lambda u: long_manifest(u.entry()),
     "TideLoom: update manifest: invalid string: missing closing quote at line 1 column 262145"),
    ("duplicate-key", lambda u: '{"linux": null, "linux": null}',
     "TideLoom: update manifest: duplicate field `linux`"),
    ("bad-sha256", lambda u: {"linux": u.entry(sha256="g" * 64)},
     "TideLoom: update manifest: bad sha256"),
    ("wrong-host", lambda u: {"linux": u.entry(url=f"https://downloads.example.com/{PACKAGE}")},
     "TideLoom: update manifest: installer is not on the player host"),
    ("path-without-deb", lambda u: {"linux": u.entry(url=u.server.url(f"/download?file={PACKAGE}"))},
     "TideLoom: update manifest: installer is not a .deb"),
    ("windows-installer", lambda u: {"linux": u.entry(url=u.server.url("/downloads/TideLoom-Player-2.0.0-setup.exe"))},
     "TideLoom: update manifest: installer is not a .deb"),
    ("bad-size", lambda u: {"linux": u.entry(bytes=419_430_401)},
     "TideLoom: update manifest: bad installer size"),
]


@pytest.mark.parametrize("name,manifest,line", MANIFEST_FAILURES, ids=[f[0] for f in MANIFEST_FAILURES])
def test_manifest_failure_writes_its_one_line_and_asks_nothing(player, updates, name, manifest, line):
    update = Update(player, updates)
    update.serve_manifest(manifest(update))
    program = update.start()
    assert update.wait_line() == [line]
    update.wait_check_ended()
    assert update.lines() == [line]
    assert [w for w in x11.windows(program.proc.pid) if w != program.window] == []
    assert program.running
    assert update.package_requests() == []
    assert update.files() is None


def test_plain_http_installer_is_refused_without_the_manifest_override(site, player, updates):
    # The default manifest on the player host names a package on http://127.0.0.1.
    update = Update(player, updates, manifest=False)
    program = update.start()
    assert update.wait_line() == ["TideLoom: update manifest: installer is not on the player host"]
    assert ("GET", "/static/webplayer/downloads/latest.json") in site.requests()
    assert program.running


DOWNLOAD_FAILURES = [
    # name, package reply, manifest entry changes, line, what the update folder holds afterwards
    ("body-shorter-than-bytes", lambda u: Reply(u.package[:-1]), {},
     "TideLoom: update checksum mismatch", {}),
    ("body-longer-than-bytes", lambda u: Reply(u.package + b"more"), {},
     "TideLoom: update checksum mismatch", {}),
    ("digest-mismatch", lambda u: Reply(u.package), {"sha256": "ab" * 32},
     "TideLoom: update checksum mismatch", {}),
    ("package-404", lambda u: Reply(b"gone", status=404), {},
     "TideLoom: update download: The requested URL returned error: 404", {}),
    ("connection-closes-early", lambda u: Reply(u.package, announced=len(u.package) + 1000), {"bytes": None},
     "TideLoom: update download: transfer closed with 1000 bytes remaining to read",
     {PARTIAL: "package"}),
]


@pytest.mark.parametrize("name,reply,changes,line,left", DOWNLOAD_FAILURES, ids=[f[0] for f in DOWNLOAD_FAILURES])
def test_download_failure_writes_its_one_line_and_leaves_its_files(player, updates, system_bus, name, reply, changes, line, left):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    update.serve_manifest({"linux": update.entry(**changes)})
    updates.serve(PACKAGE_PATH, reply(update))
    program = update.start()
    update.accept(update.wait_dialog())
    assert update.wait_line() == [line]
    update.wait_check_ended()
    assert update.lines() == [line]
    assert program.running
    expected = {file: update.package if content == "package" else content for file, content in left.items()}
    assert update.files() == expected
    assert packagekit.calls() == []


def test_update_folder_that_is_a_link_is_refused_before_the_download(player, updates):
    update = Update(player, updates)
    elsewhere = player.home.root / "elsewhere"
    elsewhere.mkdir()
    update.folder.parent.mkdir(parents=True)
    os.symlink(elsewhere, update.folder)
    update.serve_manifest({"linux": update.entry()})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())
    assert update.wait_line() == ["TideLoom: update download: the update folder is not a directory"]
    assert program.running
    assert update.package_requests() == []
    assert list(elsewhere.iterdir()) == []


def test_no_update_switch_sends_no_request(player, updates):
    update = Update(player, updates)
    update.serve_manifest({"linux": update.entry()})
    program = update.start(no_update="1")
    # Written where the check would have been started: none can follow it.
    x11.wait_until(lambda: "update: switched off" in player.home.timing_lines(), CHECK_TIMEOUT, what="the switched-off line")
    assert program.running
    assert updates.requests() == []
    assert update.lines() == []


OTHER_ARCH = "arm64" if ARCH != "arm64" else "amd64"
PACKAGE_REFUSALS = [
    # name, the package's bytes, the line
    ("another-name", lambda: debian_package(package="evil"), "another package than tideloom-player"),
    ("another-architecture", lambda: debian_package(architecture=OTHER_ARCH), f"built for another architecture than {ARCH}"),
    ("older-than-running", lambda: debian_package(version="1.0.3"), "its version is not the manifest's"),
    ("other-version-than-manifest", lambda: debian_package(version="6.6.6"), "its version is not the manifest's"),
    ("not-a-package", lambda: b"!<arch>\ndebian-binary   not a package at all\n", "not a Debian package"),
]


@pytest.mark.parametrize("name,package,detail", PACKAGE_REFUSALS, ids=[r[0] for r in PACKAGE_REFUSALS])
def test_a_verified_file_that_is_not_this_programs_package_is_never_handed_to_packagekit(player, updates, system_bus, name, package, detail):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    update.package = package()
    update.serve_manifest({"linux": update.entry()})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())
    line = f"TideLoom: update package: {detail}"
    assert update.wait_line() == [line]
    update.wait_check_ended()
    assert update.lines() == [line]
    assert packagekit.calls() == []
    assert update.files() == {}
    assert program.running
    assert x11.title(program.window) == "TideLoom Player"


def test_a_folder_above_the_update_folder_of_another_account_stops_before_the_download(player, updates, system_bus):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    update.folder.mkdir(parents=True, mode=0o700)
    # The application's folder is the other account's: it could swap the update folder below it.
    os.chown(update.folder.parent, SECOND_USER, pwd.getpwuid(SECOND_USER).pw_gid)
    os.chmod(update.folder.parent, 0o755)
    update.serve_manifest({"linux": update.entry()})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())
    assert update.wait_line() == ["TideLoom: update download: a folder above the update folder belongs to another user"]
    assert update.package_requests() == []
    assert packagekit.calls() == []
    assert update.files() == {}
    assert program.running


def test_a_hard_link_at_the_partial_files_name_is_never_written_through(player, updates, system_bus, successors):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    update.folder.mkdir(parents=True, mode=0o700)
    kept = player.home.root / "the user's own file"
    kept.write_bytes(b"keep")
    os.link(kept, update.folder / PARTIAL)
    update.serve_manifest({"linux": update.entry()})
    updates.serve(PACKAGE_PATH, Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())
    assert program.wait_exit(CHECK_TIMEOUT) == 0
    wait_successor(player, program, successors)
    assert kept.read_bytes() == b"keep"
    assert kept.stat().st_nlink == 1
    assert [(i["files"], i["sha256"]) for i in packagekit.installs()] == [([str(update.folder / PACKAGE)], [update.digest])]
    assert update.files() == {PACKAGE: update.package}


def test_a_manifest_redirected_to_another_https_host_is_refused(site, player, updates, other_host):
    other_host.clear()
    update = Update(player, updates)
    manifest = f"https://{PLAYER_HOST}/static/latest.json?location=https://elsewhere.example.test/latest.json"
    program = update.start(manifest_url=manifest)
    assert update.wait_line() == ["TideLoom: update manifest: refused a redirect"]
    assert ("GET", "/static/latest.json") in site.requests()
    assert other_host.received() == ([], 0)
    assert program.running


def test_a_package_redirected_to_another_host_is_refused(player, updates, system_bus):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    update.serve_manifest({"linux": update.entry()})
    # The same server under another name: only the manifest's own host and port are the override's.
    moved = f"http://localhost:{updates.port}/moved/{PACKAGE}"
    updates.serve(PACKAGE_PATH, Reply(status=302, location=moved))
    updates.serve(f"/moved/{PACKAGE}", Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())
    assert update.wait_line() == ["TideLoom: update download: refused a redirect"]
    assert [r["path"] for r in updates.requests()] == ["/latest.json", PACKAGE_PATH]
    assert packagekit.calls() == []
    assert update.files() == {}
    assert program.running


def test_a_package_redirected_within_the_overrides_host_is_installed(player, updates, system_bus, successors):
    packagekit = start_packagekit(system_bus, player, "success")
    update = Update(player, updates, system_bus)
    update.serve_manifest({"linux": update.entry()})
    updates.serve(PACKAGE_PATH, Reply(status=302, location=f"/moved/{PACKAGE}"))
    updates.serve(f"/moved/{PACKAGE}", Reply(update.package))
    program = update.start()
    update.accept(update.wait_dialog())
    assert program.wait_exit(CHECK_TIMEOUT) == 0
    wait_successor(player, program, successors)
    assert [r["path"] for r in updates.requests()][:3] == ["/latest.json", PACKAGE_PATH, f"/moved/{PACKAGE}"]
    assert len(packagekit.installs()) == 1

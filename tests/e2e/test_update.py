"""Self-update of the real program against a manifest and installer server on 127.0.0.1: the prompt
answered with real keys and clicks, the installer downloaded, proven and started, every failure's one
line on standard error, and what each outcome leaves in the update folder."""

import hashlib
import json
import os
import stat
import time

import pytest

from harness import x11
from harness.program import Program
from harness.site import page_url
from harness.update_server import Reply, UpdateServer

USER_AGENT = "TideLoomPlayer/1.0.4 (Windows)"
INSTALLER_PATH = "/downloads/TideLoom-Player-2.0.0-setup.exe"
# The check waits five seconds after start-up; everything after that is quick on a local server.
CHECK_TIMEOUT = 30


@pytest.fixture
def updates():
    server = UpdateServer()
    yield server
    server.stop()


class Update:
    """One launch with the update check on: its temporary folder, its installer script, its output."""

    def __init__(self, player, server, manifest=True):
        self.player = player
        self.server = server
        self.tmp = player.home.root / "tmp"
        self.tmp.mkdir(exist_ok=True)
        self.folder = self.tmp / "TideLoomPlayerUpdate"
        self.record = player.home.root / "installer-arguments.txt"
        self.script = f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{self.record}'\n".encode()
        self.manifest_override = manifest
        self.program = None

    def entry(self, **fields):
        entry = {"version": "2.0.0", "url": self.server.url(INSTALLER_PATH),
                 "sha256": hashlib.sha256(self.script).hexdigest(), "bytes": len(self.script)}
        entry.update(fields)
        return {key: value for key, value in entry.items() if value is not None}

    def serve_manifest(self, manifest):
        if not isinstance(manifest, Reply):
            body = manifest if isinstance(manifest, (bytes, str)) else json.dumps(manifest)
            manifest = Reply(body, content_type="application/json")
        self.server.serve("/latest.json", manifest)

    def start(self, url=None, no_update=None):
        env = {"TMPDIR": str(self.tmp)}
        if url is not None:
            env["TIDELOOM_PLAYER_URL"] = url
        if self.manifest_override:
            env["TIDELOOM_UPDATE_MANIFEST"] = self.server.url("/latest.json")
        program = Program(self.player.binary, self.player.home, self.player.log_dir, env)
        if no_update is None:
            program.env.pop("TIDELOOM_NO_UPDATE", None)
        else:
            program.env["TIDELOOM_NO_UPDATE"] = no_update
        self.player.programs.append(program)
        program.start(name=f"program-{len(self.player.programs)}")
        program.wait_window()
        self.program = program
        return program

    def lines(self):
        """The program's update lines on standard error."""
        text = self.program.log_path.read_text(errors="replace")
        return [line for line in text.splitlines() if line.startswith("TideLoom: update")]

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

    def installer_requests(self):
        return [r for r in self.server.requests() if r["path"] == INSTALLER_PATH]

    def files(self):
        """Names in the update folder, each with its content."""
        if not self.folder.exists():
            return None
        return {p.name: p.read_bytes() for p in self.folder.iterdir()}


def test_accepted_update_is_downloaded_verified_and_started_and_the_program_ends(player, updates):
    update = Update(player, updates)
    update.serve_manifest({"windows": update.entry(version=" 2.0.0 ")})
    updates.serve(INSTALLER_PATH, Reply(update.script))
    program = update.start()

    dialog = update.wait_dialog()
    update.accept(dialog)

    assert program.wait_exit(CHECK_TIMEOUT) == 0
    x11.wait_until(update.record.exists, 10, what="the installer's record")
    assert update.record.read_text() == "/P\n/UPDATE\n/R\n"
    assert update.files() == {"TideLoom-Player-2.0.0-setup.exe": update.script}
    assert stat.S_IMODE(update.folder.stat().st_mode) == 0o700
    assert stat.S_IMODE((update.folder / "TideLoom-Player-2.0.0-setup.exe").stat().st_mode) == 0o700
    assert update.lines() == []
    requests = updates.requests()
    assert [r["path"] for r in requests] == ["/latest.json", INSTALLER_PATH]
    assert all(r["user_agent"] == USER_AGENT for r in requests)


@pytest.mark.parametrize("how", ["later-button", "window-closed"])
def test_declined_update_downloads_nothing_and_the_page_stays_usable_meanwhile(site, player, updates, how):
    update = Update(player, updates)
    update.serve_manifest({"windows": update.entry()})
    updates.serve(INSTALLER_PATH, Reply(update.script))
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
    time.sleep(2)
    assert program.running
    assert update.installer_requests() == []
    assert update.files() is None
    assert update.lines() == []


def long_manifest(entry):
    # The value ends after the first 262,144 bytes: only those are read, so the document is cut.
    text = json.dumps({"notes": " " * 270_000, "windows": entry})
    return text + " " * (300_000 - len(text))


MANIFEST_FAILURES = [
    ("manifest-404", lambda u: Reply(b"gone", status=404),
     "TideLoom: update manifest: The requested URL returned error: 404"),
    ("byte-order-mark", lambda u: b"\xef\xbb\xbf" + json.dumps({"windows": u.entry()}).encode(),
     "TideLoom: update manifest: unexpected byte order mark at line 1 column 1"),
    ("300000-bytes", lambda u: long_manifest(u.entry()),
     "TideLoom: update manifest: invalid string: missing closing quote at line 1 column 262145"),
    ("duplicate-key", lambda u: '{"windows": null, "windows": null}',
     "TideLoom: update manifest: duplicate field `windows`"),
    ("bad-sha256", lambda u: {"windows": u.entry(sha256="g" * 64)},
     "TideLoom: update manifest: bad sha256"),
    ("wrong-host", lambda u: {"windows": u.entry(url="https://downloads.example.com/TideLoom-setup.exe")},
     "TideLoom: update manifest: installer is not on the player host"),
    ("path-without-exe", lambda u: {"windows": u.entry(url=u.server.url("/download?file=setup.exe"))},
     "TideLoom: update manifest: installer is not an .exe"),
    ("bad-size", lambda u: {"windows": u.entry(bytes=419_430_401)},
     "TideLoom: update manifest: bad installer size"),
]


@pytest.mark.parametrize("name,manifest,line", MANIFEST_FAILURES, ids=[f[0] for f in MANIFEST_FAILURES])
def test_manifest_failure_writes_its_one_line_and_asks_nothing(player, updates, name, manifest, line):
    update = Update(player, updates)
    update.serve_manifest(manifest(update))
    program = update.start()
    assert update.wait_line() == [line]
    time.sleep(1)
    assert update.lines() == [line]
    assert [w for w in x11.windows(program.proc.pid) if w != program.window] == []
    assert program.running
    assert update.installer_requests() == []
    assert update.files() is None


def test_plain_http_installer_is_refused_without_the_manifest_override(site, player, updates):
    # The default manifest on the player host names an installer on http://127.0.0.1.
    update = Update(player, updates, manifest=False)
    program = update.start()
    assert update.wait_line() == ["TideLoom: update manifest: installer is not on the player host"]
    assert ("GET", "/static/webplayer/downloads/latest.json") in site.requests()
    assert program.running


DOWNLOAD_FAILURES = [
    # name, installer reply, manifest entry changes, line, what the update folder holds afterwards
    ("body-shorter-than-bytes", lambda u: Reply(u.script[:-1]), {},
     "TideLoom: update checksum mismatch", {}),
    ("body-longer-than-bytes", lambda u: Reply(u.script + b"more"), {},
     "TideLoom: update checksum mismatch", {}),
    ("digest-mismatch", lambda u: Reply(u.script), {"sha256": "ab" * 32},
     "TideLoom: update checksum mismatch", {}),
    ("installer-404", lambda u: Reply(b"gone", status=404), {},
     "TideLoom: update download: The requested URL returned error: 404", {}),
    ("connection-closes-early", lambda u: Reply(u.script, announced=len(u.script) + 1000), {"bytes": None},
     "TideLoom: update download: transfer closed with 1000 bytes remaining to read",
     {"TideLoom-Player-2.0.0-setup.part": "script"}),
]


@pytest.mark.parametrize("name,installer,changes,line,left", DOWNLOAD_FAILURES, ids=[f[0] for f in DOWNLOAD_FAILURES])
def test_download_failure_writes_its_one_line_and_leaves_its_files(player, updates, name, installer, changes, line, left):
    update = Update(player, updates)
    update.serve_manifest({"windows": update.entry(**changes)})
    updates.serve(INSTALLER_PATH, installer(update))
    program = update.start()
    update.accept(update.wait_dialog())
    assert update.wait_line() == [line]
    time.sleep(1)
    assert update.lines() == [line]
    assert program.running
    expected = {file: update.script if content == "script" else content for file, content in left.items()}
    assert update.files() == expected
    assert not update.record.exists()


def test_installer_that_cannot_start_leaves_the_program_running_silently(player, updates):
    update = Update(player, updates)
    update.script = b"MZ\x90\x00 a Windows program, which this system cannot start"
    update.serve_manifest({"windows": update.entry()})
    updates.serve(INSTALLER_PATH, Reply(update.script))
    program = update.start()
    update.accept(update.wait_dialog())
    x11.wait_until(lambda: update.installer_requests() and update.files(), CHECK_TIMEOUT, what="the download")
    x11.wait_until(lambda: update.files() == {"TideLoom-Player-2.0.0-setup.exe": update.script}, 10,
                   what="the verified installer")
    time.sleep(2)
    assert program.running
    assert update.lines() == []


def test_update_folder_that_is_a_link_is_refused_before_the_download(player, updates):
    update = Update(player, updates)
    elsewhere = player.home.root / "elsewhere"
    elsewhere.mkdir()
    os.symlink(elsewhere, update.folder)
    update.serve_manifest({"windows": update.entry()})
    updates.serve(INSTALLER_PATH, Reply(update.script))
    program = update.start()
    update.accept(update.wait_dialog())
    assert update.wait_line() == ["TideLoom: update download: the update folder is not a directory"]
    assert program.running
    assert update.installer_requests() == []
    assert list(elsewhere.iterdir()) == []


def test_no_update_switch_sends_no_request(player, updates):
    update = Update(player, updates)
    update.serve_manifest({"windows": update.entry()})
    program = update.start(no_update="1")
    time.sleep(8)
    assert program.running
    assert updates.requests() == []
    assert update.lines() == []

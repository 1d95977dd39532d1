"""The Debian package as a user's system sees it: what it installs, what it depends on, whether its
desktop files are valid, and whether the installed program starts from its launcher entry with the
window grouped under that entry and showing its icon."""

import os
import re
import struct
import subprocess
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import run

SOURCE = Path(__file__).resolve().parents[2]
APP_ID = "tv.tideloom.Player"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(\w+ VERSION ([0-9.]+)", text).group(1)


@pytest.mark.parametrize("path", [
    "usr/bin/tideloom-player",
    "usr/lib/tideloom-player/tideloom-page-extension.so",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    "usr/share/man/man1/tideloom-player.1.gz",
    "usr/share/doc/tideloom-player/copyright",
])
def test_package_installs(root, path):
    assert (root / path).is_file()


def test_program_is_executable_and_stripped(root):
    program = root / "usr/bin/tideloom-player"
    assert os.access(program, os.X_OK)
    assert ".debug_info" not in run("readelf", "-S", "-W", str(program)).stdout


def test_icon_comes_in_every_size_it_is_filed_under(root):
    for size in ICON_SIZES:
        png = root / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
        header = png.read_bytes()[:24]
        assert header[:8] == b"\x89PNG\r\n\x1a\n", png
        assert struct.unpack(">II", header[16:24]) == (size, size), png


@pytest.mark.parametrize("command, path", [
    (["desktop-file-validate"], f"usr/share/applications/{APP_ID}.desktop"),
    (["appstreamcli", "validate", "--no-net"], f"usr/share/metainfo/{APP_ID}.metainfo.xml"),
])
def test_desktop_data_is_valid(root, command, path):
    done = run(*command, str(root / path))
    assert done.returncode == 0, done.stdout + done.stderr


def test_launcher_entry_names_the_program_and_its_icon(desktop_entry):
    assert desktop_entry["Exec"].split()[0] == "tideloom-player"
    assert desktop_entry["Icon"] == APP_ID
    assert {"AudioVideo", "Video", "Player"} <= set(desktop_entry["Categories"].strip(";").split(";"))


def test_metainfo_launches_the_entry_and_describes_this_release(root):
    component = ET.parse(root / f"usr/share/metainfo/{APP_ID}.metainfo.xml").getroot()
    assert component.findtext("id") == APP_ID
    assert component.find("launchable").text == f"{APP_ID}.desktop"
    assert component.find("content_rating") is not None
    assert component.find("releases/release").get("version") == project_version()


def test_package_version_and_changelog_follow_the_project(root, control):
    assert control["Version"] == project_version()
    changelog = run("zcat", str(root / "usr/share/doc/tideloom-player/changelog.gz")).stdout
    assert changelog.startswith(f"tideloom-player ({project_version()})")


# What the page's own player needs for H.264, AAC and HLS or DASH: it must play without libmpv.
PAGE_PLAYER_PLUGINS = {"gstreamer1.0-libav", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad"}


def test_dependencies_come_from_the_binary_and_libmpv_is_only_recommended(control):
    depends = [d.strip().split()[0] for d in control["Depends"].split(",")]
    assert {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4"} <= set(depends)
    assert PAGE_PLAYER_PLUGINS <= set(depends)
    assert not any("mpv" in d for d in depends)
    assert "libmpv2" in [r.strip().split()[0] for r in control["Recommends"].split(",")]
    assert (control["Package"], control["Section"]) == ("tideloom-player", "video")


def test_lintian_reports_no_errors_and_no_warnings(deb):
    done = run("lintian", "--fail-on", "error,warning", str(deb), timeout=300)
    found = [line for line in done.stdout.splitlines() if line.startswith(("E:", "W:"))]
    assert done.returncode == 0 and not found, done.stdout + done.stderr


# Control-flow protection is not among Debian 12's dpkg-buildflags, and cannot be had there anyway:
# glibc's start files lack the IBT/SHSTK note that every linked object must carry. (Stack clash
# protection, not among them either, is never more than "unknown" to hardening-check.)
HARDENING_CHECK = ["hardening-check", "--verbose", "--nocfprotection"]


def test_the_program_carries_debians_hardening(root):
    done = run(*HARDENING_CHECK, str(root / "usr/bin/tideloom-player"))
    assert done.returncode == 0, done.stdout + done.stderr
    for feature in ("Position Independent Executable", "Stack protected", "Fortify Source functions",
                    "Read-only relocations", "Immediate binding"):
        assert re.search(rf"^ {feature}: yes", done.stdout, re.M), done.stdout


def test_the_page_extension_carries_debians_hardening(root):
    done = run(*HARDENING_CHECK, str(root / "usr/lib/tideloom-player/tideloom-page-extension.so"))
    text = done.stdout
    for feature in ("Stack protected", "Read-only relocations", "Immediate binding"):
        assert re.search(rf"^ {feature}: yes", text, re.M), text
    assert "Position Independent Executable: no, regular shared library (ignored)" in text
    # Its only libc copies are the ones the compiler emits for strings and vectors, whose sizes are known
    # only at run time, so fortify has nothing to turn into a checked call here (hardening-check cannot
    # see from such a library whether it was on; the program's test shows that the build had it).
    if not re.search(r"^ Fortify Source functions: yes", text, re.M):
        assert "Fortify Source functions: no, only unprotected functions found!" in text, text
        assert set(re.findall(r"^\tunprotected: (\S+)", text, re.M)) <= {"memcpy", "memmove"}, text
    # Nothing else hardening-check requires is missing.
    assert re.findall(r"^ [^:]+: no, (?!regular shared library|only unprotected functions)(?!.*\(ignored\)$).*$", text, re.M) == [], text


@pytest.mark.parametrize("recommends, mpv_comes_along", [("--install-recommends", True),
                                                         ("--no-install-recommends", False)])
def test_apt_installs_it_on_a_system_with_nothing_installed(deb, tmp_path, recommends, mpv_comes_along):
    # An empty package database stands for a fresh Debian 12: apt must find every dependency in the archive.
    empty_status = tmp_path / "status"
    empty_status.write_text("")
    done = run("apt-get", "install", "--simulate", recommends, "-o", f"Dir::State::status={empty_status}",
               str(deb), timeout=300)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr
    installed = {line.split()[1] for line in done.stdout.splitlines() if line.startswith("Inst ")}
    assert {"tideloom-player", "libwebkit2gtk-4.1-0", "libgtk-3-0"} <= installed
    assert PAGE_PLAYER_PLUGINS <= installed  # recommendations or not
    assert ("libmpv2" in installed) == mpv_comes_along


def running_from(root):
    """Whether a process runs the unpacked program."""
    program = (root / "usr/bin/tideloom-player").resolve()
    for proc in Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and (proc / "exe").resolve() == program:
                return True
        except OSError:
            pass
    return False


def x(display, *args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=20,
                          env={**os.environ, "DISPLAY": display}).stdout


@pytest.fixture
def display():
    """A private X server; its number comes back through a pipe once it listens."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    yield f":{number}"
    server.terminate()
    server.wait(10)


def test_installed_program_starts_from_its_entry_grouped_under_it_with_its_icon(root, desktop_entry, display, tmp_path):
    home = tmp_path / "home"
    runtime = tmp_path / "runtime"
    home.mkdir()
    runtime.mkdir(mode=0o700)
    env = {
        "PATH": f"{root}/usr/bin:{os.environ['PATH']}",
        "XDG_DATA_DIRS": f"{root}/usr/share:/usr/share",
        "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"), "XDG_RUNTIME_DIR": str(runtime),
        "DISPLAY": display, "TIDELOOM_NO_UPDATE": "1", "LANG": "C.UTF-8",
    }
    # gtk-launch starts the entry the way a desktop does: found by its id, Exec run through PATH.
    session = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", f"gtk-launch {APP_ID} && exec sleep 600"],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    program_pid = None
    try:
        window, started = None, False
        deadline = time.monotonic() + 60
        while window is None and time.monotonic() < deadline:
            found = x(display, "xdotool", "search", "--name", "^TideLoom Player$").split()
            window = found[0] if found else None
            if session.poll() is not None:
                pytest.fail(f"gtk-launch failed: {session.stderr.read()}")
            started = started or running_from(root)
            if started and not running_from(root):
                pytest.fail("the program ended before showing its window")
            time.sleep(0.2)
        assert window, "no window titled TideLoom Player"
        program_pid = int(x(display, "xdotool", "getwindowpid", window).strip())
        assert Path(f"/proc/{program_pid}/exe").resolve() == (root / "usr/bin/tideloom-player").resolve()

        wm_class = re.findall(r'"([^"]*)"', x(display, "xprop", "-id", window, "WM_CLASS"))
        assert desktop_entry["StartupWMClass"] == wm_class[0], wm_class
        # GTK sets _NET_WM_ICON only when the themed icon was found among the installed files.
        icon = x(display, "xprop", "-id", window, "-notype", "_NET_WM_ICON")
        assert re.search(r"Icon \(\d+ x \d+\)", icon), icon[:80]
    finally:
        if program_pid:
            os.kill(program_pid, 15)
        os.killpg(session.pid, 15)
        session.wait(10)

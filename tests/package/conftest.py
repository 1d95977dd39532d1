"""The package under test: the .deb named by TIDELOOM_PACKAGE_DEB, read with dpkg-deb and unpacked once
into a folder laid out like an installed system (usr/bin, usr/share)."""

import os
import subprocess
from pathlib import Path

import pytest


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=kwargs.pop("timeout", 120), **kwargs)


@pytest.fixture(scope="session")
def deb():
    path = os.environ.get("TIDELOOM_PACKAGE_DEB")
    if not path:
        pytest.exit("TIDELOOM_PACKAGE_DEB names the .deb to check (tests/package/run.sh sets it)", 2)
    return Path(path)


@pytest.fixture(scope="session")
def control(deb):
    """The control fields as a dict."""
    fields = {}
    for name in ("Package", "Version", "Section", "Maintainer", "Depends", "Recommends", "Description"):
        fields[name] = run("dpkg-deb", "-f", str(deb), name).stdout.strip()
    return fields


@pytest.fixture(scope="session")
def root(deb, tmp_path_factory):
    folder = tmp_path_factory.mktemp("installed")
    done = run("dpkg-deb", "-x", str(deb), str(folder))
    assert done.returncode == 0, done.stderr
    return folder


@pytest.fixture(scope="session")
def desktop_entry(root):
    """The launcher entry's keys of its [Desktop Entry] group."""
    keys = {}
    text = (root / "usr/share/applications/tv.tideloom.Player.desktop").read_text()
    for line in text.splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key.strip()] = value.strip()
    return keys

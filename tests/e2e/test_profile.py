"""The web profile: a user stays signed in across launches, and what the web engine keeps is the user's
alone, in the program's own folders."""

import os
import stat

from harness.program import APP_ID
from harness.site import page_url

YEAR = 365 * 24 * 3600


def private_modes(folder):
    """Every folder and file below `folder` (itself included) whose mode lets anyone but the owner in."""
    loose = []
    for root, dirs, files in os.walk(folder):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            info = os.lstat(name)
            if not stat.S_ISLNK(info.st_mode) and info.st_mode & 0o077:
                loose.append((name, oct(info.st_mode & 0o7777)))
    return loose


def test_cookies_and_storage_survive_a_restart_in_private_folders(site, player):
    home = player.home
    # What an earlier version left in the web engine's default folders moves over.
    earlier = home.data / "tideloom-player"
    (earlier / "localstorage").mkdir(parents=True)
    (earlier / "localstorage" / "earlier-marker").write_text("kept")
    os.chmod(earlier, 0o755)
    os.chmod(earlier / "localstorage" / "earlier-marker", 0o644)

    first_url = page_url("agent.html", "first", set_cookie=f"server=1; Max-Age={YEAR}; Path=/; Secure; HttpOnly")
    program = player.start(url=first_url)
    site.wait_report("first", "loaded")
    assert site.value("first", f"""
        document.cookie = 'script=2; max-age={YEAR}; path=/; secure';
        localStorage.setItem('kept', 'yes');
        return document.cookie;""") == "script=2"
    assert program.close() == 0

    data, cache = home.data / APP_ID, home.cache / APP_ID
    for folder in (data, cache, cache / "web"):
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700, folder
    assert private_modes(data) == [] and private_modes(cache) == []
    assert (data / "localstorage" / "earlier-marker").read_text() == "kept"
    assert not earlier.exists()
    assert (data / "cookies.sqlite").is_file()
    assert not (home.data / "tideloom-player").exists() and not (home.cache / "tideloom-player").exists()

    site.clear()
    second_url = page_url("agent.html", "second")
    player.start(url=second_url)
    loaded = site.wait_report("second", "loaded")
    assert loaded["href"] == second_url
    # The web engine's first request of this launch already carries both cookies (the reachability
    # probe's HEAD, which is not the web engine's, carries none).
    first_get = next(c for c in site.cookies() if c[0] == "GET")
    assert first_get[1] == "/e2e/agent.html"
    assert sorted((first_get[2] or "").split("; ")) == ["script=2", "server=1"]
    assert site.value("second", "return [document.cookie, localStorage.getItem('kept')];") == ["script=2", "yes"]

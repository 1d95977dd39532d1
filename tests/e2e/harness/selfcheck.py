"""Proves the harness without the program: run as `tests/e2e/run.sh --check`. Inside the namespace it
checks name resolution and TLS trust for the player host, the window manager, a screenshot, and that
GIO hands URLs to the recording handler; with python3-gi present also that WebKit loads the site."""

import os
import pathlib
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from harness import x11  # noqa: E402
from harness.program import Home  # noqa: E402
from harness.site import ORIGIN, PLAYER_HOST, Site  # noqa: E402

failures = []


def check(name, fn):
    try:
        detail = fn()
        print(f"ok    {name}" + (f": {detail}" if detail else ""))
    except Exception as e:  # noqa: BLE001 - every failure is reported the same way
        failures.append(name)
        print(f"FAIL  {name}: {e}")


def resolve():
    infos = socket.getaddrinfo(PLAYER_HOST, 443, socket.AF_UNSPEC, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)
    addresses = sorted({i[4][0] for i in infos})
    assert addresses == ["127.0.0.1"], addresses
    return ", ".join(addresses)


def fetch_with_system_trust():
    context = ssl.create_default_context()  # the system bundle, with the test CA bound into it
    with urllib.request.urlopen(ORIGIN + "/webplayer/", context=context, timeout=10) as r:
        body = r.read().decode()
    assert r.status == 200 and "agent.js" in body, r.status
    return f"{r.status}, {len(body)} bytes"


def status_page():
    context = ssl.create_default_context()
    try:
        urllib.request.urlopen(ORIGIN + "/e2e/agent.html?status=503", context=context, timeout=10)
    except urllib.error.HTTPError as e:
        assert e.code == 503 and b"agent.js" in e.read()
        return "503 with the page body"
    raise AssertionError("no 503")


def curl():
    if not shutil.which("curl"):
        return "skipped: curl not installed"
    out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", ORIGIN + "/webplayer/"],
                         capture_output=True, text=True, timeout=20)
    assert out.stdout == "200", out.stderr
    return "200"


def window_manager():
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTED"], capture_output=True, text=True).stdout
    for atom in ("_NET_WM_STATE_FULLSCREEN", "_NET_ACTIVE_WINDOW", "_NET_WM_STATE_HIDDEN"):
        assert atom in out, f"window manager lacks {atom}"
    return os.environ.get("DISPLAY")


def screenshot():
    dest = pathlib.Path(os.environ["TIDELOOM_E2E_ARTIFACTS"]) / "selfcheck-screen.png"
    x11.screenshot(dest)
    assert dest.stat().st_size > 0
    return str(dest)


def opener():
    if not shutil.which("gio"):
        return "skipped: gio (libglib2.0-bin) not installed"
    home = Home(tempfile.mkdtemp(dir=os.environ["TIDELOOM_E2E_WORK"]))
    urls = ["https://example.invalid/x?y=1", "mailto:someone@example.test"]
    for url in urls:
        subprocess.run(["gio", "open", url], env=home.env(), check=True, timeout=20)
    x11.wait_until(lambda: home.opened_urls() == urls, 10, what="recorded URLs")
    return "; ".join(home.opened_urls())


def webkit():
    code = r'''
import gi, sys
gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2, GLib
w = Gtk.Window(title="selfcheck"); v = WebKit2.WebView(); w.add(v); w.show_all()
state = {}
def done(view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        state["ok"] = True; Gtk.main_quit()
def failed(view, event, uri, error):
    state["error"] = error.message; Gtk.main_quit(); return True
def tls(view, uri, cert, errors):
    state["error"] = "TLS errors %s" % errors; Gtk.main_quit(); return True
v.connect("load-changed", done); v.connect("load-failed", failed); v.connect("load-failed-with-tls-errors", tls)
v.load_uri(sys.argv[1]); GLib.timeout_add_seconds(20, Gtk.main_quit); Gtk.main()
print(state.get("error") or ("ok" if state.get("ok") else "timeout"))
'''
    try:
        import gi  # noqa: F401
    except ImportError:
        return "skipped: python3-gi not installed"
    out = subprocess.run([sys.executable, "-c", code, ORIGIN + "/e2e/agent.html?case=selfcheck"],
                         capture_output=True, text=True, timeout=60)
    assert out.stdout.strip().endswith("ok"), (out.stdout + out.stderr)[-400:]
    site.wait_report("selfcheck", "loaded", timeout=10)
    return "page loaded and reported"


site = Site(os.environ["TIDELOOM_E2E_CERT"], os.environ["TIDELOOM_E2E_KEY"])
site.start()
check("player host resolves to loopback (AI_ADDRCONFIG)", resolve)
check("HTTPS with the system trust store", fetch_with_system_trust)
check("status parameter", status_page)
check("curl", curl)
check("window manager", window_manager)
check("screenshot", screenshot)
check("GIO default handler records URLs", opener)
check("WebKit loads the site and the page reports", webkit)
site.stop()
print("selfcheck:", "failed: " + ", ".join(failures) if failures else "all ok")
sys.exit(1 if failures else 0)

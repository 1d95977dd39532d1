"""The debugging port (TIDELOOM_DEVTOOLS_PORT): tools and the inspector's own page reach the web
inspector, web pages do not, and WebKit's inspector server behind it is out of browsers' reach."""

import base64
import os
import re
import socket
import subprocess
import urllib.request

from harness import x11
from harness.program import DEVTOOLS_PORT
from harness.site import page_url

OWN_ORIGIN = f"http://127.0.0.1:{DEVTOOLS_PORT}"
HOST = f"127.0.0.1:{DEVTOOLS_PORT}"
# Ports browsers refuse to connect to (the Fetch standard's bad ports that need no privilege).
BROWSER_BLOCKED = {1719, 1720, 1723, 2049, 3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667,
                   6668, 6669, 6679, 6697, 10080}


def exchange(request, port=DEVTOOLS_PORT, until=None, timeout=5.0):
    """Sends `request` on a new connection; returns (what came back, whether the other side closed).
    Stops early once `until` has arrived."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(request.encode())
        data, closed = b"", False
        try:
            while until is None or until not in data:
                chunk = sock.recv(65536)
                if not chunk:
                    closed = True
                    break
                data += chunk
        except socket.timeout:
            pass
        return data, closed


def handshake(path, host=HOST, origin=None):
    key = base64.b64encode(os.urandom(16)).decode()
    origin_line = f"Origin: {origin}\r\n" if origin is not None else ""
    return (f"GET {path} HTTP/1.1\r\nHost: {host}\r\n{origin_line}Upgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")


def status_line(data):
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def page_socket_path():
    with urllib.request.urlopen(f"http://{HOST}/", timeout=5) as r:
        page = r.read().decode("utf-8", "replace")
    m = re.search(r"/socket/\d+/\d+/WebPage", page)
    assert m, "the target list names no page"
    return m.group(0)


def start_with_inspector(site, player, case):
    program = player.start(url=page_url("agent.html", case), devtools=True)
    site.wait_report(case, "loaded")
    inspector = player.inspector()
    return program, inspector


def test_web_pages_get_no_inspector(site, player):
    program, inspector = start_with_inspector(site, player, "devtools-refused")
    path = page_socket_path()
    refused = [
        ("another site's page", handshake(path, origin="https://elsewhere.example")),
        ("a sandboxed frame or a file", handshake(path, origin="null")),
        ("another local service's page", handshake(path, origin="http://127.0.0.1:8080")),
        ("a name rebound to this machine", handshake(path, host=f"rebound.elsewhere.example:{DEVTOOLS_PORT}")),
        ("the target list, read by another site",
         f"GET / HTTP/1.1\r\nHost: {HOST}\r\nOrigin: https://elsewhere.example\r\n\r\n"),
    ]
    for what, request in refused:
        data, closed = exchange(request)
        assert status_line(data).startswith("HTTP/1.1 403 "), (what, data[:120])
        assert b" 101 " not in data and b"WebPage" not in data, what
        assert closed, what

    # None of that reached the page's inspector; a tool still drives the page.
    assert inspector.evaluate("location.href").startswith(page_url("agent.html", "devtools-refused"))
    assert program.running


def test_the_inspectors_own_page_reaches_the_page(site, player):
    # (Tools, which send no Origin, drive the page in the test above and throughout these tests.)
    # Its own WebSocket is this program's first: WebKit's inspector server copes badly with a
    # connection opened right after another closed.
    program, _ = start_with_inspector(site, player, "devtools-allowed")
    # The inspector's own page, opened in a browser from the port, sends its origin.
    data, _ = exchange(handshake(page_socket_path(), origin=OWN_ORIGIN), until=b"targetCreated")
    assert status_line(data).startswith("HTTP/1.1 101 "), data[:120]
    frame = data.split(b"\r\n\r\n", 1)[1]
    assert frame[0] == 0x81, frame[:8]  # a whole text frame with the first event
    assert b"Target.targetCreated" in frame

    data, closed = exchange(f"GET / HTTP/1.1\r\nHost: localhost:{DEVTOOLS_PORT}\r\n"
                            f"Origin: http://localhost:{DEVTOOLS_PORT}\r\n\r\n")
    assert status_line(data) == "HTTP/1.1 200 OK" and b"/socket/" in data
    assert closed
    assert program.running


def test_a_connection_carries_one_plain_request(site, player):
    start_with_inspector(site, player, "devtools-one-request")
    # The second request would be refused on its own; on the first one's connection it goes nowhere.
    first = f"GET / HTTP/1.1\r\nHost: {HOST}\r\nConnection: keep-alive\r\n\r\n"
    second = f"GET / HTTP/1.1\r\nHost: {HOST}\r\nOrigin: https://elsewhere.example\r\n\r\n"
    data, closed = exchange(first + second)
    assert closed
    assert data.count(b"HTTP/1.1 ") == 1 and status_line(data) == "HTTP/1.1 200 OK", data[:200]


def listening_ports(pid):
    out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True, check=True).stdout
    ports = set()
    for line in out.splitlines():
        if f"pid={pid}," in line:
            ports.add(int(line.split()[3].rsplit(":", 1)[1]))
    return ports


def test_only_the_front_answers_http_where_browsers_can_reach(site, player):
    program, _ = start_with_inspector(site, player, "devtools-ports")
    ports = listening_ports(program.proc.pid)
    assert DEVTOOLS_PORT in ports
    behind = [port for port in ports - {DEVTOOLS_PORT}
              if exchange(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n",
                          port=port, timeout=2)[0].startswith(b"HTTP/")]
    # WebKit's inspector server itself, on a port no browser will fetch from or open a WebSocket to.
    assert len(behind) == 1 and behind[0] in BROWSER_BLOCKED, (ports, behind)


def test_start_up_says_the_port_is_open_or_why_not(site, player):
    program, _ = start_with_inspector(site, player, "devtools-warning")
    lines = program.log_path.read_text(errors="replace").splitlines()
    warning = f"TideLoom: debugging port 127.0.0.1:{DEVTOOLS_PORT} is open; for development only."
    assert lines.count(warning) == 1, lines
    player.end()
    x11.wait_until(lambda: not x11.windows(), 10, what="the first window closed")

    # Taken by something else: a clear line, and the program runs on without the inspector.
    with socket.create_server(("127.0.0.1", DEVTOOLS_PORT)):
        program = player.start(url=page_url("agent.html", "devtools-taken"), devtools=True)
        site.wait_report("devtools-taken", "loaded")
        text = program.log_path.read_text(errors="replace")
        assert f"TideLoom: debugging port 127.0.0.1:{DEVTOOLS_PORT} not opened (" in text
        assert "for development only" not in text
        assert program.running

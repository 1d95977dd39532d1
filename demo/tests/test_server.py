"""The demo site's server: byte ranges as players ask for them, what a page report may carry, and the
routes the demo page and the program use, over real HTTPS.

    python3 -m pytest demo/tests"""

import http.client
import json
import pathlib
import socket
import ssl
import subprocess
import sys
import time

import pytest

DEMO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(DEMO))
import server  # noqa: E402


@pytest.mark.parametrize("header, size, expected", [
    (None, 100, None),
    ("", 100, None),
    ("bytes=0-", 100, (0, 99)),
    ("bytes=10-19", 100, (10, 19)),
    ("bytes=90-500", 100, (90, 99)),        # an end past the file is cut to the file
    ("bytes=-30", 100, (70, 99)),           # the last 30 bytes
    ("bytes=-500", 100, (0, 99)),
    ("bytes=100-", 100, "unsatisfiable"),
    ("bytes=20-10", 100, "unsatisfiable"),
    ("bytes=0-", 0, "unsatisfiable"),
    ("bytes=-", 100, None),                 # malformed: the whole file
    ("bytes=0-1,5-6", 100, None),           # several ranges are not offered: the whole file
    ("items=0-10", 100, None),
])
def test_parse_range(header, size, expected):
    assert server.parse_range(header, size) == expected


@pytest.mark.parametrize("body, expected", [
    ({"type": "play", "item": 0, "mode": "native"}, {"type": "play", "item": 0, "mode": "native"}),
    # Fields outside the list never reach the file, whatever a page sends.
    ({"type": "closed", "item": 1, "url": "https://x/secret.m3u8", "key": "k", "title": "t"},
     {"type": "closed", "item": 1}),
    ({"type": "closed", "item": True, "ended": 1, "position": "3"}, {"type": "closed"}),
    ({"type": "ready", "items": [{"x": 1, "y": 2, "w": 3, "h": 4, "href": "/a"}, {"x": 1}, "no"], "scale": 1.5},
     {"type": "ready", "items": [{"x": 1, "y": 2, "w": 3, "h": 4}], "scale": 1.5}),
    # Where the small picture's frame and its stop button are; a rectangle missing a side is dropped.
    ({"type": "mini", "item": 1, "frame": {"x": 40, "y": 500.5, "w": 400, "h": 225, "id": "f"},
      "stop": {"x": 1, "y": 2}, "dy": 120},
     {"type": "mini", "item": 1, "frame": {"x": 40, "y": 500.5, "w": 400, "h": 225}, "dy": 120}),
    ({"type": "wheel", "frame": "0,0,1,1", "dy": 1.5}, {"type": "wheel"}),
    ({"item": 0}, None),
    (["play"], None),
    (None, None),
])
def test_clean_report(body, expected):
    assert server.clean_report(body) == expected


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    root = tmp_path_factory.mktemp("site")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-keyout", root / "key.pem", "-out", root / "cert.pem",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                   check=True, capture_output=True)
    media, live = root / "media", root / "live" / "one"
    media.mkdir()
    live.mkdir(parents=True)
    (media / "clip.mp4").write_bytes(bytes(range(256)) * 4)
    (media / "clip.en.vtt").write_text("WEBVTT\n")
    (live / "index.m3u8").write_text("#EXTM3U\n")
    (root / "outside.txt").write_text("not served")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    proc = subprocess.Popen([sys.executable, DEMO / "server.py", "--cert", root / "cert.pem", "--key",
                             root / "key.pem", "--site", DEMO / "site", "--media", media, "--live", root / "live",
                             "--events", root / "events.jsonl", "--port", str(port)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    context = ssl.create_default_context(cafile=str(root / "cert.pem"))

    def request(method, path, headers=None, body=None):
        conn = http.client.HTTPSConnection("localhost", port, context=context, timeout=10)
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response, data

    deadline = time.monotonic() + 10
    while True:
        try:
            request("GET", "/")
            break
        except OSError:
            if time.monotonic() > deadline or proc.poll() is not None:
                proc.kill()
                raise
            time.sleep(0.1)
    yield request, root
    proc.kill()
    out, err = proc.communicate()
    # The server logs nothing at all, so no stream address can end up in a log.
    assert out == b"" and err == b""


def test_pages_and_media(site):
    request, _ = site
    response, _ = request("GET", "/")
    assert (response.status, response.getheader("Location")) == (302, "/webplayer/")
    response, body = request("GET", "/webplayer/")
    assert response.status == 200 and b"app.js" in body
    assert response.getheader("Content-Type") == "text/html; charset=utf-8"
    response, body = request("GET", "/live/one/index.m3u8")
    assert (response.status, body) == (200, b"#EXTM3U\n")
    assert response.getheader("Content-Type") == "application/vnd.apple.mpegurl"
    # WebKit's <track> takes subtitles only with their own type; mpv reads them either way.
    response, body = request("GET", "/media/clip.en.vtt")
    assert (response.status, body, response.getheader("Content-Type")) == (200, b"WEBVTT\n", "text/vtt; charset=utf-8")


@pytest.mark.parametrize("path", ["/media/lost-episode.mp4", "/media/../outside.txt", "/media/%2e%2e/outside.txt",
                                  "/webplayer/../server.py", "/media/", "/elsewhere/clip.mp4"])
def test_what_is_not_served(site, path):
    request, _ = site
    assert request("GET", path)[0].status == 404


def test_byte_ranges(site):
    request, _ = site
    whole = bytes(range(256)) * 4
    response, body = request("GET", "/media/clip.mp4", {"Range": "bytes=1000-"})
    assert (response.status, body) == (206, whole[1000:])
    assert response.getheader("Content-Range") == "bytes 1000-1023/1024"
    response, body = request("GET", "/media/clip.mp4")
    assert (response.status, body, response.getheader("Accept-Ranges")) == (200, whole, "bytes")
    response, body = request("GET", "/media/clip.mp4", {"Range": "bytes=2000-"})
    assert (response.status, response.getheader("Content-Range")) == (416, "bytes */1024")
    response, body = request("HEAD", "/media/clip.mp4")
    assert (response.status, body, response.getheader("Content-Length")) == (200, b"", "1024")


def test_page_reports_keep_only_their_known_fields(site):
    request, root = site
    report = {"type": "closed", "item": 3, "state": "network", "url": "https://player.example/secret.mp4"}
    assert request("POST", "/webplayer/events", body=json.dumps(report))[0].status == 204
    assert request("POST", "/webplayer/events", body="not json")[0].status == 400
    assert request("POST", "/elsewhere", body=json.dumps(report))[0].status == 404
    lines = (root / "events.jsonl").read_text().splitlines()
    assert [json.loads(line) for line in lines] == [{"type": "closed", "item": 3, "state": "network"}]

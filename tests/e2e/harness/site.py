"""The local player site: test pages over HTTPS on the player host, and the channel through which
they report what they saw and run scripts that a test hands them.

Pages load /e2e/agent.js, which reports each document's load ("loaded") and then polls /e2e/next for
scripts of its case. Everything a page sends is kept here, per case, until the site is cleared.
A page may ask for any status with the query parameter "status" (the body is the page all the same),
for a redirect to the address in the parameter "location", or for a cookie: "set_cookie" is sent as
its Set-Cookie header. Every request's Cookie header is kept (`cookies`). A page asked for with the
query parameter "delay" is answered that many seconds late. While the site is silent (`go_silent`
until `answer_again`) it takes every connection for a page and answers none, as a host that has
dropped off the network mid-session; the test channel under /e2e/ and the media answer as before.

Under /media/ the site serves the test media of harness/media.py once `serve_media` was called:
  /media/clip.mp4                      the clip, with Range requests (mpv seeks with them)
  /media/film.mp4                      a longer film, the same way
  /media/subs.vtt                      WebVTT subtitles
  /media/subs-late.vtt                 the same, answered only after SLOW_SUBTITLE_SECONDS
  /media/subs-trickle.vtt              200, then one byte every TRICKLE_INTERVAL seconds (never the whole file)
  /media/subs-away.vtt                 a redirect to the same file on another host (OTHER_ORIGIN)
  /media/body/<name>                   the bytes a test gave `serve_body` for the name, as text/vtt
  /media/missing.mp4                   404
  /media/stall.ts                      200 and MPEG-TS null packets, a few every half second for up to
                                       STALL_SECONDS: the connection stays busy but never gives a picture
  /media/live/<channel>/index.m3u8     a live playlist (no end) of LIVE_WINDOW one-second segments that
                                       slides with the time since the channel was first asked for
  /media/live/<channel>/seg<N>.ts      segment N of the channel (the pre-made files loop)
The channel "drop" shows channel "one" for DROP_AFTER seconds, then answers 404 to everything, as a
server that went away. The channel "blip" shows channel "one", but its playlist says the
stream has ended (EXT-X-ENDLIST) from BLIP_AT for BLIP_SECONDS, as a server restarting for a moment: mpv
plays what is left and reaches the end, and the channel is there again when the player reloads it. Clearing the site restarts every channel's clock.
"""

import http.server
import itertools
import json
import mimetypes
import pathlib
import re
import select
import socketserver
import ssl
import threading
import time
import urllib.parse

from harness.media import SEGMENT_SECONDS, SEGMENTS

PLAYER_HOST = "player.tideloom.tv"
ORIGIN = "https://" + PLAYER_HOST
SITE_ROOT = pathlib.Path(__file__).resolve().parent.parent / "site"
POLL_SECONDS = 4.0

LIVE_WINDOW = 4
DROP_AFTER = 6.0
BLIP_AT = 6.0
BLIP_SECONDS = 3.0
SLOW_SUBTITLE_SECONDS = 12.0
TRICKLE_INTERVAL = 3.0
TRICKLE_SECONDS = 60.0
OTHER_SUBTITLES = "https://elsewhere.example.test/media/subs.vtt"
STALL_SECONDS = 90.0
STALL_INTERVAL = 0.5
# An MPEG-TS null packet: sync byte, PID 0x1FFF, payload only, stuffing.
NULL_PACKET = bytes([0x47, 0x1F, 0xFF, 0x10]) + b"\xff" * 184
_LIVE = re.compile(r"/media/live/([a-z]+)/(?:(index\.m3u8)|seg(\d{1,9})\.ts)")
_RANGE = re.compile(r"bytes=(\d*)-(\d*)")


class ScriptError(Exception):
    """A script sent to a page threw, or the page never answered."""


class _Store:
    """Reports and scripts per case, behind one condition variable."""

    def __init__(self):
        self.cond = threading.Condition()
        self.reports = {}
        self.pending = {}
        self.results = {}
        self.requests = []
        self.cookies = []  # (method, path, Cookie header or None) for every GET and HEAD
        self.media_requests = []  # {"at", "path", "status", "range"} for every request under /media/
        self.media = None  # harness.media.Media
        self.bodies = {}  # name -> bytes served at /media/body/<name>
        self.channel_start = {}  # live channel -> monotonic time of its first request
        self.silent = False  # pages get no answer while set
        self.ids = itertools.count(1)

    def clear(self):
        with self.cond:
            self.reports.clear()
            self.pending.clear()
            self.results.clear()
            self.requests.clear()
            self.cookies.clear()
            self.media_requests.clear()
            self.channel_start.clear()
            self.bodies.clear()
            self.silent = False
            self.cond.notify_all()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "TideLoomE2E"
    store = None  # set on the subclass made by Site

    def log_message(self, *args):
        pass

    def _split(self):
        url = urllib.parse.urlsplit(self.path)
        return url.path, urllib.parse.parse_qs(url.query)

    def _send(self, status, body=b"", content_type="text/plain; charset=utf-8", head_only=False, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        # Pages of another origin (data: documents) report here too.
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head_only:
            self.wfile.write(body)

    def _body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            return json.loads(self.rfile.read(length) or b"null")
        except ValueError:
            return None

    def _record(self):
        path, _ = self._split()
        with self.store.cond:
            self.store.requests.append((self.command, path))
            self.store.cookies.append((self.command, path, self.headers.get("Cookie")))

    def do_OPTIONS(self):
        self._send(204)

    def do_HEAD(self):
        self._record()
        path, _ = self._split()
        if path.startswith("/media/"):
            self._media(path, head_only=True)
        else:
            self._static(head_only=True)

    def do_GET(self):
        self._record()
        path, query = self._split()
        if path == "/e2e/next":
            self._next(query.get("case", ["default"])[0], query.get("load", [None])[0])
        elif path.startswith("/media/"):
            self._media(path)
        else:
            self._static()

    def do_POST(self):
        path, query = self._split()
        case = query.get("case", ["default"])[0]
        body = self._body_json()
        store = self.store
        if path == "/e2e/report" and isinstance(body, dict):
            body["at"] = time.monotonic()
            with store.cond:
                store.reports.setdefault(case, []).append(body)
                store.cond.notify_all()
            self._send(204)
        elif path == "/e2e/result" and isinstance(body, dict):
            with store.cond:
                store.results[body.get("id")] = body
                store.cond.notify_all()
            self._send(204)
        else:
            self._send(404)

    def _gone(self):
        # A client that gave up on its request (a page that navigates aborts its poll; a load the
        # program stopped) leaves the connection readable: at its end.
        try:
            return bool(select.select([self.connection], [], [], 0)[0])
        except (OSError, ValueError):
            return True

    def _next(self, case, load):
        store = self.store
        deadline = time.monotonic() + POLL_SECONDS

        def mine():
            return [j for j in store.pending.get(case, []) if j["load"] in (None, load)]

        gone = self._gone
        with store.cond:
            while not mine():
                left = deadline - time.monotonic()
                if left <= 0 or gone():
                    break
                store.cond.wait(min(left, 0.2))
            jobs = [] if gone() else mine()
            job = jobs[0] if jobs else None
            if job:
                store.pending[case].remove(job)
        if job is None:
            self._send(204)
        else:
            self._send(200, json.dumps({"id": job["id"], "code": job["code"]}).encode(), "application/json")

    def _hold(self, query):
        """Waits out the page's "delay" and the site's silence, or until the client gives up;
        False when it gave up."""
        try:
            until = time.monotonic() + float(query.get("delay", ["0"])[0])
        except ValueError:
            until = time.monotonic()
        with self.store.cond:
            while self.store.silent or time.monotonic() < until:
                if self._gone():
                    return False
                self.store.cond.wait(0.2)
        return True

    def _static(self, head_only=False):
        path, query = self._split()
        if not self._hold(query):
            return
        if "location" in query:  # a server redirect to that address
            self.send_response(302)
            self.send_header("Location", query["location"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/webplayer/":
            path = "/webplayer/index.html"
        file = (SITE_ROOT / path.lstrip("/")).resolve()
        if SITE_ROOT not in file.parents or not file.is_file():
            self._send(404, b"not found", head_only=head_only)
            return
        status = 200
        try:
            status = int(query.get("status", ["200"])[0])
        except ValueError:
            pass
        content_type = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type.endswith("javascript"):
            content_type += "; charset=utf-8"
        headers = [("Set-Cookie", query["set_cookie"][0])] if "set_cookie" in query else []
        self._send(status, file.read_bytes(), content_type, head_only, headers)


    # ---- test media ----

    def _note_media(self, path, status):
        with self.store.cond:
            self.store.media_requests.append({"at": time.monotonic(), "path": path, "status": status,
                                              "range": self.headers.get("Range"), "port": self.client_address[1]})
            self.store.cond.notify_all()

    def _media(self, path, head_only=False):
        media = self.store.media
        live = _LIVE.fullmatch(path)
        if media is None:
            status = 404
        elif path == "/media/clip.mp4":
            status = self._file(media.clip, "video/mp4", head_only, ranges=True)
        elif path == "/media/film.mp4":
            status = self._file(media.film, "video/mp4", head_only, ranges=True)
        elif path == "/media/subs.vtt":
            status = self._file(media.subtitles, "text/vtt; charset=utf-8", head_only)
        elif path == "/media/subs-late.vtt":
            self._note_media(path, 200)
            time.sleep(SLOW_SUBTITLE_SECONDS)
            self._file(media.subtitles, "text/vtt; charset=utf-8", head_only)
            return
        elif path == "/media/subs-trickle.vtt":
            self._note_media(path, 200)
            self._trickle(media.subtitles.read_bytes())
            return
        elif path.startswith("/media/body/") and path[len("/media/body/"):] in self.store.bodies:
            status = 200
            self._send(200, self.store.bodies[path[len("/media/body/"):]], "text/vtt; charset=utf-8", head_only)
        elif path == "/media/subs-away.vtt":
            self.send_response(302)
            self.send_header("Location", OTHER_SUBTITLES)
            self.send_header("Content-Length", "0")
            self.end_headers()
            status = 302
        elif path == "/media/stall.ts":
            self._note_media(path, 200)
            if head_only:
                self._send(200, b"", "video/mp2t", head_only=True)
            else:
                self._stall()
            return
        elif live:
            status = self._live(media, live.group(1), live.group(3), head_only)
        else:
            status = 404
        if status == 404:
            self._send(404, b"not found", head_only=head_only)
        self._note_media(path, status)

    def _file(self, file, content_type, head_only, ranges=False):
        data = file.read_bytes()
        start, end = 0, len(data) - 1
        match = _RANGE.fullmatch((self.headers.get("Range") or "").strip()) if ranges else None
        if match and (match.group(1) or match.group(2)):
            if match.group(1):
                start = int(match.group(1))
                end = min(int(match.group(2)), end) if match.group(2) else end
            else:  # a suffix: the last N bytes
                start = max(0, len(data) - int(match.group(2)))
            if start > end:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return 416
        status = 206 if match and (match.group(1) or match.group(2)) else 200
        body = data[start:end + 1]
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
        self.end_headers()
        if not head_only:
            try:
                self.wfile.write(body)
            except OSError:
                pass  # mpv drops connections when it seeks
        return status

    def _channel_age(self, channel):
        now = time.monotonic()
        with self.store.cond:
            start = self.store.channel_start.setdefault(channel, now)
        return now - start

    def _live(self, media, channel, segment, head_only):
        source = "one" if channel in ("drop", "blip") else channel
        if source not in media.channels():
            return 404
        age = self._channel_age(channel)
        if channel == "drop" and age >= DROP_AFTER:
            return 404
        if segment is not None:
            return self._file(media.segment(source, int(segment)), "video/mp2t", head_only)
        first = int(age // SEGMENT_SECONDS)
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{SEGMENT_SECONDS}",
                 f"#EXT-X-MEDIA-SEQUENCE:{first}",
                 f"#EXT-X-DISCONTINUITY-SEQUENCE:{max(0, first - 1) // SEGMENTS}"]
        for n in range(first, first + LIVE_WINDOW):
            if n > 0 and n % SEGMENTS == 0:  # the files start again from their own first timestamp
                lines.append("#EXT-X-DISCONTINUITY")
            lines += [f"#EXTINF:{SEGMENT_SECONDS:.3f},", f"seg{n}.ts"]
        if channel == "blip" and BLIP_AT <= age < BLIP_AT + BLIP_SECONDS:
            lines.append("#EXT-X-ENDLIST")
        body = ("\n".join(lines) + "\n").encode()
        self._send(200, body, "application/vnd.apple.mpegurl", head_only)
        return 200

    def _trickle(self, data):
        self.send_response(200)
        self.send_header("Content-Type", "text/vtt; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        deadline = time.monotonic() + TRICKLE_SECONDS
        try:
            for byte in data:
                if time.monotonic() > deadline:
                    break
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(TRICKLE_INTERVAL)
        except OSError:
            pass  # the program gave up on it

    def _stall(self):
        self.send_response(200)
        self.send_header("Content-Type", "video/mp2t")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        deadline = time.monotonic() + STALL_SECONDS
        try:
            self.wfile.write(NULL_PACKET * 8)
            while time.monotonic() < deadline:
                time.sleep(STALL_INTERVAL)
                self.wfile.write(NULL_PACKET * 2)
                self.wfile.flush()
        except OSError:
            pass  # the player gave up on it


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake runs in the request's own thread, so a slow client never blocks accept().
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-request (navigations, closed windows) are normal here


class Site:
    """The HTTPS server on 127.0.0.1:443 for the player host. It can be stopped and started again so
    that a test can see the program with nothing listening on the player host."""

    def __init__(self, cert, key, address="127.0.0.1", port=443):
        self.address = (address, port)
        self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.context.load_cert_chain(cert, key)
        self.store = _Store()
        self.handler = type("Handler", (_Handler,), {"store": self.store})
        self.server = None
        self.thread = None

    @property
    def running(self):
        return self.server is not None

    def start(self):
        if self.server:
            return
        self.server = _Server(self.address, self.handler, self.context)
        self.thread = threading.Thread(target=self.server.serve_forever, name="e2e-site", daemon=True)
        self.thread.start()

    def stop(self):
        if not self.server:
            return
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(5)
        self.server = None
        self.thread = None

    def clear(self):
        self.store.clear()

    def go_silent(self):
        """From now on the site's pages get no answer, until `answer_again` (or `clear`)."""
        with self.store.cond:
            self.store.silent = True

    def answer_again(self):
        with self.store.cond:
            self.store.silent = False
            self.store.cond.notify_all()

    # ---- what pages reported ----

    def reports(self, case, kind=None):
        with self.store.cond:
            items = list(self.store.reports.get(case, []))
        return [r for r in items if kind is None or r.get("kind") == kind]

    def wait_report(self, case, kind, timeout=20.0, count=1, where=None):
        """Waits until `count` reports of `kind` (optionally matching `where`) arrived for `case`;
        returns the last of them."""
        deadline = time.monotonic() + timeout
        with self.store.cond:
            while True:
                found = [r for r in self.store.reports.get(case, [])
                         if r.get("kind") == kind and (where is None or where(r))]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no '{kind}' report #{count} for case '{case}' within {timeout:.0f} s; "
                                       f"got {[r.get('kind') for r in self.store.reports.get(case, [])]}")
                self.store.cond.wait(left)

    def requests(self):
        with self.store.cond:
            return list(self.store.requests)

    def cookies(self):
        """(method, path, Cookie header or None) of every GET and HEAD, oldest first."""
        with self.store.cond:
            return list(self.store.cookies)

    # ---- test media ----

    def serve_media(self, media):
        """Serves `media` (harness.media.Media) under /media/."""
        self.store.media = media

    def serve_body(self, name, body):
        """Serves the bytes `body` at /media/body/<name> until the site is cleared."""
        with self.store.cond:
            self.store.bodies[name] = body

    def media_requests(self, path=None, since=None):
        """Requests under /media/ as {"at", "path", "status", "range", "port"} (the client's port),
        oldest first; only those of `path` and at or after the monotonic time `since` when given."""
        with self.store.cond:
            items = list(self.store.media_requests)
        return [r for r in items if (path is None or r["path"] == path) and (since is None or r["at"] >= since)]

    def channel_started(self, channel):
        """Monotonic time of the channel's first request since the site was cleared, or None."""
        with self.store.cond:
            return self.store.channel_start.get(channel)

    # ---- scripts run by the page of a case ----

    def run(self, case, code, timeout=15.0):
        """Runs `code` as the body of an async function in the page of `case` and returns
        {"value": ..., "load": ...}; raises ScriptError when it threw or got no answer.
        The script goes to the document of the case that reported its load last: a poll still
        pending from a document that has gone away must not take it."""
        with self.store.cond:
            job_id = next(self.store.ids)
            loads = [r["load"] for r in self.store.reports.get(case, []) if r.get("kind") == "loaded"]
            job = {"id": job_id, "code": code, "load": loads[-1] if loads else None}
            self.store.pending.setdefault(case, []).append(job)
            self.store.cond.notify_all()
            deadline = time.monotonic() + timeout
            while job_id not in self.store.results:
                left = deadline - time.monotonic()
                if left <= 0:
                    queue = self.store.pending.get(case, [])
                    self.store.pending[case] = [j for j in queue if j["id"] != job_id]
                    raise ScriptError(f"page of case '{case}' did not run the script within {timeout:.0f} s")
                self.store.cond.wait(left)
            result = self.store.results.pop(job_id)
        if not result.get("ok"):
            raise ScriptError(result.get("error", "script failed"))
        return {"value": result.get("value"), "load": result.get("load")}

    def value(self, case, code, timeout=15.0):
        return self.run(case, code, timeout)["value"]


def page_url(name, case, **query):
    """URL of a test page on the player host, e.g. page_url("agent.html", "x", status=503)."""
    params = urllib.parse.urlencode({"case": case, **query})
    return f"{ORIGIN}/e2e/{name}?{params}"

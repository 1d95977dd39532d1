#!/usr/bin/env python3
"""The demo's player site: the web player page, its on-demand media (with byte ranges, which both
WebKit's <video> and mpv use), the live channels' HLS folders, and a small endpoint where the page posts
what happened to its playback so that the unattended demo knows when to take its pictures.

    server.py --cert CRT --key KEY --site DIR --media DIR --live DIR --events FILE

Nothing is logged: addresses of streams stay out of every log."""

import argparse
import http.server
import json
import pathlib
import re
import socketserver
import ssl
import sys
import threading

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".svg": "image/svg+xml",
    ".jpg": "image/jpeg",
    ".png": "image/png",
    ".mp4": "video/mp4",
    ".webm": "video/webm",
    ".m3u8": "application/vnd.apple.mpegurl",
    ".ts": "video/mp2t",
    ".vtt": "text/vtt; charset=utf-8",
}
# What a page report may carry; anything else it sends is dropped before it reaches the file.
REPORT_FIELDS = {"type": str, "item": int, "mode": str, "state": str, "ended": bool, "error": str,
                 "position": (int, float), "duration": (int, float), "step": int, "items": list,
                 "scale": (int, float), "frame": dict, "stop": dict, "dy": int}
CHUNK = 256 * 1024


def clean_rect(rect):
    """A rectangle {x, y, w, h} of numbers, or None."""
    if isinstance(rect, dict) and all(isinstance(rect.get(k), (int, float)) and not isinstance(rect.get(k), bool)
                                      for k in "xywh"):
        return {k: rect[k] for k in "xywh"}
    return None


def clean_report(body):
    """Keeps the known fields of a page report with their expected types, or gives None."""
    if not isinstance(body, dict) or not isinstance(body.get("type"), str):
        return None
    report = {}
    for name, kind in REPORT_FIELDS.items():
        value = body.get(name)
        if isinstance(value, kind) and not (kind is int and isinstance(value, bool)):
            report[name] = value
    if "items" in report:
        report["items"] = [r for r in map(clean_rect, report["items"]) if r is not None]
    for name in ("frame", "stop"):
        if name in report:
            report[name] = clean_rect(report[name])
            if report[name] is None:
                del report[name]
    return report


def parse_range(header, size):
    """Reads a single "bytes=a-b" range against a file of `size` bytes: (start, end) inclusive,
    None for the whole file, or "unsatisfiable"."""
    match = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", header or "")
    if not match or not (match[1] or match[2]):
        return None
    if match[1]:
        start = int(match[1])
        end = min(int(match[2]), size - 1) if match[2] else size - 1
    else:
        start, end = max(0, size - int(match[2])), size - 1
    if size == 0 or start >= size or start > end:
        return "unsatisfiable"
    return start, end


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TideLoomDemo"
    roots = {}          # URL prefix -> folder, set by main()
    events_path = None
    events_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def _plain(self, status, text=""):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _resolve(self, path):
        if path in ("/", "/webplayer"):
            return "redirect"
        if path == "/webplayer/":
            path = "/webplayer/index.html"
        for prefix, folder in self.roots.items():
            if path.startswith(prefix):
                file = (folder / path[len(prefix):]).resolve()
                if folder in file.parents and file.is_file():
                    return file
        return None

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        file = self._resolve(path)
        if file == "redirect":
            self.send_response(302)
            self.send_header("Location", "/webplayer/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if file is None:
            self._plain(404, "not found")
            return
        try:
            data = open(file, "rb")
        except OSError:  # a live segment deleted between the check and the open
            self._plain(404, "not found")
            return
        with data:
            size = pathlib.Path(file).stat().st_size
            wanted = parse_range(self.headers.get("Range"), size)
            if wanted == "unsatisfiable":
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start, end = wanted or (0, size - 1)
            self.send_response(206 if wanted else 200)
            self.send_header("Content-Type", TYPES.get(file.suffix, "application/octet-stream"))
            self.send_header("Content-Length", str(end - start + 1))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Cache-Control", "no-store")
            if wanted:
                self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
            self.end_headers()
            if self.command == "HEAD":
                return
            data.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = data.read(min(CHUNK, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)

    do_HEAD = do_GET

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(min(length, 64 * 1024))
        if self.path.split("?", 1)[0] != "/webplayer/events":
            self._plain(404, "not found")
            return
        try:
            report = clean_report(json.loads(raw or b"null"))
        except ValueError:
            report = None
        if report is None:
            self._plain(400, "bad report")
            return
        with self.events_lock, open(self.events_path, "a") as out:
            out.write(json.dumps(report) + "\n")
        self._plain(204)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake runs in the request's thread so that a slow client never blocks accept().
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # players drop connections mid-transfer when they seek or stop


def main():
    parser = argparse.ArgumentParser()
    for name in ("cert", "key", "site", "media", "live", "events"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--ready", help="a file (or pipe) that gets one line once the site listens")
    args = parser.parse_args()

    Handler.roots = {
        "/webplayer/": pathlib.Path(args.site).resolve(),
        "/media/": pathlib.Path(args.media).resolve(),
        "/live/": pathlib.Path(args.live).resolve(),
    }
    Handler.events_path = args.events
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    server = Server((args.address, args.port), context)
    if args.ready:
        with open(args.ready, "w") as ready:
            ready.write("ready\n")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

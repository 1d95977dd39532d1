"""A plain-HTTP server on 127.0.0.1 for the self-update tests: it serves a manifest and an installer
as the test sets them up and logs every request it gets (method, path, user agent).

Each path answers with a `Reply`: a status, a body, optionally a Content-Length that differs from the
body (the connection is then closed after the body, as a server that went away) and a Location (for a
redirect)."""

import http.server
import socketserver
import threading
import time


class Reply:
    def __init__(self, body=b"", status=200, announced=None, content_type="application/octet-stream", location=None):
        self.body = body if isinstance(body, bytes) else body.encode()
        self.location = location
        self.status = status
        self.announced = len(self.body) if announced is None else announced
        self.content_type = content_type


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        with server.lock:
            server.log.append({"method": "GET", "path": self.path, "user_agent": self.headers.get("User-Agent"),
                               "at": time.monotonic()})
            reply = server.replies.get(self.path)
        if reply is None:
            reply = Reply(b"not found", status=404)
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        if reply.location is not None:
            self.send_header("Location", reply.location)
        self.send_header("Content-Length", str(reply.announced))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            # Large bodies go out in pieces so a slow reader does not hold them all in one write.
            view = memoryview(reply.body)
            for start in range(0, len(view), 1 << 20):
                self.wfile.write(view[start:start + (1 << 20)])
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class UpdateServer:
    """Serves `replies` (path -> Reply) on 127.0.0.1 at a free port."""

    def __init__(self):
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.lock = threading.Lock()
        self._server.log = []
        self._server.replies = {}
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def serve(self, path, reply):
        with self._server.lock:
            self._server.replies[path] = reply

    def requests(self):
        with self._server.lock:
            return list(self._server.log)

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

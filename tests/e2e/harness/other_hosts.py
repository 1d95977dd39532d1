"""Hosts other than the player host, for navigation tests: each records every connection and request it
gets, so a test can prove that the program sent nothing there.

  OtherHost     https://elsewhere.example.test (127.0.0.2:443), certificate from the run's test CA; serves
                an embeddable widget page with links (frame.html) and plain pages that report their load
                to the player site (any other path)
  UntrustedHost https://untrusted.example.test (127.0.0.3:443), with a certificate it signed itself;
                serves the same pages
  LocalService  http://localhost (127.0.0.1:80): some other program's web page on this machine
"""

import html
import http.server
import os
import pathlib
import socketserver
import ssl
import subprocess
import threading
import urllib.parse

OTHER_HOST = "elsewhere.example.test"
OTHER_ORIGIN = "https://" + OTHER_HOST
UNTRUSTED_HOST = "untrusted.example.test"
UNTRUSTED_ORIGIN = "https://" + UNTRUSTED_HOST
AGENT = "https://player.tideloom.tv/e2e/agent.js"

# The widget: a link that navigates its own frame, and one that targets the top-level document.
FRAME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Widget</title>
<style>html, body {{ margin: 0; background: #405060; font: 18px sans-serif; }}
a {{ display: block; width: 240px; height: 80px; margin: 20px; background: #3a6ea5; color: #fff; }}</style>
</head><body>
<a id="inside" href="/landed.html?case={case}-landed">inside the frame</a>
<a id="top" href="{origin}/top.html?x=1" target="_top">whole window</a>
<script src="{agent}?case={case}"></script>
</body></html>
"""

PLAIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Elsewhere</title></head>
<body><p>elsewhere</p><script src="{agent}?case={case}"></script></body></html>
"""


class _Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    owner = None  # set on the subclass made by _Server

    def log_message(self, *args):
        pass

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with self.owner.lock:
            self.owner.requests.append((self.command, self.path, body))
        url = urllib.parse.urlsplit(self.path)
        case = html.escape(urllib.parse.parse_qs(url.query).get("case", ["elsewhere"])[0])
        # Where the widget's own link leads is a widget page too, so a test can click on in it.
        template = FRAME_PAGE if url.path in ("/frame.html", "/landed.html") else PLAIN_PAGE
        page = template.format(case=case, origin=self.owner.origin, agent=AGENT).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(page)

    do_GET = do_POST = do_HEAD = _handle


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, address, context):
        self.owner = owner
        self.context = context
        super().__init__(address, type("Handler", (_Recorder,), {"owner": owner}))

    def get_request(self):
        sock, addr = self.socket.accept()
        with self.owner.lock:
            self.owner.connections += 1
        if self.context is None:
            return sock, addr
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


class _RecordingHost:
    def __init__(self, origin, address, context=None):
        self.origin = origin
        self.lock = threading.Lock()
        self.requests = []  # (method, path, body)
        self.connections = 0
        self.server = _Server(self, address, context)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def clear(self):
        with self.lock:
            self.requests.clear()
            self.connections = 0

    def received(self):
        with self.lock:
            return list(self.requests), self.connections

    def paths(self):
        return [path for _, path, _ in self.received()[0]]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(5)


def _certificate(work, host):
    """A server certificate for `host` signed by the run's test CA."""
    pki = pathlib.Path(os.environ["TIDELOOM_E2E_CA"]).parent
    folder = pathlib.Path(work) / ("pki-" + host)
    folder.mkdir(exist_ok=True)
    key, csr, cert, ext = (folder / n for n in ("server.key", "server.csr", "server.crt", "server.ext"))
    ext.write_text(f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   f"extendedKeyUsage=serverAuth\nsubjectAltName=DNS:{host}\n")
    run = lambda *args: subprocess.run(args, check=True, capture_output=True, timeout=30)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={host}")
    run("openssl", "x509", "-req", "-in", str(csr), "-CA", str(pki / "ca.crt"), "-CAkey", str(pki / "ca.key"),
        "-CAcreateserial", "-days", "2", "-extfile", str(ext), "-out", str(cert))
    return cert, key


def _self_signed_certificate(work, host):
    """A certificate for `host` that it signed itself: no authority the system knows vouches for it."""
    folder = pathlib.Path(work) / ("pki-" + host)
    folder.mkdir(exist_ok=True)
    key, cert = folder / "server.key", folder / "server.crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", f"/CN={host}",
                    "-addext", f"subjectAltName=DNS:{host}"], check=True, capture_output=True, timeout=30)
    return cert, key


def _https_host(origin, host, address, cert, key):
    hosts = pathlib.Path("/etc/hosts")  # the run's own file, bind-mounted over the system's
    if host not in hosts.read_text():
        with hosts.open("a") as f:
            f.write(f"{address} {host}\n")
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return _RecordingHost(origin, (address, 443), context)


def start_other_host(work):
    """The HTTPS host elsewhere.example.test on 127.0.0.2, named in the namespace's hosts file."""
    return _https_host(OTHER_ORIGIN, OTHER_HOST, "127.0.0.2", *_certificate(work, OTHER_HOST))


def start_untrusted_host(work):
    """The HTTPS host untrusted.example.test on 127.0.0.3, with a self-signed certificate."""
    return _https_host(UNTRUSTED_ORIGIN, UNTRUSTED_HOST, "127.0.0.3", *_self_signed_certificate(work, UNTRUSTED_HOST))


def start_local_service():
    """A plain web page on http://localhost, as some other program on the machine might serve."""
    return _RecordingHost("http://localhost", ("127.0.0.1", 80))

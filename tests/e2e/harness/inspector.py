"""Evaluates scripts in whatever page the program's web view shows, through WebKit's remote inspector
(the program starts it on 127.0.0.1 at TIDELOOM_DEVTOOLS_PORT). Used for pages that cannot report
by themselves, such as the embedded start page. A minimal WebSocket client, standard library only."""

import base64
import itertools
import json
import os
import re
import socket
import struct
import time
import urllib.request


class InspectorError(Exception):
    pass


class _Socket:
    def __init__(self, port, path, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise InspectorError(f"inspector refused the connection: {head[:80]!r}")

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise InspectorError("inspector closed the connection")
        self.buf += chunk

    def _need(self, n):
        while len(self.buf) < n:
            self._fill()

    def send(self, obj):
        data = json.dumps(obj).encode()
        head = bytearray([0x81])
        if len(data) < 126:
            head.append(0x80 | len(data))
        elif len(data) < 65536:
            head.append(0x80 | 126)
            head += struct.pack(">H", len(data))
        else:
            head.append(0x80 | 127)
            head += struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(bytes(head) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        message = b""
        while True:
            self._need(2)
            fin, opcode, n = self.buf[0] & 0x80, self.buf[0] & 0x0F, self.buf[1] & 0x7F
            offset = 2
            if n == 126:
                self._need(4)
                n, offset = struct.unpack(">H", self.buf[2:4])[0], 4
            elif n == 127:
                self._need(10)
                n, offset = struct.unpack(">Q", self.buf[2:10])[0], 10
            self._need(offset + n)
            payload, self.buf = self.buf[offset:offset + n], self.buf[offset + n:]
            if opcode == 8:
                raise InspectorError("inspector closed the connection")
            if opcode in (0, 1, 2):
                message += payload
                if fin:
                    return json.loads(message)

    def close(self):
        self.sock.close()


class Inspector:
    """One inspector connection, kept open: WebKit's inspector server copes badly with a connection
    opened right after another closed. The page target inside it changes with navigations."""

    def __init__(self, port):
        self.port = port
        self.ws = None
        self.target = None
        self.ids = itertools.count(1)

    def close(self):
        if self.ws:
            self.ws.close()
            self.ws = None

    def ready(self):
        try:
            self._socket_path()
            return True
        except (OSError, InspectorError):
            return False

    def evaluate(self, expression, timeout=10.0):
        """Runs `expression` (awaited when it gives a promise) in the page and returns its value as JSON."""
        deadline = time.monotonic() + timeout
        # Always a promise, so that one awaitPromise gives the value of plain and async expressions.
        result = self._call("Runtime.evaluate", {"expression": f"(async () => ({expression}))()"}, deadline)
        self._check(result)
        result = self._call("Runtime.awaitPromise", {"promiseObjectId": result["result"]["objectId"],
                                                     "returnByValue": True}, deadline)
        self._check(result)
        return result["result"].get("value")

    def run(self, body, timeout=10.0):
        """Runs `body` as an async function's body in the page, like Site.run does for test pages."""
        return self.evaluate(f"(async () => {{ {body} }})()", timeout)

    def navigate(self, url, timeout=10.0):
        """Loads `url` in the top frame as the browser itself would; the program's navigation policy
        still decides. (WebKit keeps data: URLs out of the top frame even this way.)"""
        self._call("Page.navigate", {"url": url}, time.monotonic() + timeout)

    def wait_href(self, accept, timeout):
        """Waits until the shown page's address passes `accept` and that page has finished loading
        (its load event has run, after the program's own scripts); returns the address. Errors while a
        page goes away mid-question count as not yet."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last, state = self.evaluate("[location.href, document.readyState]", timeout=3)
            except (OSError, InspectorError, TypeError, ValueError):
                last, state = None, None
            if last is not None and accept(last) and state == "complete":
                return last
            time.sleep(0.2)
        raise TimeoutError(f"page address not reached within {timeout:.0f} s (last: {last})")

    # ---- protocol ----

    def _socket_path(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=5) as r:
            page = r.read().decode("utf-8", "replace")
        m = re.search(r"/socket/\d+/\d+/WebPage", page)
        if not m:
            raise InspectorError("no inspectable page")
        return m.group(0)

    @staticmethod
    def _check(result):
        if result.get("wasThrown"):
            raise InspectorError(result["result"].get("description", "script threw"))

    def _next(self, deadline):
        """Reads one message, keeping track of the page target; returns the answer of a call inside the page target, if that is what came."""
        self.ws.sock.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            msg = self.ws.receive()
        except (OSError, InspectorError):
            self.close()
            raise
        method, params = msg.get("method"), msg.get("params", {})
        if method == "Target.targetCreated":
            info = params["targetInfo"]
            if info.get("type") == "page" and not info.get("isProvisional"):
                self.target = info["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self.target = params["newTargetId"]
        elif method == "Target.targetDestroyed":
            if params.get("targetId") == self.target:
                self.target = None
        elif method == "Target.dispatchMessageFromTarget":
            inner = json.loads(params["message"])
            if "id" in inner:
                return inner
        return None

    def _call(self, method, params, deadline):
        if self.ws is None:
            self.ws = _Socket(self.port, self._socket_path(), max(1.0, deadline - time.monotonic()))
            self.target = None
        while self.target is None:
            if time.monotonic() > deadline:
                raise InspectorError("no page target")
            self._next(deadline)
        call_id = next(self.ids)
        self.ws.send({"id": call_id, "method": "Target.sendMessageToTarget",
                      "params": {"targetId": self.target,
                                 "message": json.dumps({"id": call_id, "method": method, "params": params})}})
        while True:
            if time.monotonic() > deadline:
                raise InspectorError(f"no answer to {method} in time")
            inner = self._next(deadline)
            if inner is None or inner["id"] != call_id:
                continue
            if "error" in inner:
                raise InspectorError(inner["error"].get("message"))
            return inner.get("result", {})

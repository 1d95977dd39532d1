"""A small client of mpv's JSON IPC socket (the program opens one when TIDELOOM_MPV_IPC names a path
in its runtime folder): one connection per call, one command, its answer."""

import json
import socket
import time


class IpcError(Exception):
    """No socket, no answer, or mpv answered with an error."""


def command(path, *args, timeout=5.0):
    """Runs one mpv command and returns its "data"; raises IpcError on an error answer."""
    request_id = int(time.monotonic() * 1000) % 1_000_000
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(timeout)
            sock.connect(str(path))
            sock.sendall(json.dumps({"command": list(args), "request_id": request_id}).encode() + b"\n")
            buffer = b""
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                buffer += chunk
                *lines, buffer = buffer.split(b"\n")
                for line in lines:
                    message = json.loads(line) if line.strip() else {}
                    if message.get("request_id") != request_id or "event" in message:
                        continue  # events and answers to others
                    if message.get("error") != "success":
                        raise IpcError(f"mpv: {args[0]} {args[1:2]}: {message.get('error')}")
                    return message.get("data")
    except OSError as e:
        raise IpcError(f"mpv IPC: {e}") from None
    raise IpcError("mpv IPC: no answer")


def get(path, name, timeout=5.0):
    return command(path, "get_property", name, timeout=timeout)


def try_get(path, name):
    """The property's value, or None when there is no socket or mpv has no value for it."""
    try:
        return get(path, name, timeout=2.0)
    except IpcError:
        return None

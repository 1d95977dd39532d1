"""A launcher's part of xdg-activation, on the Wayland wire itself (no client library needed): asks the
compositor for an activation token, as a dock does before it starts a program with
XDG_ACTIVATION_TOKEN, prints it and stays connected until its standard input closes (a compositor may
drop a launcher's tokens when it goes).

    WAYLAND_DISPLAY=... XDG_RUNTIME_DIR=... /usr/bin/python3 activation_token.py
"""

import os
import socket
import struct
import sys

DISPLAY, REGISTRY, CALLBACK, ACTIVATION, TOKEN = 1, 2, 3, 4, 5


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


class Wire:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, object_id, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", object_id, ((8 + len(payload)) << 16) | opcode) + payload)

    def events(self):
        while True:
            while len(self.buffer) >= 8:
                object_id, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                payload, self.buffer = self.buffer[8:size], self.buffer[size:]
                yield object_id, word & 0xFFFF, payload
            data = self.sock.recv(65536)
            if not data:
                sys.exit("the compositor closed the connection")
            self.buffer += data


def read_string(payload, offset):
    length = struct.unpack_from("<I", payload, offset)[0]
    text = payload[offset + 4:offset + 4 + length - 1].decode()
    return text, offset + 4 + length + (-length % 4)


def main():
    name = os.environ["WAYLAND_DISPLAY"]
    wire = Wire(name if name.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], name))
    wire.send(DISPLAY, 1, struct.pack("<I", REGISTRY))  # get_registry
    wire.send(DISPLAY, 0, struct.pack("<I", CALLBACK))  # sync: the globals come before its answer
    found = None
    for object_id, opcode, payload in wire.events():
        if object_id == DISPLAY and opcode == 0:
            sys.exit("protocol error")
        if object_id == REGISTRY and opcode == 0:
            global_name = struct.unpack_from("<I", payload)[0]
            interface, _ = read_string(payload, 4)
            if interface == "xdg_activation_v1":
                found = global_name
        if object_id == CALLBACK and opcode == 0:
            break
    if found is None:
        sys.exit("the compositor offers no xdg_activation_v1")
    wire.send(REGISTRY, 0, struct.pack("<I", found) + string("xdg_activation_v1") + struct.pack("<II", 1, ACTIVATION))
    wire.send(ACTIVATION, 1, struct.pack("<I", TOKEN))  # get_activation_token
    wire.send(TOKEN, 3)  # commit
    for object_id, opcode, payload in wire.events():
        if object_id == DISPLAY and opcode == 0:
            sys.exit("protocol error")
        if object_id == TOKEN and opcode == 0:
            print(read_string(payload, 0)[0], flush=True)
            break
    sys.stdin.read()


if __name__ == "__main__":
    main()

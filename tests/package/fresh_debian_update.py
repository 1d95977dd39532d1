"""The two helpers of fresh-debian-update.sh that want more than a shell.

  serve DEB VERSION LOG   offers DEB as VERSION in an update manifest on 127.0.0.1 (plain http, which
                          the program accepts from a manifest given by TIDELOOM_UPDATE_MANIFEST there);
                          prints the manifest's address, then appends "PATH USER-AGENT" to LOG for each
                          request until it is ended.
  agent ROOT PID LOG      runs polkit's text agent inside ROOT for the process PID on a terminal of its
                          own and types the password from $AGENT_PASSWORD when it asks, as the user would
                          in a desktop's password dialog; LOG gets what the agent showed. Prints "ready"
                          once the agent is registered; runs until it is ended.
"""

import hashlib
import json
import os
import pathlib
import pty
import select
import signal
import sys
import termios
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
from harness.update_server import Reply, UpdateServer  # noqa: E402


def serve(deb, version, log):
    package = pathlib.Path(deb).read_bytes()
    server = UpdateServer()
    path = "/downloads/" + pathlib.Path(deb).name
    entry = {"version": version, "url": server.url(path), "sha256": hashlib.sha256(package).hexdigest(),
             "bytes": len(package)}
    server.serve("/latest.json", Reply(json.dumps({"linux": entry}), content_type="application/json"))
    server.serve(path, Reply(package))
    print(server.url("/latest.json"), flush=True)
    written = 0
    with open(log, "a") as out:
        while True:
            requests = server.requests()
            for request in requests[written:]:
                out.write(f"{request['path']} {request['user_agent']}\n")
            out.flush()
            written = len(requests)
            time.sleep(0.2)


def agent(root, pid, log):
    password = os.environ["AGENT_PASSWORD"].encode()
    # The agent closes this pipe's end, which it inherits, once polkit has taken it; only then may the
    # install be asked for.
    ready_read, ready_write = os.pipe()
    os.set_inheritable(ready_write, True)
    child, terminal = pty.fork()
    if child == 0:
        os.close(ready_read)
        os.execvp("chroot", ["chroot", root, "pkttyagent", "--process", pid, "--notify-fd", str(ready_write)])
    os.close(ready_write)
    # The agent answers polkit only after it has shown the outcome, so it runs on until it is no longer
    # needed: ending this helper ends it.
    signal.signal(signal.SIGTERM, lambda *_: (os.kill(child, signal.SIGTERM), os._exit(0)))
    shown = b""
    typed = False
    with open(log, "wb") as out:
        while True:
            watched = [terminal] + ([ready_read] if ready_read >= 0 else [])
            readable, _, _ = select.select(watched, [], [], 0.1)
            if ready_read in readable:
                os.read(ready_read, 64)
                print("ready", flush=True)
                os.close(ready_read)
                ready_read = -1
            if terminal in readable:
                try:
                    chunk = os.read(terminal, 4096)
                except OSError:  # the agent ended and its terminal went with it
                    break
                if not chunk:
                    break
                shown += chunk
                out.write(chunk)
                out.flush()
            # The agent turns echo off after its prompt, discarding what was typed before, so the password
            # goes in once echo is off (the pseudo-terminal's settings are shared by both ends).
            asking = shown.rstrip(b" ").endswith(b"Password:")
            if asking and not typed and not termios.tcgetattr(terminal)[3] & termios.ECHO:
                os.write(terminal, password + b"\n")
                typed = True
    os.waitpid(child, 0)


if __name__ == "__main__":
    if sys.argv[1:2] == ["serve"] and len(sys.argv) == 5:
        serve(*sys.argv[2:])
    elif sys.argv[1:2] == ["agent"] and len(sys.argv) == 5:
        agent(*sys.argv[2:])
    else:
        sys.exit(__doc__)

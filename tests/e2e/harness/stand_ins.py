"""The stand-in services of the test session bus (harness/session_manager.py, harness/portal.py), run
as their own processes, and the calls they recorded."""

import json
import os
import pathlib
import subprocess
import tempfile

from harness import x11

IDLE = 8  # GTK_APPLICATION_INHIBIT_IDLE


class StandInSessionManager:
    """A stand-in service of harness/ (the session manager, or the portal: harness/portal.py) and the
    calls it recorded."""

    def __init__(self, script="session_manager.py"):
        self.file = pathlib.Path(tempfile.mkdtemp(prefix="sm-", dir=os.environ["TIDELOOM_E2E_WORK"])) / "calls"
        self.file.touch()
        script = pathlib.Path(__file__).parent / script
        self.proc = subprocess.Popen(["/usr/bin/python3", str(script), str(self.file)], stdout=subprocess.PIPE,
                                     text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def calls(self):
        return [json.loads(line) for line in self.file.read_text().splitlines()]

    def wait_calls(self, count, timeout=10):
        return x11.wait_until(lambda: (lambda c: c if len(c) >= count else None)(self.calls()), timeout,
                              what=f"{count} session manager calls (have {self.calls()})")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)

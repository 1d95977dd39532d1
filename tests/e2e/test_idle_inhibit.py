"""The screensaver held off while a stream plays natively over the whole window, through a stand-in
session manager on the test bus that records GTK's Inhibit and Uninhibit calls: held once the picture
fills the window, released when the channel goes small, when the film ends, or when the program closes."""

import json
import os
import pathlib
import subprocess
import tempfile

import pytest

from harness import x11
from test_playback import CLOSED, Session, request, wait_first_picture
from test_small_picture import LIVE, SmallSession

IDLE = 8  # GTK_APPLICATION_INHIBIT_IDLE


class StandInSessionManager:
    """A stand-in service of harness/ (the session manager, or the portal: harness/portal.py) and the
    calls it recorded."""

    def __init__(self, script="session_manager.py"):
        self.file = pathlib.Path(tempfile.mkdtemp(prefix="sm-", dir=os.environ["TIDELOOM_E2E_WORK"])) / "calls"
        self.file.touch()
        script = pathlib.Path(__file__).parent / "harness" / script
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


@pytest.fixture
def session_manager():
    # Owned before the program starts: GTK looks for the session manager once, at start-up.
    manager = StandInSessionManager()
    yield manager
    manager.stop()


def held(manager, program):
    inhibit = manager.wait_calls(1)[0]
    assert (inhibit["call"], inhibit["app_id"], inhibit["flags"] & IDLE) == ("Inhibit", "tv.tideloom.Player", IDLE)
    assert inhibit["toplevel_xid"] == program.window
    return inhibit["cookie"]


def test_held_while_a_live_channel_fills_the_window_and_released_when_it_goes_small(media_site, player,
                                                                                    session_manager):
    small = SmallSession(media_site, player, "idle_small")
    assert session_manager.calls() == []  # the page alone holds nothing off
    assert small.play(request(LIVE, "idle", kind="live", mini=True)) is True
    wait_first_picture(small)
    cookie = held(session_manager, small.program)

    x11.key("Escape")
    assert small.wait_event(CLOSED, timeout=10)["data"]["detail"]["mini"] is True
    small.wait_hidden()
    assert session_manager.wait_calls(2)[1] == {"call": "Uninhibit", "cookie": cookie}
    # Placed small over the page's frame it still lets the desktop blank.
    small.place_frame()
    small.wait_placed(200, 120, 480, 270)
    small.playing()
    assert len(session_manager.calls()) == 2


@pytest.mark.parametrize("end", ["film-ends", "program-closes"])
def test_released_when_playback_ends(media_site, player, session_manager, end):
    film = Session(media_site, player, f"idle_{end}")
    assert film.play(request("/media/clip.mp4", "idle")) is True
    wait_first_picture(film)
    cookie = held(session_manager, film.program)
    if end == "film-ends":
        assert film.wait_event(CLOSED, timeout=30)["data"]["detail"]["ended"] is True
    else:
        film.program.close()
    release = session_manager.wait_calls(2)[1]
    assert release["cookie"] == cookie and release["call"] in (("Uninhibit",) if end == "film-ends"
                                                               else ("Uninhibit", "Gone"))

"""The desktop's low-memory warnings reach the program (GLib's GMemoryMonitor, here through a stand-in
low-memory-monitor on a private system bus), whatever their level."""

import os
import tempfile

import pytest

from harness import x11
from harness.low_memory_monitor import LowMemoryMonitor
from harness.packagekit import SystemBus
from harness.site import page_url


@pytest.fixture
def system_bus(player):
    # A short path: a socket's address holds at most 107 bytes.
    bus = SystemBus(tempfile.mkdtemp(prefix="bus.", dir=os.environ["TIDELOOM_E2E_WORK"]))
    yield bus
    bus.stop()


@pytest.fixture
def monitor(system_bus):
    service = LowMemoryMonitor(system_bus)
    yield service
    service.stop()


def test_every_low_memory_warning_reaches_the_program_whatever_its_level(site, player, system_bus, monitor):
    program = player.start(url=page_url("agent.html", "memory"), env={"DBUS_SYSTEM_BUS_ADDRESS": system_bus.address})
    site.wait_report("memory", "loaded")
    for level in (50, 100, 255):  # low, medium, critical
        line = f"memory_pressure level={level}"

        def heard():
            # The program starts listening only after its first picture, and GLib then subscribes on
            # its own time: the warning is sent again until it is heard.
            if line in program.home.timing_lines():
                return True
            monitor.warn(level)
            return None
        x11.wait_until(heard, 20, interval=0.3, what=f"the program to hear a warning of level {level}")


def test_a_low_memory_warning_gives_the_idle_spare_player_back(site, player, system_bus, monitor):
    program = player.start(url=page_url("agent.html", "memory"), env={"DBUS_SYSTEM_BUS_ADDRESS": system_bus.address})
    site.wait_report("memory", "loaded")
    x11.wait_until(lambda: "native_spare ready" in program.home.timing_lines(), 20, interval=0.2,
                   what="a spare player made ready")

    def dropped():
        if "native_spare dropped: memory is short" in program.home.timing_lines():
            return True
        monitor.warn(100)
        return None
    x11.wait_until(dropped, 20, interval=0.3, what="the spare player given back")

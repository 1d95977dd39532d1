"""Fullscreen from the F11 key and from the page's own element fullscreen, seen on the real window."""

import pytest

from harness import x11
from harness.site import page_url

SCREEN = (1920, 1080)


def open_page(site, player):
    program = player.start(url=page_url("fullscreen.html", "fs"))
    loaded = site.wait_report("fs", "loaded")
    x11.activate(program.window)
    # A click on an empty part of the page gives it the keyboard.
    x11.click_in(program.window, loaded["data"]["rects"]["blank"])
    site.wait_report("fs", "click")
    return program, loaded


def wait_fullscreen(program, on):
    x11.wait_until(lambda: x11.is_fullscreen(program.window) == on, 10, what=f"fullscreen {on}")
    size = (1920, 1080) if on else (1280, 800)
    x11.wait_until(lambda: (x11.geometry(program.window).width, x11.geometry(program.window).height) == size,
                   10, what=f"window size {size}")


def test_f11_toggles_fullscreen(site, player):
    program, _ = open_page(site, player)
    x11.key("F11")
    wait_fullscreen(program, True)
    x11.key("F11")
    wait_fullscreen(program, False)


@pytest.mark.parametrize("f11_first", [False, True], ids=["windowed", "already-fullscreen"])
def test_element_fullscreen_fills_the_screen_and_leaving_it_restores_the_window(site, player, f11_first):
    program, loaded = open_page(site, player)
    if f11_first:
        x11.key("F11")
        wait_fullscreen(program, True)
    # A real click: the page may enter element fullscreen only from a user gesture.
    x11.click_in(program.window, loaded["data"]["rects"]["enter"])
    assert site.wait_report("fs", "click", count=2)["data"] == "enter"
    x11.wait_until(lambda: site.value("fs", "return document.fullscreenElement ? document.fullscreenElement.id : null;")
                   == "video", 10, what="element fullscreen")
    wait_fullscreen(program, True)

    site.value("fs", "await document.exitFullscreen();")
    x11.wait_until(lambda: site.value("fs", "return document.fullscreenElement === null;"), 10,
                   what="element fullscreen left")
    # The window goes back to what it was before the element went fullscreen.
    wait_fullscreen(program, f11_first)
    if f11_first:
        x11.key("F11")
        wait_fullscreen(program, False)

/*
 * Checks where a window opens and which geometry is kept for the next launch. The OpeningPlace
 * cases pass a saved geometry, if there is one, and a monitor list to opening_place; a separate
 * test feeds geometry_to_keep a normal geometry, with and without Wayland.
 */
#include "shell/window_place.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace tideloom {
namespace {

// A laptop panel on the left and a larger primary monitor to its right, with a 30-pixel top bar.
std::vector<MonitorArea> const two_monitors {
    { { 0, 0, 1366, 768 }, false },
    { { 1366, 30, 2560, 1410 }, true },
};

struct WindowPlaceCase {
    char const* what;
    std::optional<WindowGeometry> saved;
    std::vector<MonitorArea> monitors;
    std::optional<WindowPoint> expected;
};

class OpeningPlace : public testing::TestWithParam<WindowPlaceCase> { };

TEST_P(OpeningPlace, IsTheSavedPlaceOrTheMiddleOfThePrimaryMonitor)
{
    auto const& c = GetParam();
    // 1280 by 800 is the size to centre when nothing is saved: on a 1920x1080 monitor that gives
    // (1920 - 1280) / 2 = 320 and (1080 - 800) / 2 = 140.
    EXPECT_EQ(opening_place(c.saved, 1280, 800, c.monitors), c.expected) << c.what;
}

// A saved place at 1302,704 leaves 64 pixels each way on the 1366x768 panel and is kept; x = 1303
// leaves 63, so the 1000x600 window is centred at 183,84. Centring 3000x2000 would give a corner
// left of and above the monitor, hence 1366,30. In the Wayland row 0,0 lies on the laptop panel,
// so the last flag alone keeps it from being used.
INSTANTIATE_TEST_SUITE_P(Cases, OpeningPlace, testing::Values(
    WindowPlaceCase { "first launch: centred on the primary monitor, not the first", std::nullopt, two_monitors,
        WindowPoint { 1366 + (2560 - 1280) / 2, 30 + (1410 - 800) / 2 } },
    WindowPlaceCase { "no monitor is primary: the first one", std::nullopt,
        { { { 0, 0, 1920, 1080 }, false }, { { 1920, 0, 1920, 1080 }, false } }, WindowPoint { 320, 140 } },
    WindowPlaceCase { "saved on the laptop panel", WindowGeometry { 1000, 600, 100, 50, false }, two_monitors,
        WindowPoint { 100, 50 } },
    WindowPlaceCase { "saved just far enough onto a monitor", WindowGeometry { 1000, 600, 1366 - 64, 768 - 64, false },
        { two_monitors[0] }, WindowPoint { 1366 - 64, 768 - 64 } },
    WindowPlaceCase { "saved one pixel too far off", WindowGeometry { 1000, 600, 1366 - 63, 0, false },
        { two_monitors[0] }, WindowPoint { 183, 84 } },
    WindowPlaceCase { "saved on a monitor that is gone: its size, centred on the primary",
        WindowGeometry { 1000, 640, 5000, 4000, false }, two_monitors, WindowPoint { 1366 + 780, 30 + 385 } },
    WindowPlaceCase { "larger than the monitor: its top-left corner", WindowGeometry { 3000, 2000, -9000, 0, false },
        two_monitors, WindowPoint { 1366, 30 } },
    WindowPlaceCase { "saved in a Wayland session, without a place: its size, centred on the primary",
        WindowGeometry { 1000, 640, 0, 0, false, false }, two_monitors, WindowPoint { 1366 + 780, 30 + 385 } },
    WindowPlaceCase { "no monitors at all", std::nullopt, {}, std::nullopt }));

TEST(GeometryToKeep, AWaylandSessionKeepsSizeAndMaximisedStateOnly)
{
    // Where the window was while neither maximised nor fullscreen, as GTK last reported it.
    WindowGeometry const normal { 1000, 640, 150, 120, false };
    for (bool maximized : { false, true }) {
        auto x11 = geometry_to_keep(normal, maximized, false);
        EXPECT_EQ(std::tuple(x11.width, x11.height, x11.x, x11.y, x11.maximized, x11.positioned),
            std::tuple(1000, 640, 150, 120, maximized, true));
        auto wayland = geometry_to_keep(normal, maximized, true);
        // x and y are left out of this comparison, since positioned is false and opening_place
        // then centres the window.
        EXPECT_EQ(std::tuple(wayland.width, wayland.height, wayland.maximized, wayland.positioned),
            std::tuple(1000, 640, maximized, false));
    }
}

}
}

#include "shell/surface_place.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

namespace tideloom {
namespace {

// Compared as a list, so a failure prints the four numbers.
std::array<int, 4> fields(SurfaceRect r)
{
    return { r.x, r.y, r.width, r.height };
}

struct SurfacePlaceCase {
    char const* name;
    SurfaceRect device;
    int scale_factor;
    double zoom;
    SurfaceRect logical;
};

// The page's frame at CSS (200, 120) 480 by 270 arrives as CSS pixels times devicePixelRatio, which
// is the scale factor; the zoom stretches CSS pixels on top of that.
TEST(SurfacePlace, DevicePixelsToLogicalPixels)
{
    SurfacePlaceCase const cases[] = {
        { "scale 1", { 200, 120, 480, 270 }, 1, 1.0, { 200, 120, 480, 270 } },
        { "scale 2", { 400, 240, 960, 540 }, 2, 1.0, { 200, 120, 480, 270 } },
        { "zoom 1.5", { 200, 120, 480, 270 }, 1, 1.5, { 300, 180, 720, 405 } },
        { "scale 2 and zoom 2", { 400, 240, 960, 540 }, 2, 2.0, { 400, 240, 960, 540 } },
        { "partly outside", { -101, -51, 400, 300 }, 1, 1.0, { -101, -51, 400, 300 } },
        // Odd device pixels at scale 2: each edge to the nearest logical pixel, halves away from zero.
        { "odd at scale 2", { 401, 241, 961, 539 }, 2, 1.0, { 201, 121, 480, 269 } },
        { "negative odd at scale 2", { -61, -41, 200, 100 }, 2, 1.0, { -31, -21, 101, 51 } },
        { "no scale factor", { 10, 20, 40, 24 }, 0, 1.0, { 10, 20, 40, 24 } },
        { "unusable zoom", { 10, 20, 40, 24 }, 1, std::numeric_limits<double>::quiet_NaN(), { 10, 20, 40, 24 } },
        { "zero zoom", { 10, 20, 40, 24 }, 1, 0.0, { 10, 20, 40, 24 } },
        // X11 coordinates are 16-bit: cut at 30000 device pixels, leaving at least a pixel.
        { "far out at zoom 2", { 20000, -20000, 20000, 100 }, 1, 2.0, { 30000, -30000, 1, 1 } },
        { "far out at scale 2", { 20000, 0, 20000, 100 }, 2, 4.0, { 15000, 0, 1, 200 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fields(logical_surface_place(c.device, c.scale_factor, c.zoom)), fields(c.logical));
    }
}
TEST(SurfacePlace, IsCutToTheWindow)
{
    struct Case {
        char const* name;
        SurfaceRect place;
        std::optional<SurfaceRect> clipped;
    };
    Case const cases[] = {
        { "inside", { 10, 20, 320, 180 }, SurfaceRect { 10, 20, 320, 180 } },
        { "the whole window", { 0, 0, 1280, 720 }, SurfaceRect { 0, 0, 1280, 720 } },
        { "20000 by 20000", { 0, 0, 20000, 20000 }, SurfaceRect { 0, 0, 1280, 720 } },
        { "partly above and left", { -100, -50, 400, 300 }, SurfaceRect { 0, 0, 300, 250 } },
        { "partly right and below", { 1200, 700, 400, 300 }, SurfaceRect { 1200, 700, 80, 20 } },
        { "wholly outside", { 1300, 0, 100, 100 }, std::nullopt },
        { "touching the edge", { -100, 0, 100, 100 }, std::nullopt },
    };
    for (auto const& c : cases) {
        auto clipped = clip_surface_place(c.place, 1280, 720);
        ASSERT_EQ(clipped.has_value(), c.clipped.has_value()) << c.name;
        if (clipped) {
            EXPECT_EQ(fields(*clipped), fields(*c.clipped)) << c.name;
        }
    }
}

// A buffer the compositor would refuse at the surface's scale (left at the old size by a resize, or
// EGL's first) goes at scale 1 instead.
TEST(SurfacePlace, WaylandBufferScaleDividesTheBuffer)
{
    struct Case {
        int width, height, scale, expected;
    };
    Case const cases[] = {
        { 2560, 1600, 2, 2 },
        { 1280, 800, 1, 1 },
        { 1, 1, 2, 1 },       // EGL's first buffer on a HiDPI window
        { 961, 540, 2, 1 },   // an odd width left over from scale 1
        { 1440, 810, 3, 3 },
        { 1440, 811, 3, 1 },
        { 0, 0, 2, 1 },
        { 640, 360, 0, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.scale));
        EXPECT_EQ(wayland_buffer_scale(c.width, c.height, c.scale), c.expected);
    }
}

}
}

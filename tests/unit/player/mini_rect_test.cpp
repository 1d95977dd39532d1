/*
 * Follows the page's rectangle for the small picture from JSON to the video surface. The first two
 * tests call the reader and the conversion to window pixels directly, with no player behind them.
 * The last one runs a bench player, because there the result also depends on whether the player is
 * small at that moment. A rectangle that is hidden, too small or not finite gives no place, and
 * the surface is then hidden.
 */
#include "../support/player_bench.h"
#include "../support/read_json.h"

#include "player/mini_rect.h"
#include "player/small_mode.h"

#include <cmath>
#include <limits>

namespace tideloom {
namespace {

Result<MiniRect> read(std::string_view json) { return test::read_json(json, read_mini_rect); }

TEST(MiniRect, ReadsObjectsAndShortArrays)
{
    auto object = read(R"({"x":10,"y":20.5,"width":320,"height":180,"visible":true,"scale":2,"other":"x"})");
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->y, 20.5);
    EXPECT_TRUE(object->visible);
    EXPECT_EQ(object->scale, 2);

    // An array fills the fields in order: x, y, width, height, visible, scale. Those past its end
    // keep their defaults.
    auto array = read(R"([1,2,3])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->height, 0);
    EXPECT_FALSE(array->visible);
    EXPECT_EQ(array->scale, 1);

    // A seventh element, a repeated key or a visible that is no boolean refuses the whole
    // rectangle, while the unknown key above was skipped.
    EXPECT_FALSE(read(R"([1,2,3,4,true,1,7])"));
    EXPECT_FALSE(read(R"({"x":1,"x":2})"));
    EXPECT_FALSE(read(R"({"visible":"yes"})"));
}

TEST(MiniRect, WindowPixelsFromPagePixels)
{
    double const nan = std::nan("");
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        MiniRect rect;
        std::optional<SurfaceRect> expected;
    };
    // The minimum of 40 by 24 is checked after rounding, so 39.5 by 23.5 passes. Positions are
    // held to 20000 either way and sizes to 20000, so a width of 1e9 becomes 20000.
    Case const cases[] = {
        { { 10, 20, 320, 180, true, 1 }, SurfaceRect { 10, 20, 320, 180 } },
        { { 10, 20, 320, 180, true, 2 }, SurfaceRect { 20, 40, 640, 360 } },
        { { 10, 20, 320, 180, false, 1 }, std::nullopt },
        { {}, std::nullopt },
        { { 0, 0, 39, 24, true, 1 }, std::nullopt },
        { { 0, 0, 40, 23, true, 1 }, std::nullopt },
        { { 0, 0, 40, 24, true, 1 }, SurfaceRect { 0, 0, 40, 24 } },
        { { 0, 0, 39.5, 23.5, true, 1 }, SurfaceRect { 0, 0, 40, 24 } },       // halves round away from zero
        { { -10.5, -0.5, 100, 100, true, 1 }, SurfaceRect { -11, -1, 100, 100 } },
        { { 10, 10, 100, 100, true, 0.1 }, SurfaceRect { 5, 5, 50, 50 } },     // scale at least 0.5
        { { 10, 10, 100, 100, true, 8 }, SurfaceRect { 50, 50, 500, 500 } },   // at most 5
        { { 30000, -30000, 1e9, 100, true, 1 }, SurfaceRect { 20000, -20000, 20000, 100 } },
        { { nan, 0, 100, 100, true, 1 }, std::nullopt },
        { { 0, 0, inf, 100, true, 1 }, std::nullopt },
        { { 0, 0, 100, 100, true, nan }, std::nullopt },
    };
    for (auto const& c : cases) {
        auto place = small_picture_place(c.rect);
        EXPECT_EQ(place, c.expected) << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height
                                     << " visible=" << c.rect.visible << " scale=" << c.rect.scale;
    }
}

TEST(MiniRect, PlacesTheSmallPictureOnlyWhileSmall)
{
    test::PlayerBench bench;
    place_small_picture(*bench.shared, { 0, 0, 320, 180, true, 1 });
    EXPECT_EQ(bench.timing_lines().back(), "mini_rect ignored: not small");

    ASSERT_TRUE(bench.play(test::live_channel(true, true)));
    place_small_picture(*bench.shared, { 8, 16, 320, 180, true, 1.5 });
    bench.settle();
    ASSERT_TRUE(bench.surface()->visible);
    EXPECT_EQ(bench.surface()->placed, (SurfaceRect { 12, 24, 480, 270 }));

    place_small_picture(*bench.shared, { 8, 16, 320, 180, false, 1 });
    bench.settle();
    EXPECT_FALSE(bench.surface()->visible);

    // A rectangle that arrives after the player left small mode changes nothing.
    place_small_picture(*bench.shared, { 8, 16, 320, 180, true, 1 });
    // No settle stands between the rectangle above and this call, so the player leaves small mode
    // before the bench has run the pending turns.
    ASSERT_TRUE(bench.on_worker([&] { return expand(bench.shared); }));
    bench.settle();
    EXPECT_TRUE(bench.surface()->visible);
    // No placed rectangle means the surface fills the window.
    EXPECT_FALSE(bench.surface()->placed);
}

}
}

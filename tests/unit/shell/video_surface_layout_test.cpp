#include "shell/video_surface_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tideloom {
namespace {

constexpr auto first = VideoSurfaceId::First;
constexpr auto second = VideoSurfaceId::Second;
constexpr SurfaceRect frame { 200, 120, 480, 270 };
constexpr SurfaceRect other_frame { 10, 20, 320, 180 };

// One call the shell passes on, as a player makes them.
struct LayoutStep {
    enum class Op { Show, ShowHidden, Hide, Place, Swap } op;
    VideoSurfaceId surface;
    VideoSurfaceId outgoing { first }; // Swap only
    SurfaceRect rect {};               // Place only
};

LayoutStep show(VideoSurfaceId id) { return { LayoutStep::Op::Show, id }; }
LayoutStep show_hidden(VideoSurfaceId id) { return { LayoutStep::Op::ShowHidden, id }; }
LayoutStep hide(VideoSurfaceId id) { return { LayoutStep::Op::Hide, id }; }
LayoutStep place(VideoSurfaceId id, SurfaceRect rect) { return { LayoutStep::Op::Place, id, first, rect }; }
LayoutStep swap(VideoSurfaceId incoming, VideoSurfaceId outgoing) { return { LayoutStep::Op::Swap, incoming, outgoing }; }

void apply(VideoSurfaceLayout& layout, LayoutStep const& step)
{
    switch (step.op) {
    case LayoutStep::Op::Show: layout.show(step.surface, true); break;
    case LayoutStep::Op::ShowHidden: layout.show(step.surface, false); break;
    case LayoutStep::Op::Hide: layout.hide(step.surface); break;
    case LayoutStep::Op::Place: layout.place(step.surface, step.rect); break;
    case LayoutStep::Op::Swap: layout.swap(step.surface, step.outgoing); break;
    }
}

// What a user sees of one surface, printed so that a failure says it: "hidden", "full" or "at X,Y WxH".
std::string seen(VideoSurfaceLayout::Surface const& surface)
{
    if (!surface.visible)
        return "hidden";
    if (!surface.place)
        return "full";
    auto const& r = *surface.place;
    return "at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

struct LayoutCase {
    char const* name;
    std::vector<LayoutStep> steps;
    std::string first_seen;
    std::string second_seen;
    VideoSurfaceId top;
    bool covers_window;
};

TEST(VideoSurfaceLayout, TwoSurfacesAndTheSwap)
{
    LayoutCase const cases[] = {
        { "nothing shown yet", {}, "hidden", "hidden", first, false },
        { "a film full size", { show(first) }, "full", "hidden", first, true },
        { "the next channel opens hidden under the picture", { show(first), show_hidden(second) }, "full", "hidden", first, true },
        { "full size: the next channel takes the whole window",
            { show(first), show_hidden(second), swap(second, first) }, "hidden", "full", second, true },
        { "small: the next channel takes the small picture's place",
            { show(first), place(first, frame), show_hidden(second), swap(second, first) }, "hidden", "at 200,120 480x270", second, false },
        { "and back again, from the second to the first",
            { show(first), place(first, frame), show_hidden(second), swap(second, first), show_hidden(first), swap(first, second) },
            "at 200,120 480x270", "hidden", first, false },
        // The page scrolled its frame out of sight: the new channel stays out of sight too.
        { "a small picture out of sight stays out of sight",
            { show(first), place(first, frame), hide(first), show_hidden(second), swap(second, first) }, "hidden", "hidden", second, false },
        { "a surface placed again keeps only its own place",
            { show(first), place(first, frame), show_hidden(second), swap(second, first), place(second, other_frame) },
            "hidden", "at 10,20 320x180", second, false },
        { "the last surface shown lies on top", { show(second), show(first) }, "full", "full", first, true },
        { "a placed surface goes on top", { show(first), show(second), place(first, frame) }, "at 200,120 480x270", "full", first, true },
        { "swapping a surface with itself changes nothing", { show(first), swap(first, first) }, "full", "hidden", first, true },
        { "showing again covers the window", { show(first), place(first, frame), show(first) }, "full", "hidden", first, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        VideoSurfaceLayout layout;
        for (auto const& step : c.steps)
            apply(layout, step);
        EXPECT_EQ(seen(layout[first]), c.first_seen);
        EXPECT_EQ(seen(layout[second]), c.second_seen);
        EXPECT_EQ(layout.top(), c.top);
        EXPECT_EQ(layout.covers_window(), c.covers_window);
    }
}

// A resize moves only a surface that covers the client area; a small picture stays where the page put
// it, also while it is hidden, and a surface that took a small picture's place by a swap is small too.
TEST(VideoSurfaceLayout, OnlyAFullSizeSurfaceFollowsTheWindow)
{
    VideoSurfaceLayout layout;
    layout.show(first, true);
    layout.show(second, false);
    EXPECT_TRUE(layout.follows_client_area(first));
    EXPECT_TRUE(layout.follows_client_area(second));

    layout.place(first, frame);
    EXPECT_FALSE(layout.follows_client_area(first));
    layout.swap(second, first);
    EXPECT_FALSE(layout.follows_client_area(second));
    EXPECT_EQ(layout[second].place, frame);

    layout.hide(second);
    EXPECT_FALSE(layout.follows_client_area(second));
    layout.show(second, true);
    EXPECT_TRUE(layout.follows_client_area(second));
}

TEST(VideoSurface, EachHasTheOther)
{
    EXPECT_EQ(other_video_surface(first), second);
    EXPECT_EQ(other_video_surface(second), first);
    EXPECT_STREQ(video_surface_name(first), "first");
    EXPECT_STREQ(video_surface_name(second), "second");
}

}
}

/*
 * Drives a VideoSurfaceLayout through scripted calls and checks how its two surfaces end up: shown
 * or hidden, full size or placed, which lies on top and whether the window is covered. Small
 * helper functions build the LayoutStep values of a case, apply turns each step into one call on
 * the layout, and seen turns a resulting surface into text to compare. Later tests call the layout
 * directly, to see which surfaces follow the client area, and check the pairing and names of the
 * two ids.
 */
#include "shell/video_surface_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tideloom {
namespace {

constexpr auto first_surface = VideoSurfaceId::First;
constexpr auto second_surface = VideoSurfaceId::Second;
constexpr SurfaceRect frame { 200, 120, 480, 270 };
constexpr SurfaceRect other_frame { 10, 20, 320, 180 };

// One call the shell passes on, as a player makes them.
struct LayoutStep {
    enum class Op { Show, ShowHidden, Hide, Place, Swap } op;
    VideoSurfaceId surface;
    VideoSurfaceId outgoing { first_surface }; // Swap only
    SurfaceRect rect {};               // Place only
};

LayoutStep show(VideoSurfaceId id) { return { LayoutStep::Op::Show, id }; }
LayoutStep show_hidden(VideoSurfaceId id) { return { LayoutStep::Op::ShowHidden, id }; }
LayoutStep hide(VideoSurfaceId id) { return { LayoutStep::Op::Hide, id }; }
// The members are filled by position, so first_surface is here just to reach rect; apply does not
// read outgoing for a Place step.
LayoutStep place(VideoSurfaceId id, SurfaceRect rect) { return { LayoutStep::Op::Place, id, first_surface, rect }; }
// Incoming comes first, as in layout.swap. Both have the same type, so exchanged arguments would
// still compile.
LayoutStep swap(VideoSurfaceId incoming, VideoSurfaceId outgoing) { return { LayoutStep::Op::Swap, incoming, outgoing }; }

void apply(VideoSurfaceLayout& layout, LayoutStep const& step)
{
    switch (step.op) {
    case LayoutStep::Op::Show: layout.show(step.surface, true); break;
    // The same call as Show with the flag false: the surface is prepared but stays out of sight,
    // and the rows below expect the top surface to remain what it was.
    case LayoutStep::Op::ShowHidden: layout.show(step.surface, false); break;
    case LayoutStep::Op::Hide: layout.hide(step.surface); break;
    case LayoutStep::Op::Place: layout.place(step.surface, step.rect); break;
    case LayoutStep::Op::Swap: layout.swap(step.surface, step.outgoing); break;
    }
}

// What a user sees of one surface, printed so that a failure says it: "hidden", "full" or "at X,Y WxH".
std::string seen(VideoSurfaceLayout::Surface const& surface)
{
    // Visibility is tested first, so a hidden surface reads "hidden" even if it still has a place.
    // A row expecting "hidden" therefore says nothing about a remembered rectangle.
    if (!surface.visible)
        return "hidden";
    // No place means the surface fills the client area.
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
    // True when a visible surface is full size, even if it is not the top one: with the first
    // surface placed at 480x270 above a full second one, the window still counts as covered.
    bool covers_window;
};

TEST(VideoSurfaceLayout, TwoSurfacesAndTheSwap)
{
    // Take the row where the small picture changes channel: show makes the first surface full,
    // place gives it 200,120 480x270, and show_hidden leaves it on top. The swap then hides it,
    // hands its rectangle to the second and puts that on top; nothing visible is full size, so
    // covers_window is false. Visibility passes over in the same way, which is why swapping with a
    // hidden picture leaves both hidden.
    LayoutCase const cases[] = {
        { "nothing shown yet", {}, "hidden", "hidden", first_surface, false },
        { "a film full size", { show(first_surface) }, "full", "hidden", first_surface, true },
        { "the next channel opens hidden under the picture", { show(first_surface), show_hidden(second_surface) }, "full", "hidden", first_surface, true },
        { "full size: the next channel takes the whole window",
            { show(first_surface), show_hidden(second_surface), swap(second_surface, first_surface) }, "hidden", "full", second_surface, true },
        { "small: the next channel takes the small picture's place",
            { show(first_surface), place(first_surface, frame), show_hidden(second_surface), swap(second_surface, first_surface) }, "hidden", "at 200,120 480x270", second_surface, false },
        { "and back again, from the second to the first",
            { show(first_surface), place(first_surface, frame), show_hidden(second_surface), swap(second_surface, first_surface), show_hidden(first_surface), swap(first_surface, second_surface) },
            "at 200,120 480x270", "hidden", first_surface, false },
        // The page scrolled its frame out of sight: the new channel stays out of sight too.
        { "a small picture out of sight stays out of sight",
            { show(first_surface), place(first_surface, frame), hide(first_surface), show_hidden(second_surface), swap(second_surface, first_surface) }, "hidden", "hidden", second_surface, false },
        { "a surface placed again keeps only its own place",
            { show(first_surface), place(first_surface, frame), show_hidden(second_surface), swap(second_surface, first_surface), place(second_surface, other_frame) },
            "hidden", "at 10,20 320x180", second_surface, false },
        { "the last surface shown lies on top", { show(second_surface), show(first_surface) }, "full", "full", first_surface, true },
        { "a placed surface goes on top", { show(first_surface), show(second_surface), place(first_surface, frame) }, "at 200,120 480x270", "full", first_surface, true },
        { "swapping a surface with itself changes nothing", { show(first_surface), swap(first_surface, first_surface) }, "full", "hidden", first_surface, true },
        { "showing again covers the window", { show(first_surface), place(first_surface, frame), show(first_surface) }, "full", "hidden", first_surface, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layout for each case, so no step carries over; the row without steps checks this
        // starting state.
        VideoSurfaceLayout layout;
        for (auto const& step : c.steps)
            apply(layout, step);
        EXPECT_EQ(seen(layout[first_surface]), c.first_seen);
        EXPECT_EQ(seen(layout[second_surface]), c.second_seen);
        EXPECT_EQ(layout.top(), c.top);
        EXPECT_EQ(layout.covers_window(), c.covers_window);
    }
}

// A resize moves only a surface that covers the client area; a small picture stays where the page put
// it, also while it is hidden, and a surface that took a small picture's place by a swap is small too.
TEST(VideoSurfaceLayout, OnlyAFullSizeSurfaceFollowsTheWindow)
{
    VideoSurfaceLayout layout;
    layout.show(first_surface, true);
    layout.show(second_surface, false);
    EXPECT_TRUE(layout.follows_client_area(first_surface));
    // The second surface is still hidden here. Following the window depends on having no place,
    // not on being visible.
    EXPECT_TRUE(layout.follows_client_area(second_surface));

    layout.place(first_surface, frame);
    EXPECT_FALSE(layout.follows_client_area(first_surface));
    layout.swap(second_surface, first_surface);
    EXPECT_FALSE(layout.follows_client_area(second_surface));
    // The place is an optional, so this fails both for a missing rectangle and for a different
    // one.
    EXPECT_EQ(layout[second_surface].place, frame);

    layout.hide(second_surface);
    EXPECT_FALSE(layout.follows_client_area(second_surface));
    // Showing it visibly again drops the rectangle taken over in the swap, so it is full size and
    // follows resizes once more.
    layout.show(second_surface, true);
    EXPECT_TRUE(layout.follows_client_area(second_surface));
}

TEST(VideoSurface, EachHasTheOther)
{
    EXPECT_EQ(other_video_surface(first_surface), second_surface);
    EXPECT_EQ(other_video_surface(second_surface), first_surface);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(video_surface_name(first_surface), "first");
    EXPECT_STREQ(video_surface_name(second_surface), "second");
}

}
}

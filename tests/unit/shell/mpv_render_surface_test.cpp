// The render API's side of a video surface that draws mpv's pictures itself, against the fake libmpv
// loaded through the real binding: when the render context is made and freed, what the update callback
// may do, when a picture is drawn, and the pointer's commands.

#include "../support/fake_libmpv.h"

#include "shell/mpv_render_surface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace tideloom {
namespace {

using test::count_prefixed;

struct RenderBench {
    RenderBench()
    {
        auto loaded = load_libmpv(test::fake_libmpv_search());
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        if (loaded)
            libmpv = *loaded;
        mpv = libmpv ? libmpv->create() : nullptr;
    }
    ~RenderBench()
    {
        if (mpv)
            libmpv->terminate_destroy(mpv);
    }

    VideoRenderer renderer(uint64_t player = 1)
    {
        return { player, libmpv->render, mpv, [this](std::vector<std::string> command) { commands.push_back(std::move(command)); } };
    }

    // The journal's render lines only.
    std::vector<std::string> render_lines() const
    {
        auto lines = fake.journal(1);
        std::erase_if(lines, [](std::string const& line) { return !line.starts_with("render "); });
        return lines;
    }

    test::FakeLibmpv fake;
    std::shared_ptr<Libmpv const> libmpv;
    mpv_handle* mpv { nullptr };
    std::atomic<int> wakes { 0 };
    MpvRenderSurface surface { [this] { ++wakes; } };
    std::vector<std::vector<std::string>> commands;
    static inline int display = 0;
    GlContextInfo gl { nullptr, &display };
};

TEST(MpvRenderSurface, TheBindingResolvesTheRenderApi)
{
    RenderBench bench;
    ASSERT_TRUE(bench.libmpv);
    EXPECT_TRUE(bench.libmpv->render.complete());
}

TEST(MpvRenderSurface, TheContextIsMadeOnceTheGlContextIsThereAndFreedWhenItGoes)
{
    RenderBench bench;
    // Attached before the surface has its GL context: nothing is made yet, and nothing is drawn.
    ASSERT_TRUE(bench.surface.attach(bench.renderer(), std::nullopt));
    EXPECT_TRUE(bench.render_lines().empty());
    EXPECT_FALSE(bench.surface.draw(7, 640, 360));

    ASSERT_TRUE(bench.surface.realized(bench.gl));
    EXPECT_EQ(bench.render_lines(), (std::vector<std::string> { "render create api=opengl wl_display", "render update-callback" }));
    // A second realize while the context lives makes no second one.
    ASSERT_TRUE(bench.surface.realized(bench.gl));
    EXPECT_EQ(count_prefixed(bench.render_lines(), "render create"), 1u);

    bench.surface.unrealized();
    EXPECT_EQ(bench.render_lines().back(), "render free");
    EXPECT_FALSE(bench.surface.drawing());
    // The player is let go with the GL context: a later realize does not bring its video back.
    ASSERT_TRUE(bench.surface.realized(bench.gl));
    EXPECT_EQ(count_prefixed(bench.render_lines(), "render create"), 1u);
}

TEST(MpvRenderSurface, OnlyTheAttachedPlayerIsDetachedAndItsContextFreedOnce)
{
    RenderBench bench;
    ASSERT_TRUE(bench.surface.attach(bench.renderer(4), bench.gl));
    EXPECT_FALSE(bench.surface.detach(3)); // an earlier player, already replaced
    EXPECT_TRUE(bench.surface.drawing());
    EXPECT_TRUE(bench.surface.detach(4));
    EXPECT_FALSE(bench.surface.detach(4));
    auto lines = bench.render_lines();
    EXPECT_EQ(count_prefixed(lines, "render free"), 1u);
    EXPECT_EQ(count_prefixed(lines, "render free (freed)"), 0u);

    // A new player replaces the one drawn so far: its context goes first (one per mpv at a time).
    ASSERT_TRUE(bench.surface.attach(bench.renderer(5), bench.gl));
    ASSERT_TRUE(bench.surface.attach(bench.renderer(6), bench.gl));
    lines = bench.render_lines();
    EXPECT_EQ(lines[lines.size() - 3], "render free");
    EXPECT_EQ(lines[lines.size() - 2], "render create api=opengl wl_display");
    EXPECT_FALSE(bench.surface.detach(5));
    EXPECT_TRUE(bench.surface.detach(6));
}

TEST(MpvRenderSurface, TheUpdateCallbackOnlyWakesTheUiThreadOnceUntilItAnswers)
{
    RenderBench bench;
    ASSERT_TRUE(bench.surface.attach(bench.renderer(), bench.gl));
    // mpv calls it on a thread of its own, again and again before the UI thread comes.
    std::thread mpv_thread([&] {
        for (int i = 0; i < 3; ++i)
            bench.fake.render_update(1);
    });
    mpv_thread.join();
    EXPECT_EQ(bench.wakes.load(), 1);
    EXPECT_EQ(bench.fake.calls_in_update_callback(), 0);
    auto lines = bench.render_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "render update"), 0);

    EXPECT_TRUE(bench.surface.updated(true));
    bench.fake.render_update(1);
    EXPECT_EQ(bench.wakes.load(), 2);
}

TEST(MpvRenderSurface, APictureIsDrawnOnlyWhenMpvHasANewOneAndTheSurfaceShows)
{
    struct Case {
        uint64_t flags;
        bool shown;
        bool draw_asked;
        char const* last_line;
    };
    Case const cases[] = {
        { MPV_RENDER_UPDATE_FRAME, true, true, "render update" },
        { 0, true, false, "render update" },
        { MPV_RENDER_UPDATE_FRAME, false, false, "render skip block=0" }, // taken, not drawn
        { 0, false, false, "render update" },
    };
    for (auto const& c : cases) {
        RenderBench bench;
        bench.fake.set_render_update_flags(c.flags);
        ASSERT_TRUE(bench.surface.attach(bench.renderer(), bench.gl));
        bench.fake.render_update(1);
        EXPECT_EQ(bench.surface.updated(c.shown), c.draw_asked) << c.flags << " " << c.shown;
        EXPECT_EQ(bench.render_lines().back(), c.last_line) << c.flags << " " << c.shown;
    }
}

TEST(MpvRenderSurface, DrawingGoesIntoTheToolkitsFramebufferFlippedWithoutWaiting)
{
    RenderBench bench;
    ASSERT_TRUE(bench.surface.attach(bench.renderer(), bench.gl));
    EXPECT_TRUE(bench.surface.draw(3, 2560, 1600));
    EXPECT_EQ(bench.render_lines().back(), "render draw fbo=3 2560x1600 flip_y=1 block=0");
}

TEST(MpvRenderSurface, WithoutAWaylandDisplayNoneIsPassed)
{
    RenderBench bench;
    ASSERT_TRUE(bench.surface.attach(bench.renderer(), GlContextInfo { nullptr, nullptr }));
    EXPECT_EQ(bench.render_lines().front(), "render create api=opengl");
}

TEST(MpvRenderSurface, ALibmpvWithoutTheRenderApiFailsTheAttach)
{
    RenderBench bench;
    auto renderer = bench.renderer();
    renderer.api.render = nullptr;
    auto attached = bench.surface.attach(std::move(renderer), bench.gl);
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error(), "this libmpv has no render API");
    EXPECT_FALSE(bench.surface.drawing());
}

TEST(MpvRenderSurface, ThePointerGoesToThePlayerAsInputCommands)
{
    RenderBench bench;
    bench.surface.pointer({ "mouse", "1", "2" }); // nobody attached: dropped
    ASSERT_TRUE(bench.surface.attach(bench.renderer(), bench.gl));
    bench.surface.pointer(pointer_commands::motion(10.4, 20.6, 2));
    EXPECT_EQ(bench.commands, (std::vector<std::vector<std::string>> { { "mouse", "21", "41" } }));
}

TEST(PointerCommands, ButtonsByNumber)
{
    struct Case {
        unsigned number;
        bool down;
        std::optional<std::vector<std::string>> command;
    };
    using Command = std::vector<std::string>;
    Case const cases[] = {
        { 1, true, Command { "keydown", "MBTN_LEFT" } },
        { 1, false, Command { "keyup", "MBTN_LEFT" } },
        { 2, true, Command { "keydown", "MBTN_MID" } },
        { 3, false, Command { "keyup", "MBTN_RIGHT" } },
        { 8, true, Command { "keydown", "MBTN_BACK" } },
        { 9, true, Command { "keydown", "MBTN_FORWARD" } },
        { 4, true, std::nullopt }, // the wheel comes as scroll events
        { 12, true, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(pointer_commands::button(c.number, c.down), c.command) << c.number;
    EXPECT_EQ(pointer_commands::wheel(true), (Command { "keypress", "WHEEL_UP" }));
    EXPECT_EQ(pointer_commands::wheel(false), (Command { "keypress", "WHEEL_DOWN" }));
}

TEST(PointerCommands, SmoothScrollingGivesWholeNotches)
{
    pointer_commands::WheelSteps steps;
    EXPECT_EQ(steps.add(0.4), 0);
    EXPECT_EQ(steps.add(0.7), 1); // 1.1: one notch down, 0.1 waits
    EXPECT_EQ(steps.add(-2.3), -2); // -2.2
    EXPECT_EQ(steps.add(-0.1), 0); // -0.3
    EXPECT_EQ(steps.add(std::nan("")), 0);
    EXPECT_EQ(steps.add(1e9), 100); // a runaway value is capped
    steps.reset();
    EXPECT_EQ(steps.add(0.9), 0);
}

}
}

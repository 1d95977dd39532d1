/*
 * Runs limit_software_gl_threads over a table of environments given as plain values and compares
 * each yes-or-no answer with the expected one, so the test sets no environment variables.
 */
#include "shell/software_gl_threads.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

TEST(SoftwareGlThreads, LimitedOnlyWhereGtkDrawsTheVideoOnAWaylandDisplay)
{
    struct Case {
        char const* what;
        GlThreadsEnvironment env;
        bool expected;
    };
    // A yes needs a non-empty display name, a backend list that is absent or starts with wayland
    // or *, and no thread count set by the user. Each row expecting false breaks just one of
    // these.
    Case const cases[] = {
        { "Wayland session", { "wayland-0", std::nullopt, false }, true },
        { "Wayland session, GDK told Wayland first", { "wayland-0", "wayland,x11", false }, true },
        { "Wayland session, any backend", { "wayland-0", "*", false }, true },
        { "X11 desktop", { std::nullopt, std::nullopt, false }, false },
        { "empty WAYLAND_DISPLAY", { "", std::nullopt, false }, false },
        { "through XWayland (TIDELOOM_XWAYLAND=1 or the user's GDK_BACKEND)", { "wayland-0", "x11", false }, false },
        { "X11 listed first", { "wayland-0", "x11,wayland", false }, false },
        { "the user chose a thread count", { "wayland-0", std::nullopt, true }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(limit_software_gl_threads(c.env), c.expected) << c.what;
}

}
}

/*
 * Checks how a session is kept from going idle: which route is chosen, how the window is named to
 * the desktop portal, and the bookkeeping of a portal request. PortalInhibition makes no calls
 * itself; hold, release and answered each return the step its caller has to take. The answer can
 * come after a release, so the tests run through both orders.
 */
#include "shell/idle_inhibit_route.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

TEST(IdleInhibitRoute, EachSessionGetsTheWayThatReachesItsCompositor)
{
    struct Case {
        char const* what;
        // The flags are, in order, a native Wayland window, a Wayland session and a compositor
        // that has the protocol.
        IdleSession session;
        IdleRoute expected;
    };
    // Without a Wayland session the toolkit does it all, whatever the third flag says. Within one,
    // the protocol needs all three flags, and the portal takes the rest.
    Case const cases[] = {
        { "X11 desktop", { false, false, false }, IdleRoute::toolkit_only },
        { "X11 desktop, protocol would not matter", { false, false, true }, IdleRoute::toolkit_only },
        { "native Wayland, compositor with the protocol (KDE, wlroots)", { true, true, true }, IdleRoute::protocol },
        { "native Wayland, compositor without it (GNOME, Weston)", { true, true, false }, IdleRoute::portal },
        { "XWayland in a Wayland session: no surface for the protocol", { false, true, true }, IdleRoute::portal },
        { "XWayland in a Wayland session without the protocol", { false, true, false }, IdleRoute::portal },
    };
    for (auto const& c : cases)
        EXPECT_EQ(idle_route(c.session), c.expected) << c.what;
}

TEST(IdleInhibitRoute, ThePortalGetsTheWindowAsItNamesWindows)
{
    EXPECT_EQ(portal_parent_window(true, "a1b2-c3", 0), "wayland:a1b2-c3");
    EXPECT_EQ(portal_parent_window(true, "", 0), "");            // nothing exported: no parent window
    EXPECT_EQ(portal_parent_window(true, "", 0x1e00004), "");    // an X11 id means nothing on Wayland
    // The window id is written in lower-case hex without a 0x prefix.
    EXPECT_EQ(portal_parent_window(false, "", 0x1e00004), "x11:1e00004");
    EXPECT_EQ(portal_parent_window(false, "ignored", 0), "");
}

using Step = PortalInhibition::Step;

TEST(PortalInhibition, HoldAsksOnceAndReleaseClosesTheRequestItGot)
{
    PortalInhibition portal;
    EXPECT_EQ(portal.hold().step, Step::ask);
    EXPECT_EQ(portal.hold().step, Step::nothing); // asked already
    EXPECT_EQ(portal.answered("/org/freedesktop/portal/desktop/request/1_5/t1").step, Step::nothing);
    EXPECT_TRUE(portal.held());
    EXPECT_EQ(portal.hold().step, Step::nothing); // held already
    // The path given to answered comes back here, as the caller needs it to close that request.
    auto released = portal.release();
    EXPECT_EQ(released.step, Step::close);
    EXPECT_EQ(released.request, "/org/freedesktop/portal/desktop/request/1_5/t1");
    EXPECT_FALSE(portal.held());
    EXPECT_EQ(portal.release().step, Step::nothing); // nothing left to close
}

TEST(PortalInhibition, AReleaseBeforeTheAnswerClosesTheRequestWhenItComes)
{
    PortalInhibition portal;
    ASSERT_EQ(portal.hold().step, Step::ask);
    // There is no path to close yet, so the release is only remembered until the answer brings
    // one.
    EXPECT_EQ(portal.release().step, Step::nothing);
    auto answered = portal.answered("/request/late");
    EXPECT_EQ(answered.step, Step::close);
    EXPECT_EQ(answered.request, "/request/late");
    EXPECT_FALSE(portal.held());

    // Held again before the answer: the answer is kept, not closed, and not asked for twice.
    ASSERT_EQ(portal.hold().step, Step::ask);
    EXPECT_EQ(portal.release().step, Step::nothing);
    // The first question is still open, so holding again just takes back the release.
    EXPECT_EQ(portal.hold().step, Step::nothing);
    EXPECT_EQ(portal.answered("/request/again").step, Step::nothing);
    EXPECT_TRUE(portal.held());
}

TEST(PortalInhibition, AFailedAnswerHoldsNothingAndTheNextHoldAsksAgain)
{
    PortalInhibition portal;
    ASSERT_EQ(portal.hold().step, Step::ask);
    EXPECT_EQ(portal.answered(std::nullopt).step, Step::nothing);
    EXPECT_FALSE(portal.held());
    EXPECT_EQ(portal.release().step, Step::nothing);
    // A failed answer must also end the wait for one; otherwise this hold would return nothing, as
    // a second hold does while a question is open.
    EXPECT_EQ(portal.hold().step, Step::ask);
    EXPECT_EQ(portal.answered("").step, Step::nothing); // no object path is no inhibition
    EXPECT_FALSE(portal.held());
}

}
}

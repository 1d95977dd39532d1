/*
 * Checks the scripts through which the player tells the page that it closed, zapped, scrolled or
 * opened. The first tests look at the JSON detail of the closed event alone, the later ones at the
 * whole script built around it. Most expectations compare exact text, so member order and spacing
 * count.
 */
#include "player/page_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tideloom {
namespace {

TEST(ClosedDetail, IsCompactJsonWithTheMembersInOrder)
{
    // The fractions are dropped, 12.9 to 12 and 600.2 to 600, and the quote and line break in the
    // key come out escaped.
    EXPECT_EQ(closed_detail_json({ "item \"7\"\n", 12.9, 600.2, false, "network", false }),
        R"({"key":"item \"7\"\n","position":12,"duration":600,"ended":false,"error":"network","mini":false})");
    EXPECT_EQ(closed_detail_json({ "", 0, 0, false, "", true }),
        R"({"key":"","position":0,"duration":0,"ended":false,"error":"","mini":true})");
}

TEST(ClosedDetail, RoundsSecondsDownAndSaturates)
{
    struct Case {
        double seconds;
        long long expected;
    };
    // Negative and NaN seconds become 0. Values beyond long long, such as 1e30, stop at its
    // maximum, because converting them directly would be undefined behaviour.
    Case const cases[] = {
        { -3.5, 0 },
        { std::nan(""), 0 },
        { 0.999, 0 },
        { 59.99, 59 },
        { 1e30, std::numeric_limits<long long>::max() },
        { std::numeric_limits<double>::infinity(), std::numeric_limits<long long>::max() },
    };
    for (auto const& c : cases) {
        auto json = nlohmann::json::parse(closed_detail_json({ "", c.seconds, c.seconds, true, "", false }));
        EXPECT_EQ(json["position"].get<long long>(), c.expected) << c.seconds;
        EXPECT_EQ(json["duration"].get<long long>(), c.expected) << c.seconds;
    }
}

TEST(PageEvents, ScriptsDispatchTheEvents)
{
    EXPECT_EQ(closed_event_script({ "k", 1, 2, true, "", false }),
        R"(window.dispatchEvent(new CustomEvent('tideloom-native-closed',{detail:{"key":"k","position":1,"duration":2,"ended":true,"error":"","mini":false}})))");
    EXPECT_EQ(zap_event_script(-1), "window.dispatchEvent(new CustomEvent('tideloom-native-zap',{detail:{step:-1}}))");
    EXPECT_EQ(wheel_event_script(120), "window.dispatchEvent(new CustomEvent('tideloom-native-wheel',{detail:{dy:120}}))");
    EXPECT_EQ(opened_event_script(), "window.dispatchEvent(new Event('tideloom-native-opened'))");
}

TEST(PageEvents, AKeyCannotBreakOutOfTheScript)
{
    auto script = closed_event_script({ "'}));alert(1);//</script>\u2028", 0, 0, false, "", false });
    auto start = script.find("detail:") + 7;
    // The search runs from the back because the key itself contains the same closing characters; a
    // forward search would cut the detail short.
    auto end = script.rfind("}))");
    auto detail = nlohmann::json::parse(script.substr(start, end - start));
    EXPECT_EQ(detail["key"], "'}));alert(1);//</script>\u2028");
}

}
}

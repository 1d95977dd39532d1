#include "window/start_page_rules.h"

#include "assets/start_page.h"

#include "../support/fake_shell.h"
#include "../support/manual_timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tideloom {
namespace {

using namespace std::chrono_literals;

constexpr char const* player_page = "https://player.tideloom.tv/webplayer/?a=b#top";

// The rules on a fake window, their waits on a clock the test moves, their checks run when the test
// says (or at once).
struct Bench {
    Bench()
    {
        shell.add_window("main", player_page);
        rules = StartPageRules::create(shell, timers, {
            .window_label = "main",
            .player_origin = "https://player.tideloom.tv",
            .answers = [this](std::string const& url) {
                asked.push_back({ now, url });
                return host_answers;
            },
            .times = { .first_pause = 1s, .longest_pause = 30s },
            .run_check = [this](std::function<void()> check) -> Status {
                if (hold_checks)
                    held.push_back(std::move(check));
                else
                    check();
                return {};
            },
        });
    }

    // Moves the clock a second at a time, so that each check is stamped with the second it ran in.
    void advance(std::chrono::seconds span)
    {
        for (auto left = span; left > 0s; left -= 1s) {
            now += 1s;
            timers.advance(1s);
            shell.run_ui();
        }
    }

    std::vector<std::chrono::seconds> check_times() const
    {
        std::vector<std::chrono::seconds> times;
        for (auto const& [at, url] : asked)
            times.push_back(at);
        return times;
    }

    // The window's load of the page failed: it shows the start page the rules gave for it.
    void fail_load(std::string const& page = player_page)
    {
        auto start = rules->page_for_failed_load(page);
        ASSERT_TRUE(start.has_value());
        rules->committed(*start);
    }

    std::vector<std::string> navigations()
    {
        auto lock = shell.lock();
        return shell.navigations;
    }

    FakeShell shell;
    test::ManualTimers timers;
    std::shared_ptr<StartPageRules> rules;
    std::chrono::seconds now { 0 };
    bool host_answers { false };
    bool hold_checks { false };
    std::vector<std::function<void()>> held;
    std::vector<std::pair<std::chrono::seconds, std::string>> asked;
};

TEST(StartPageRules, OnlyThePlayersOwnPagesGetTheStartPageForAFailedLoad)
{
    struct Case {
        char const* address;
        bool start_page;
    };
    Case const cases[] = {
        { "https://player.tideloom.tv/webplayer/?a=b#top", true },
        { "https://player.tideloom.tv/account/sign-in", true },
        { "https://player.tideloom.tv:443/", true },
        { "http://player.tideloom.tv/webplayer/", false },
        { "https://player.tideloom.tv:8443/webplayer/", false },
        { "https://elsewhere.example/webplayer/", false },
        { "tideloom://localhost/index.html?to=x", false },
        { "about:blank", false },
        { "not an address", false },
    };
    for (auto const& c : cases) {
        Bench bench;
        auto start = bench.rules->page_for_failed_load(c.address);
        ASSERT_EQ(start.has_value(), c.start_page) << c.address;
        if (start) {
            EXPECT_EQ(*start, start_page_url(c.address)) << c.address;
        }
    }
}

TEST(StartPageRules, GoesBackByItselfAfterPausesThatGrowToTheLimit)
{
    Bench bench;
    bench.fail_load();
    bench.advance(91s);
    std::vector<std::chrono::seconds> expected { 1s, 3s, 7s, 15s, 31s, 61s, 91s };
    EXPECT_EQ(bench.check_times(), expected);
    EXPECT_EQ(bench.asked.front().second, player_page);
    EXPECT_TRUE(bench.navigations().empty());

    bench.host_answers = true;
    bench.advance(30s);
    EXPECT_EQ(bench.check_times().back(), 121s);
    EXPECT_EQ(bench.navigations(), std::vector<std::string> { player_page });
    // The page shows: nothing more is asked, however long it stays.
    bench.rules->committed(player_page);
    bench.advance(120s);
    EXPECT_EQ(bench.asked.size(), expected.size() + 1);
}

TEST(StartPageRules, TheProbesStartPageLeadsBackToo)
{
    Bench bench;
    bench.rules->show_start_page("https://player.tideloom.tv/webplayer/");
    ASSERT_EQ(bench.navigations(), std::vector<std::string> { start_page_url("https://player.tideloom.tv/webplayer/") });
    bench.rules->committed(bench.navigations().front());
    bench.host_answers = true;
    bench.advance(1s);
    EXPECT_EQ(bench.navigations().back(), "https://player.tideloom.tv/webplayer/");
}

TEST(StartPageRules, ANetworkChangeAsksAtOnceAndStartsThePausesAgain)
{
    Bench bench;
    bench.fail_load();
    bench.advance(7s); // checks at 1, 3 and 7 s; the next would be at 15 s
    bench.rules->network_changed();
    EXPECT_EQ(bench.check_times(), (std::vector<std::chrono::seconds> { 1s, 3s, 7s, 7s }));
    bench.advance(3s);
    EXPECT_EQ(bench.check_times(), (std::vector<std::chrono::seconds> { 1s, 3s, 7s, 7s, 8s, 10s }));
}

TEST(StartPageRules, ANetworkChangeDuringACheckAsksOnceMoreAfterIt)
{
    Bench bench;
    bench.hold_checks = true;
    bench.fail_load();
    bench.advance(1s);
    ASSERT_EQ(bench.held.size(), 1u);
    // Changes come in bursts: one more check, not one each.
    bench.rules->network_changed();
    bench.rules->network_changed();
    EXPECT_EQ(bench.held.size(), 1u);
    bench.held[0](); // it had set out before the change: no answer
    bench.host_answers = true;
    bench.shell.run_ui();
    ASSERT_EQ(bench.held.size(), 2u);
    EXPECT_TRUE(bench.navigations().empty());
    bench.held[1]();
    bench.shell.run_ui();
    EXPECT_EQ(bench.navigations(), std::vector<std::string> { player_page });
}

TEST(StartPageRules, AnAnswerForAStartPageThatWasLeftDoesNothing)
{
    Bench bench;
    bench.hold_checks = true;
    bench.fail_load();
    bench.advance(1s);
    ASSERT_EQ(bench.held.size(), 1u);
    // "Try again" took the window to another page of the player meanwhile.
    bench.rules->committed("https://player.tideloom.tv/webplayer/other");
    bench.host_answers = true;
    bench.held[0]();
    bench.shell.run_ui();
    bench.rules->network_changed();
    bench.advance(60s);
    EXPECT_TRUE(bench.navigations().empty());
    EXPECT_EQ(bench.held.size(), 1u);
}

TEST(StartPageRules, AWayBackThatFailsAgainKeepsThePausesGrowing)
{
    Bench bench;
    bench.fail_load();
    bench.host_answers = true;
    bench.advance(1s);
    ASSERT_EQ(bench.navigations().size(), 1u);
    // The host answers the check, but the page's own load fails again at once.
    bench.host_answers = false;
    bench.fail_load();
    bench.advance(2s);
    EXPECT_EQ(bench.check_times(), (std::vector<std::chrono::seconds> { 1s, 3s }));
    // Once a page has shown, a later failure starts from the first pause again.
    bench.rules->committed(player_page);
    bench.fail_load();
    bench.advance(1s);
    EXPECT_EQ(bench.check_times(), (std::vector<std::chrono::seconds> { 1s, 3s, 4s }));
}

TEST(StartPageRules, AStartPageThePageOpenedItselfIsLeftToTheUser)
{
    Bench bench;
    bench.host_answers = true;
    bench.rules->committed(start_page_url("https://player.tideloom.tv/elsewhere"));
    bench.rules->network_changed();
    bench.advance(60s);
    EXPECT_TRUE(bench.asked.empty());
    EXPECT_TRUE(bench.navigations().empty());
}

}
}

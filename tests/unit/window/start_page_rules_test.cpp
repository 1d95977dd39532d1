#include "window/start_page_rules.h"

#include "assets/start_page.h"

#include "../support/fake_shell.h"
#include "../support/manual_timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ranges>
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
            .times = { .load_limit = 8s, .first_pause = 1s, .longest_pause = 30s },
            .run_check = [this](std::function<void()> check) -> Status {
                if (hold_checks)
                    held.push_back(std::move(check));
                else
                    check();
                return {};
            },
        });
    }

    // Moves the clock a second at a time, so that each check and each page the window goes to is
    // stamped with the second it came in.
    void advance(std::chrono::seconds span)
    {
        for (auto left = span; left > 0s; left -= 1s) {
            now += 1s;
            timers.advance(1s);
            shell.run_ui();
            auto lock = shell.lock();
            for (auto const& page : shell.navigations | std::views::drop(seen_navigations))
                shown.push_back({ now, page });
            seen_navigations = shell.navigations.size();
            // The shell's part in a load the rules stopped as failed: it reports the failure with the
            // address the load asked for, loads what the rules give instead, and the load ends.
            for (; seen_failed_loads < shell.failed_loads.size(); ++seen_failed_loads) {
                lock.unlock();
                if (auto instead = rules->page_for_failed_load(loading))
                    shown.push_back({ now, *instead });
                loading.clear();
                rules->load_step(LoadStep::Finished, showing());
                lock.lock();
            }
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

    // As the web view reports a load that the page began: under the address of the document it shows.
    void start_load(std::string const& address)
    {
        rules->load_step(LoadStep::Started, showing());
        loading = address;
    }

    void commit(std::string const& address)
    {
        {
            auto lock = shell.lock();
            shell.window("main")->url = address;
        }
        loading.clear();
        rules->load_step(LoadStep::Committed, address);
    }

    void finish()
    {
        loading.clear();
        rules->load_step(LoadStep::Finished, showing());
    }

    std::string showing()
    {
        auto lock = shell.lock();
        return shell.window("main")->url;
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
    std::string loading; // the address of the load under way, which the web view does not show
    std::vector<std::pair<std::chrono::seconds, std::string>> shown; // what the window went to, and when
    std::size_t seen_navigations { 0 };
    std::size_t seen_failed_loads { 0 };
};

constexpr char const* other_page = "https://player.tideloom.tv/webplayer/other";
constexpr char const* third_page = "https://player.tideloom.tv/account/";

// What happens to the window, as the test tells it: the steps of its top-level loads as the web view
// reports them (a redirect only changes the address the load asks for), a load that fails at once,
// and the launch's probe that hears nothing.
enum class Event { Started, Redirected, Committed, Finished, FailedAtOnce, ProbeHeardNothing };

struct Step {
    std::chrono::seconds at;
    Event event;
    std::string address;
};

using Shown = std::vector<std::pair<std::chrono::seconds, std::string>>;

// Plays the steps at their times and runs the clock on to 40 s; answers the window's navigations.
Shown play(std::vector<Step> const& steps)
{
    Bench bench;
    auto step = steps.begin();
    while (bench.now < 40s) {
        for (; step != steps.end() && step->at == bench.now; ++step) {
            switch (step->event) {
            case Event::Started:
                bench.start_load(step->address);
                break;
            case Event::Redirected:
                bench.loading = step->address;
                break;
            case Event::Committed:
                bench.commit(step->address);
                break;
            case Event::Finished:
                bench.finish();
                break;
            case Event::FailedAtOnce:
                EXPECT_TRUE(bench.rules->page_for_failed_load(step->address).has_value());
                break;
            case Event::ProbeHeardNothing:
                bench.rules->no_answer_at_launch(step->address);
                break;
            }
        }
        bench.advance(1s);
    }
    return bench.shown;
}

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
    bench.rules->no_answer_at_launch("https://player.tideloom.tv/webplayer/");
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

TEST(StartPageRules, ALoadOfAPlayerPageThatHasNotCommittedInTimeShowsTheStartPage)
{
    struct Case {
        char const* name;
        std::vector<Step> steps;
        Shown shown;
    };
    std::string const start = start_page_url(player_page);
    Case const cases[] = {
        { "a silent host", { { 0s, Event::Started, player_page } }, { { 8s, start } } },
        { "a slow host that answers", { { 0s, Event::Started, player_page }, { 7s, Event::Committed, player_page }, { 9s, Event::Finished, {} } }, {} },
        // window.stop(), or a response the view does not show (a download): the old page stays.
        { "a load stopped", { { 0s, Event::Started, player_page }, { 3s, Event::Finished, {} } }, {} },
        { "a later navigation has a limit of its own", { { 0s, Event::Started, player_page }, { 5s, Event::Finished, {} }, { 5s, Event::Started, third_page } },
            { { 13s, start_page_url(third_page) } } },
        { "a later navigation that commits", { { 0s, Event::Started, player_page }, { 5s, Event::Started, third_page }, { 6s, Event::Committed, third_page } }, {} },
        { "a redirect is the same load", { { 0s, Event::Started, player_page }, { 5s, Event::Redirected, third_page } }, { { 8s, start_page_url(third_page) } } },
        { "a redirect off the host", { { 0s, Event::Started, player_page }, { 1s, Event::Redirected, "https://elsewhere.example/" } }, {} },
        { "a local page", { { 0s, Event::Started, start } }, {} },
        { "another origin", { { 0s, Event::Started, "http://player.tideloom.tv/webplayer/" } }, {} },
        { "a failure said at once", { { 0s, Event::Started, player_page }, { 1s, Event::FailedAtOnce, player_page } }, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(play(c.steps), c.shown) << c.name;
}

TEST(StartPageRules, TheLaunchProbeAndTheLoadsLimitShowTheStartPageOnce)
{
    struct Case {
        char const* name;
        std::vector<Step> steps;
        Shown shown;
    };
    std::string const start = start_page_url(player_page);
    Case const cases[] = {
        { "the probe first", { { 0s, Event::Started, player_page }, { 7s, Event::ProbeHeardNothing, player_page } }, { { 8s, start } } },
        { "the limit first", { { 0s, Event::Started, player_page }, { 9s, Event::ProbeHeardNothing, player_page } }, { { 8s, start } } },
        // A host that answers its page but not the probe keeps the page the user sees.
        { "the page showed", { { 0s, Event::Started, player_page }, { 2s, Event::Committed, player_page }, { 8s, Event::ProbeHeardNothing, player_page } }, {} },
        // The shell shows the start page for the failure itself.
        { "the load failed at once", { { 0s, Event::Started, player_page }, { 0s, Event::FailedAtOnce, player_page }, { 1s, Event::ProbeHeardNothing, player_page } }, {} },
        { "no load reported yet", { { 3s, Event::ProbeHeardNothing, player_page } }, { { 4s, start } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(play(c.steps), c.shown) << c.name;
}

TEST(StartPageRules, APageThatRanOutOfTimeComesBackByItself)
{
    Bench bench;
    bench.start_load(other_page);
    bench.advance(8s);
    auto start = start_page_url(other_page);
    ASSERT_EQ(bench.shown, (Shown { { 8s, start } }));
    bench.rules->load_step(LoadStep::Started, bench.showing());
    bench.commit(start);
    bench.finish();
    bench.advance(2s);
    EXPECT_EQ(bench.check_times(), std::vector<std::chrono::seconds> { 9s });
    EXPECT_EQ(bench.asked.back().second, other_page);
    bench.host_answers = true;
    bench.advance(2s);
    ASSERT_EQ(bench.shown, (Shown { { 8s, start }, { 11s, other_page } }));
    // The way back is watched as any load: silent again, it shows the start page again, and the pauses
    // go on growing.
    bench.start_load(other_page);
    bench.host_answers = false;
    bench.advance(8s);
    ASSERT_EQ(bench.shown, (Shown { { 8s, start }, { 11s, other_page }, { 20s, start } }));
    bench.commit(start);
    bench.advance(4s);
    EXPECT_EQ(bench.check_times(), (std::vector<std::chrono::seconds> { 9s, 11s, 24s }));
}

}
}

#include "command_test_support.h"

#include "base/path_text.h"

#include "../support/scoped_env.h"
#include "../support/temp_folder.h"

#include <algorithm>
#include <atomic>
#include <future>

namespace tideloom {
namespace {

using test::CommandBench;

nlohmann::json play_request()
{
    return { { "url", "https://cdn.example/secret-stream.m3u8" }, { "kind", "live" }, { "title", "Secret Title" },
        { "subtitle", "Secret Subtitle" }, { "key", "secret-key-42" }, { "poster", "https://cdn.example/secret-poster.jpg" } };
}

TEST(CommandSurface, TheMainWindowMayCallEveryCommandOfTheTableAndNothingElse)
{
    auto commands = page_commands();
    auto grants = page_command_grants(commands);
    ASSERT_TRUE(grants.ok()) << grants.error();
    auto names = command_names(commands);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(grants->granted_commands(), names);
    EXPECT_EQ(names.size(), 10u);
    for (auto const& name : names) {
        EXPECT_TRUE(grants->authorize(name, "main", test::player_page).ok()) << name;
        EXPECT_TRUE(grants->authorize(name, "main", test::start_page).ok()) << name;
        EXPECT_FALSE(grants->authorize(name, "other", test::player_page).ok()) << name;
    }
}

TEST(CommandSurface, RefusesBeforeAnyCommandCodeRuns)
{
    CommandBench bench;
    struct Case {
        char const* command;
        nlohmann::json args;
        char const* document;
        char const* mentions;
    } const cases[] = {
        { "plugin_command", nlohmann::json::object(), test::player_page, "plugin_command" },
        { "native_play", { { "request", play_request() } }, "https://other.example/", "native_play" },
        { "native_play", { { "request", play_request() } }, "http://player.tideloom.tv/webplayer/", "native_play" },
        { "element_fullscreen", { { "on", "yes" } }, test::player_page, "element_fullscreen" },
        { "element_fullscreen", nlohmann::json::object(), test::player_page, "element_fullscreen" },
        { "ui_language", { { "code", 7 } }, test::player_page, "ui_language" },
        { "native_key", { { "key", nullptr } }, test::player_page, "native_key" },
        { "native_play", { { "request", "{\"url\":\"x\"}" } }, test::player_page, "native_play" },
    };
    for (auto const& c : cases) {
        auto answer = bench.call(c.command, c.args, c.document);
        ASSERT_FALSE(answer.ok()) << c.command;
        EXPECT_NE(answer.error().find(c.mentions), std::string::npos) << answer.error();
    }
    // Nothing reached the window.
    auto lock = bench.shell.lock();
    EXPECT_TRUE(bench.shell.window("main")->fullscreen_requests.empty());
}

TEST(CommandSurface, PlayerPageCommandsRefuseOtherPagesThatPassTheGate)
{
    CommandBench bench(test::start_page);
    std::pair<char const*, nlohmann::json> const checked[] = {
        { "native_play", { { "request", play_request() } } },
        { "native_subtitles", { { "request", { { "tracks", nlohmann::json::array() } } } } },
        { "native_mini_rect", { { "rect", { { "x", 1 } } } } },
        { "native_mini_expand", nlohmann::json::object() },
        { "native_mini_stop", nlohmann::json::object() },
        { "native_key", { { "key", "UP" } } },
        { "ui_language", { { "code", "hu" } } },
    };
    for (auto const& [command, args] : checked) {
        auto answer = bench.call(command, args);
        ASSERT_FALSE(answer.ok()) << command;
        EXPECT_EQ(answer.error(), "not the player page") << command;
    }
    EXPECT_TRUE(bench.call("page_ready").ok());
    EXPECT_TRUE(bench.call("toggle_fullscreen").ok());
    EXPECT_TRUE(bench.call("element_fullscreen", { { "on", false } }).ok());
}

TEST(CommandSurface, PlayerPageCheckLooksAtTheAddressShownNow)
{
    // The call arrived from the player page, but the web view has moved on by the time the command runs.
    CommandBench bench("https://other.example/");
    auto answer = bench.call("ui_language", { { "code", "hu" } }, test::player_page);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "not the player page");

    bench.show("https://player.tideloom.tv:443/elsewhere?x=1");
    EXPECT_TRUE(bench.call("ui_language", { { "code", "hu" } }).ok());
}

TEST(CommandSurface, CommandsWithoutAPlayerAnswerAsNothingPlays)
{
    CommandBench bench;
    auto play = bench.call("native_play", { { "request", play_request() } });
    ASSERT_FALSE(play.ok());
    EXPECT_EQ(play.error(), "unavailable");

    auto expand = bench.call("native_mini_expand");
    ASSERT_FALSE(expand.ok());
    EXPECT_EQ(expand.error(), "no player");

    EXPECT_TRUE(bench.call("native_mini_stop").ok());
    EXPECT_TRUE(bench.call("native_key", { { "key", "SPACE" } }).ok());
    EXPECT_TRUE(bench.call("native_mini_rect", { { "rect", { 0, 0, 640, 360, true, 1 } } }).ok());
    EXPECT_TRUE(bench.call("native_subtitles", { { "request", { { "tracks", nlohmann::json::array() } } } }).ok());
}

TEST(CommandSurface, MiniExpandAnswersBusyOnAPoisonedPlayerLock)
{
    CommandBench bench;
    test::poison(bench.state.player->slot);
    auto answer = bench.call("native_mini_expand");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "busy");
}

TEST(CommandSurface, NoRequestContentReachesTheTimingLog)
{
    test::TempFolder folder;
    auto log_file = folder.path() / "timing.log";
    test::ScopedEnv timing("TIDELOOM_TIMING", path_text(log_file));
    CommandBench bench;

    (void)bench.call("native_play", { { "request", play_request() } });
    auto track = nlohmann::json { { "url", "https://cdn.example/secret-subs.vtt" }, { "label", "Secret Label" } };
    (void)bench.call("native_subtitles", { { "request", { { "tracks", nlohmann::json::array({ track }) } } } });
    (void)bench.call("native_mini_rect", { { "rect", { { "x", 1 } } } });
    (void)bench.call("native_mini_expand");
    (void)bench.call("native_key", { { "key", "secret-key-42" } });
    (void)bench.call("page_ready");

    auto text = test::read_file(log_file);
    EXPECT_NE(text.find("page_ready_ms"), std::string::npos) << "the log was written";
    for (char const* secret : { "secret", "Secret", "cdn.example", "http" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

TEST(CommandSurface, PlaysWaitingForLibmpvDoNotHoldUpTheOtherCommands)
{
    // The libmpv load takes its time; every play waits for it meanwhile, and so do the player's commands
    // sent after them (page_ready among them), which keep the page's order.
    std::promise<void> loaded;
    auto load_done = loaded.get_future().share();
    CommandBench bench(test::player_page, std::nullopt, [load_done] {
        load_done.wait_for(std::chrono::seconds(10)); // a limit: a failing test must not hang
        return LibmpvLoad(fail("libmpv.so.2 not found"));
    });
    std::atomic<int> plays_answered { 0 };
    for (int i = 0; i < 6; ++i)
        bench.send("native_play", { { "request", play_request() } }, [&](Status) { ++plays_answered; });

    for (auto const& [command, args] : std::vector<std::pair<std::string, nlohmann::json>> {
             { "toggle_fullscreen", nlohmann::json::object() },
             { "native_key", { { "key", "ESC" } } },
             { "element_fullscreen", { { "on", false } } } }) {
        EXPECT_TRUE(bench.call(command, args).ok()) << command;
    }
    EXPECT_EQ(plays_answered, 0);

    loaded.set_value();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (plays_answered < 6 && std::chrono::steady_clock::now() < give_up) {
        bench.shell.run_ui();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(plays_answered, 6);
}

TEST(CommandSurface, ACommandThatThrowsAnswersInternalError)
{
    CommandBench bench;
    std::vector<CommandSpec> throwing {
        { "page_ready", {}, [](CommandContext&) -> Status { throw std::runtime_error("broken"); } },
        { "toggle_fullscreen", {}, [](CommandContext&) -> Status { throw 42; } },
    };
    CommandSurface surface(bench.state, bench.shell, bench.workers, bench.player_lane,
        page_command_grants(page_commands()).value(), std::move(throwing));
    for (char const* command : { "page_ready", "toggle_fullscreen" }) {
        std::optional<Status> answer;
        std::mutex mutex;
        surface.handle({ command, "{}", "main", test::player_page }, [&](Status outcome) {
            std::lock_guard guard(mutex);
            answer = outcome;
        });
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bench.shell.run_ui();
            std::lock_guard guard(mutex);
            if (answer || std::chrono::steady_clock::now() > give_up)
                break;
        }
        ASSERT_TRUE(answer) << command;
        EXPECT_EQ(answer->error(), "internal error") << command;
    }
}

TEST(CommandSurface, WhatThePageSendsAfterAPlayWaitsForThatPlay)
{
    std::promise<void> loaded;
    auto load_done = loaded.get_future().share();
    CommandBench bench(test::player_page, std::nullopt, [load_done] {
        load_done.wait_for(std::chrono::seconds(10)); // a limit: a failing test must not hang
        return LibmpvLoad(fail("libmpv.so.2 not found"));
    });
    std::mutex mutex;
    std::vector<std::string> answered;
    auto note = [&](std::string command) {
        return [&, command](Status) {
            std::lock_guard guard(mutex);
            answered.push_back(command);
        };
    };
    bench.send("native_play", { { "request", play_request() } }, note("native_play"));
    bench.send("native_subtitles", { { "request", { { "tracks", nlohmann::json::array() } } } }, note("native_subtitles"));
    bench.send("native_mini_rect", { { "rect", { { "x", 1 } } } }, note("native_mini_rect"));
    bench.send("native_mini_stop", nlohmann::json::object(), note("native_mini_stop"));
    // Keys never wait: the page forwards them while its player is open.
    EXPECT_TRUE(bench.call("native_key", { { "key", "UP" } }).ok());
    {
        std::lock_guard guard(mutex);
        EXPECT_EQ(answered, std::vector<std::string>({}));
    }

    loaded.set_value();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bench.shell.run_ui();
        std::lock_guard guard(mutex);
        if (answered.size() == 4 || std::chrono::steady_clock::now() > give_up)
            break;
    }
    std::lock_guard guard(mutex);
    ASSERT_EQ(answered.size(), 4u);
    EXPECT_EQ(answered.front(), "native_play");
}

}
}

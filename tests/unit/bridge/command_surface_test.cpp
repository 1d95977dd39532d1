/*
 * Sends page commands through a CommandSurface and checks the answers: who may call, which
 * arguments are refused, which commands wait for others, and what becomes of playback when the
 * window's document changes. Many tests use CommandBench with the real command table; some build a
 * surface with substitute commands, and the last ones run the table over a fake libmpv through
 * SurfaceOverPlayer. Answers come back through callbacks, so tests that send without waiting keep
 * running the shell's UI work until the answers are in or a time limit passes. Tests that hold
 * back a load or a command look at what was answered meanwhile before they release it.
 */
#include "command_test_support.h"

#include "base/path_text.h"

#include "../support/player_bench.h"
#include "../support/scoped_env.h"
#include "../support/temp_folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tideloom {
namespace {

using test::CommandBench;

// The values double as markers: the timing log test searches the log for "secret", "Secret",
// "cdn.example" and "http". A field changed to hold none of these could leak into the log without
// that test noticing.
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
    // The comparison below depends on order, and granted_commands is expected in sorted order,
    // whatever the order of the table.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(grants->granted_commands(), names);
    // A command added to or removed from the table fails here until the number is changed too,
    // even if table and grants still agree.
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
    // The cases cover a name outside the table, a page on another host, the player's host over
    // http instead of https, an argument of the wrong type, a missing argument, and a request
    // passed as JSON text where an object is due. The last field is only a part of the expected
    // error: each refusal has to name its command.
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
    // The start page is granted every command, as the first test shows, so a refusal here comes
    // from the command's own check of the page and not from the grants. That is why the error is
    // compared whole.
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
    // These three have no such check and work from the start page too.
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

    // The path, the query and a spelled-out port 443 make no difference: 443 is the default for
    // https, so this is still the player's origin.
    bench.show("https://player.tideloom.tv:443/elsewhere?x=1");
    EXPECT_TRUE(bench.call("ui_language", { { "code", "hu" } }).ok());
}

TEST(CommandSurface, CommandsWithoutAPlayerAnswerAsNothingPlays)
{
    CommandBench bench;
    // With nothing playing, the commands fall into two groups. Starting or expanding a player
    // fails with a reason, while stopping, keys, the rectangle and subtitles succeed without
    // effect, so the page need not know whether a player is there.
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
    // The command has to turn the poisoned lock into an ordinary "busy" answer; an exception that
    // got out would read "internal error" instead.
    test::poison(bench.state.player->sessions.guarded());
    auto answer = bench.call("native_mini_expand");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "busy");
}

TEST(CommandSurface, NoRequestContentReachesTheTimingLog)
{
    test::TempFolder folder;
    auto log_file = folder.path() / "timing.log";
    // Set before the bench is built, so that nothing the bench does runs without the log. The
    // folder is declared first and therefore removed last, after the bench has gone.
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
    // Without this check an empty log would pass the search below, which only looks for what must
    // be absent.
    EXPECT_NE(text.find("page_ready_ms"), std::string::npos) << "the log was written";
    // The search minds upper and lower case, hence both spellings; "http" catches an address
    // whatever its host.
    for (char const* secret : { "secret", "Secret", "cdn.example", "http" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

TEST(CommandSurface, PlaysWaitingForLibmpvDoNotHoldUpTheOtherCommands)
{
    // The libmpv load takes its time; every play waits for it meanwhile, and so do the player's commands
    // sent after them (page_ready among them), which keep the page's order.
    std::promise<void> loaded;
    // Shared, because the loader has to be copyable and a plain future is not.
    auto load_done = loaded.get_future().share();
    CommandBench bench(test::player_page, std::nullopt, [load_done] {
        load_done.wait_for(std::chrono::seconds(10)); // a limit: a failing test must not hang
        return LibmpvLoad(fail("libmpv.so.2 not found"));
    });
    // Atomic, since an answer may arrive on another thread than the one that reads the count.
    std::atomic<int> plays_answered { 0 };
    for (int i = 0; i < 6; ++i)
        bench.send("native_play", { { "request", play_request() } }, [&](Status) { ++plays_answered; });

    for (auto const& [command, args] : std::vector<std::pair<std::string, nlohmann::json>> {
             { "toggle_fullscreen", nlohmann::json::object() },
             { "native_key", { { "key", "ESC" } } },
             { "element_fullscreen", { { "on", false } } } }) {
        EXPECT_TRUE(bench.call(command, args).ok()) << command;
    }
    // Still zero after three other commands were answered: those went through while the load was
    // held back, not after it.
    EXPECT_EQ(plays_answered, 0);

    // The load now fails, and that is enough: the test counts answers of either outcome, so six
    // failed plays still make six.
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
    // One throws a standard exception, the other a plain int, which a handler for std::exception
    // alone would let through. Both must give the same fixed text, so "broken" does not reach the
    // page.
    std::vector<CommandSpec> throwing {
        { "page_ready", {}, [](CommandContext&) -> Status { throw std::runtime_error("broken"); } },
        { "toggle_fullscreen", {}, [](CommandContext&) -> Status { throw 42; } },
    };
    // The grants come from the real table, so the throwing commands have to borrow names from it;
    // a name of their own would be refused before the command ran.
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
            // Taken only after run_ui has returned, and dropped at the end of each round. The
            // answer callback locks the same mutex, so holding it across run_ui would deadlock if
            // the callback ran in there.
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
    // Builds a callback that records which command was answered. The name is captured by value
    // because the callback outlives this call; the mutex and the list are shared by reference and
    // guarded together.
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
        // The key was answered above while none of the four was, so the later three wait for the
        // play and not merely for their turn to be looked at.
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
    // Only the first place is checked. The test says that the play is answered before what
    // followed it, and leaves the order among the other three open.
    EXPECT_EQ(answered.front(), "native_play");
}

TEST(CommandSurface, ArgumentsOrFieldsGivenTwiceRefuseTheCall)
{
    CommandBench bench;
    struct Case {
        char const* command;
        // Raw text and not a json value, because a json object keeps one value per name and would
        // lose the repeated one before the call was made.
        char const* args;
        char const* says;
    } const cases[] = {
        // The first address would be taken by a lenient reader as readily as the last.
        { "native_play", R"({"request":{"url":"https://player.tideloom.tv/x.m3u8","url":"https://player.tideloom.tv/y.m3u8","kind":"film"}})",
            "duplicate field `url`" },
        { "native_play", R"({"request":{"url":"https://player.tideloom.tv/x.m3u8"},"request":{"url":"https://player.tideloom.tv/y.m3u8"}})",
            "`request`: given twice" },
        { "element_fullscreen", R"({"on":false,"on":true})", "`on`: given twice" },
        { "native_subtitles", R"({"request":{"tracks":[{"url":"https://player.tideloom.tv/a.vtt","url":"https://player.tideloom.tv/b.vtt"}]}})",
            "duplicate field `tracks[0].url`" },
        // Not one JSON value: refused whole, nothing taken from the front.
        { "element_fullscreen", R"({"on":true} {"on":true})", "invalid page call" },
        { "element_fullscreen", "{\"on\":true", "invalid page call" },
    };
    for (auto const& c : cases) {
        auto answer = bench.call_text(c.command, c.args);
        ASSERT_FALSE(answer.ok()) << c.args;
        // The wording tells the levels apart: a repeated argument is "given twice", while a
        // repeated field inside the request is named by its path, such as `tracks[0].url` for the
        // first track.
        EXPECT_NE(answer.error().find(c.says), std::string::npos) << c.args << ": " << answer.error();
    }
    auto lock = bench.shell.lock();
    EXPECT_TRUE(bench.shell.window("main")->fullscreen_requests.empty());
}

// Commands that wait until the test lets them go (at most ten seconds: a failing test must not hang).
struct HeldCommands {
    // Has to stay above the shared future: members are initialised in the order they are declared,
    // and the future is taken from this promise.
    std::promise<void> release;
    std::shared_future<void> released { release.get_future().share() };

    std::vector<CommandSpec> commands()
    {
        // Each command keeps its own copy of the shared future, so it does not refer back to this
        // object while it waits.
        auto held = released;
        return { { "page_ready", {}, [held](CommandContext&) -> Status {
                      held.wait_for(std::chrono::seconds(10));
                      return {};
                  } },
            { "native_subtitles", { { "request", ArgumentType::Record } }, [held](CommandContext&) -> Status {
                 held.wait_for(std::chrono::seconds(10));
                 return {};
             }, Lane::Player } };
    }
};

TEST(CommandSurface, BeyondWhatMayWaitACallIsAnsweredBusyAtOnce)
{
    // Two limits are met separately. Small calls run out by number, at 256; calls of 1 MiB are
    // stopped after 16, which is 16 MiB of argument text and far below 256 calls. Each case gets a
    // fresh bench and surface, so calls of one do not count in the other.
    struct Case {
        char const* what;
        char const* command;
        std::size_t arg_bytes; // the argument text's size, padding included
        std::size_t taken;     // how many wait before the next is busy
    } const cases[] = {
        { "small calls", "page_ready", 2, 256 },
        { "1 MiB calls", "native_subtitles", 1024 * 1024, 16 },
    };
    for (auto const& c : cases) {
        CommandBench bench;
        HeldCommands held;
        CommandSurface surface(bench.state, bench.shell, bench.workers, bench.player_lane,
            page_command_grants(page_commands()).value(), held.commands());
        std::string args = "{}";
        if (c.arg_bytes > 2) {
            std::string const head = R"({"request":{"tracks":[]},"pad":")";
            // Fills the text up to the exact size: the head has 32 characters and the closing
            // quote and brace add 2, so 1048576 bytes take 1048542 of padding. The command does
            // not declare "pad", and the call is accepted all the same.
            args = head + std::string(c.arg_bytes - head.size() - 2, 'x') + "\"}";
        }
        ASSERT_EQ(args.size(), c.arg_bytes);
        std::atomic<int> succeeded { 0 };
        // Needs no lock as long as refusals come on the calling thread, before handle returns,
        // which is what the check after the extra call relies on.
        std::vector<std::string> refused;
        auto send = [&] {
            surface.handle({ c.command, args, "main", test::player_page }, [&](Status outcome) {
                if (outcome.ok())
                    ++succeeded;
                else
                    refused.push_back(outcome.error());
            });
        };
        for (std::size_t i = 0; i < c.taken; ++i)
            send();
        EXPECT_TRUE(refused.empty()) << c.what;
        send(); // answered before handle returns: the refusal needs no thread
        EXPECT_EQ(refused, std::vector<std::string>({ "busy" })) << c.what;

        // Can be done only once per promise, and the future stays ready from then on. The call
        // sent after the wait below therefore runs straight through instead of being held again.
        held.release.set_value();
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (succeeded < static_cast<int>(c.taken) && std::chrono::steady_clock::now() < give_up) {
            bench.shell.run_ui();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(succeeded, static_cast<int>(c.taken)) << c.what;
        // Answered calls no longer count.
        send();
        give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (succeeded <= static_cast<int>(c.taken) && std::chrono::steady_clock::now() < give_up) {
            bench.shell.run_ui();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One more than the limit, 257 or 17, shows that finished calls gave their places back;
        // the single refusal is still the one from before.
        EXPECT_EQ(succeeded, static_cast<int>(c.taken) + 1) << c.what;
        EXPECT_EQ(refused.size(), 1u) << c.what;
    }
}

// The command surface over native playback with the fake libmpv.
struct SurfaceOverPlayer {
    // The order of the members matters: the state is built from the player, and the surface from
    // everything above it. Destruction runs the other way, so the surface goes first while what it
    // was given still exists.
    test::PlayerBench player;
    WorkerPool workers { 2 };
    // A single thread, so commands on this lane run one after another, and a play that takes long
    // holds back those queued behind it but not the two workers above.
    WorkerPool player_lane { 1 };
    AppState state { "https://player.tideloom.tv", player.shared, "en", std::nullopt };
    CommandSurface surface { state, player.shell, workers, player_lane, page_command_grants(page_commands()).value(), page_commands() };

    // As the shell does when the web view commits a new top-level document.
    void commit(uint64_t document)
    {
        {
            // The window carries the new number before the surface hears of it, and the lock is
            // released in between. The last test makes only this first change, to look at the
            // moment between the two.
            auto lock = player.shell.lock();
            player.shell.window("main")->document = document;
        }
        surface.new_document("main", document);
    }

    void send(std::string command, nlohmann::json args, uint64_t document, std::function<void(Status)> answered)
    {
        surface.handle({ std::move(command), args.dump(), "main", test::player_page, document }, std::move(answered));
    }

    std::vector<std::string> closed_events()
    {
        // The matching scripts are copied out under the lock, so the caller can compare them after
        // it is released.
        auto lock = player.shell.lock();
        std::vector<std::string> closed;
        for (auto const& script : player.shell.window("main")->scripts)
            if (script.find("tideloom-native-closed") != std::string::npos)
                closed.push_back(script);
        return closed;
    }

    bool surface_visible()
    {
        auto lock = player.shell.lock();
        auto const& shown = player.shell.window("main")->video_surface;
        // A surface that was never created and one that is hidden both count as not visible.
        return shown && shown->visible;
    }
};

// Returns the whole argument object with "request" already in it, unlike play_request, which
// returns the request alone. The name goes into both the address and the key, so films of
// different names differ in both.
nlohmann::json film(std::string const& name)
{
    return { { "request", { { "url", "https://player.tideloom.tv/media/" + name + ".m3u8" }, { "kind", "film" }, { "key", name } } } };
}

TEST(CommandSurface, ANewDocumentEndsTheFilmWithoutAWordToIt)
{
    SurfaceOverPlayer bench;
    bench.commit(1);
    std::optional<Status> played;
    bench.send("native_play", film("first"), 1, [&](Status outcome) { played = outcome; });
    ASSERT_TRUE(bench.player.wait([&] { return played.has_value(); }, "play answered"));
    ASSERT_TRUE(played->ok()) << played->error();
    ASSERT_TRUE(bench.surface_visible());

    bench.commit(2);
    // Its instance destroyed: the owner has done all it was asked, a closed event included if there was one.
    ASSERT_TRUE(bench.player.wait([&] { return bench.player.libmpv.destroyed(1); }, "instance destroyed"));
    EXPECT_EQ(bench.player.player(), nullptr);
    EXPECT_FALSE(bench.surface_visible());
    EXPECT_EQ(bench.closed_events(), std::vector<std::string>());

    // A key the old document sent does nothing; the new document plays as on a fresh start.
    std::optional<Status> key;
    bench.send("native_key", { { "key", "ESC" } }, 1, [&](Status outcome) { key = outcome; });
    ASSERT_TRUE(bench.player.wait([&] { return key.has_value(); }, "key answered"));
    ASSERT_FALSE(key->ok());
    // With no player a key normally succeeds without effect, so this error shows that the call was
    // refused for its document number.
    EXPECT_EQ(key->error(), "the page has gone");
    // Cleared first, or the wait below would end at once on the first film's answer.
    played.reset();
    bench.send("native_play", film("second"), 2, [&](Status outcome) { played = outcome; });
    ASSERT_TRUE(bench.player.wait([&] { return played.has_value(); }, "play answered"));
    EXPECT_TRUE(played->ok());
    EXPECT_EQ(bench.player.libmpv.instance_count(), 2);
}

TEST(CommandSurface, PlaysQueuedWhenTheirDocumentWentNeverPlay)
{
    SurfaceOverPlayer bench;
    bench.commit(1);
    // The first play waits for the (fake) UI thread to show the video surface; the rest queue behind it.
    std::vector<Status> answers;
    // Fifty small calls stay well under the 256 that may wait, so none of them is answered "busy"
    // and the document is the only reason left for a refusal.
    for (int i = 0; i < 50; ++i)
        bench.send("native_play", film("queued" + std::to_string(i)), 1, [&](Status outcome) { answers.push_back(outcome); });
    bench.commit(2);
    ASSERT_TRUE(bench.player.wait([&] { return answers.size() == 50; }, "every play answered"));
    // None or one: the first play may be overtaken by the new document before it creates an
    // instance, or may already have created it.
    ASSERT_LE(bench.player.libmpv.instance_count(), 1);
    // Starts at 1 because the first play may end either way. The others were still queued behind
    // it when the document changed, so each must be refused.
    for (std::size_t i = 1; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].ok() ? "played" : answers[i].error(), "the page has gone") << i;
    // The play that was under way ends behind them, quietly.
    if (bench.player.libmpv.instance_count() == 1) {
        ASSERT_TRUE(bench.player.wait([&] { return bench.player.libmpv.destroyed(1); }, "instance destroyed"));
    }
    EXPECT_EQ(bench.player.player(), nullptr);
    EXPECT_FALSE(bench.surface_visible());
    EXPECT_EQ(bench.closed_events(), std::vector<std::string>());
}

TEST(CommandSurface, APlayerTheNewDocumentStartedOutlivesTheEndOfTheOldDocumentsPlayback)
{
    SurfaceOverPlayer bench;
    bench.commit(1);
    // Both workers busy, as on a loaded machine: the end of the old document's playback waits behind them.
    std::atomic<bool> release { false };
    std::atomic<int> busy { 0 };
    auto hold = [&] {
        ++busy;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!release && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bench.workers.submit(hold);
    bench.workers.submit(hold);
    // Waits until both tasks are really running. Were one still queued, a worker would be free to
    // take the end of playback early and the test would not see the late case.
    ASSERT_TRUE(bench.player.wait([&] { return busy == 2; }, "both workers busy"));
    bench.commit(2);
    std::optional<Status> played;
    // Can be answered although both workers are held, because plays run on the player lane, which
    // has its own thread.
    bench.send("native_play", film("new-page"), 2, [&](Status outcome) { played = outcome; });
    ASSERT_TRUE(bench.player.wait([&] { return played.has_value(); }, "play answered"));
    ASSERT_TRUE(played->ok());

    // Once both workers meet again, the end queued before them has run.
    release = true;
    std::atomic<int> met { 0 };
    // Neither task returns until both have started, so one worker cannot run the two in turn. When
    // the count is 2, each worker is inside one of them and has finished what it took before, the
    // end of the old playback included.
    auto meet = [&] {
        ++met;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (met < 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bench.workers.submit(meet);
    bench.workers.submit(meet);
    ASSERT_TRUE(bench.player.wait([&] { return met == 2; }, "both workers met"));
    EXPECT_NE(bench.player.player(), nullptr);
    // The old document never played anything, so instance 1 belongs to the new document's film,
    // and the late end must have left it alone.
    EXPECT_FALSE(bench.player.libmpv.destroyed(1));
    EXPECT_TRUE(bench.surface_visible());
}

TEST(CommandSurface, APlayerTellsItsEndOnlyToTheDocumentThatStartedIt)
{
    // The player ends on its own (here: its stream failed for good) just as the web view moves on,
    // before the new document's end of playback gets to it.
    for (bool moved_on : { false, true }) {
        SurfaceOverPlayer bench;
        bench.commit(1);
        std::optional<Status> played;
        bench.send("native_play", film("own-end"), 1, [&](Status outcome) { played = outcome; });
        ASSERT_TRUE(bench.player.wait([&] { return played.has_value(); }, "play answered"));
        ASSERT_TRUE(played->ok());
        if (moved_on) {
            // Only the window's number changes. The surface is not told, so it does not end the
            // playback itself, and the end below is the player's own.
            auto lock = bench.player.shell.lock();
            bench.player.shell.window("main")->document = 2;
        }
        // Asks for the page to be told in both rounds, so the document number alone decides
        // whether the event goes out.
        ASSERT_TRUE(end_playback(*bench.player.shared, Notify::Page, EndReason::Network));
        ASSERT_TRUE(bench.player.wait([&] { return bench.player.libmpv.destroyed(1); }, "instance destroyed"));
        // By the time the instance is destroyed the event would have been sent, so the count is
        // final: one if the page stayed, none if it moved on.
        EXPECT_EQ(bench.closed_events().size(), moved_on ? 0u : 1u) << (moved_on ? "moved on" : "same page");
    }
}

}
}

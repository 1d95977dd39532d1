#pragma once

// Native playback over the fake shell and the fake libmpv: a main window showing the player page, the
// shared player record, timers moved by hand, and helpers that run a command while the test plays the
// UI thread.

#include "manual_timers.h"
#include "fake_libmpv.h"
#include "scoped_env.h"
#include "temp_folder.h"

#include "player/libmpv.h"
#include "player/end_playback.h"
#include "player/native_play.h"
#include "player/player_session.h"
#include "player/spare_player.h"
#include "fake_shell.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace tideloom::test {

inline std::vector<std::string> read_lines(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct PlayerBench {
    // `warm`: a spare player is made after each player's end, as the program does; the tests of the
    // cold start switch it off, so that every instance they count is one a play made.
    explicit PlayerBench(bool warm = false)
        : timing("TIDELOOM_TIMING", (folder.path() / "timing.log").string())
        , ipc("TIDELOOM_MPV_IPC", std::nullopt)
        , mute("TIDELOOM_MUTE", std::nullopt)
        , gpu_sw("TIDELOOM_GPU_SW", std::nullopt)
    {
        shell.add_window("main", "https://player.tideloom.tv/webplayer/");
        shared = std::make_shared<PlayerShared>(shell, timers, [] { return load_libmpv(fake_libmpv_search()); });
        shared->warm_player = warm;
        shared->fetch_subtitle = fetch_subtitle;
    }

    // WebVTT files come at once, their text naming where they came from; a path with "missing" in
    // it is not found.
    static Result<std::string> fetch_subtitle(std::string const& url, std::function<bool()> const&)
    {
        if (url.find("missing") != std::string::npos)
            return fail("The requested URL returned error: 404");
        return "WEBVTT\n\nNOTE subtitles of " + url;
    }

    // Ends whatever plays and waits until the owner threads destroyed their instances, so no thread
    // outlives the fake shell.
    ~PlayerBench()
    {
        libmpv.block_command("sub-add", false);
        libmpv.block_command("loadfile", false);
        shared->warm_player = false;
        // A spare being made (a thread an end or a first picture started) is waited for: made after
        // this bench, it would count as an instance of the next one.
        wait([&] { return !shared->sessions.spare_coming(); }, "no spare being made");
        end_playback(*shared, Notify::No);
        timers.clear();
        for (int instance = 1; instance <= libmpv.instance_count(); ++instance) {
            // A spare that an end made meanwhile goes too.
            if (!left_alive.count(instance))
                wait([&] { drop_spare_player(*shared); return libmpv.destroyed(instance); }, "instance destroyed");
        }
        // A session's thread still runs a little after its instance is destroyed (it gives memory
        // back) and lets go of the shared record last: once this bench alone holds it, none runs on
        // into the next test or the process's exit.
        if (left_alive.empty()) {
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (shared.use_count() > 1 && std::chrono::steady_clock::now() < give_up) {
                shell.run_ui();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(shared.use_count(), 1) << "a thread of the player outlived its test";
        }
    }

    // Runs `work` on another thread (a command's worker) while this thread serves the fake UI thread.
    template<typename Work>
    auto on_worker(Work work) -> decltype(work())
    {
        auto answer = std::async(std::launch::async, std::move(work));
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            shell.run_ui();
        shell.run_ui();
        return answer.get();
    }

    // Plays, and waits until the owner has done what the play asked of it (the load).
    Status play(nlohmann::json request)
    {
        auto text = request.dump();
        auto outcome = on_worker([&] {
            auto document = parse_json_strict(text);
            return native_play(shared, document->root());
        });
        settle();
        return outcome;
    }

    // Waits (pumping the fake UI thread) until `condition` holds.
    template<typename Condition>
    bool wait(Condition condition, char const* what, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        auto give_up = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "not reached: " << what;
                return false;
            }
            shell.run_ui();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        shell.run_ui();
        return true;
    }

    // What the program told mpv to do: the journal without its questions, its observations and the
    // wake-ups of the owner thread.
    std::vector<std::string> actions(int instance)
    {
        auto lines = libmpv.journal(instance);
        std::erase_if(lines, [](std::string const& line) {
            return line.starts_with("get ") || line.starts_with("observe ") || line == "wakeup";
        });
        return lines;
    }

    // Waits (pumping the fake UI thread) until the current session has done the work queued so far,
    // then until the subtitle fetches it handed on are done, then until it has done what they brought.
    bool settle()
    {
        if (!session_settled())
            return false;
        auto fetched = std::make_shared<std::atomic<bool>>(false);
        shared->subtitle_fetches.submit([fetched] { fetched->store(true); });
        if (!wait([&] { return fetched->load(); }, "subtitles fetched"))
            return false;
        return session_settled();
    }

    // Waits until the current session has done the work queued so far; a session that ends meanwhile
    // drops the marker, which counts as done.
    bool session_settled()
    {
        auto current = player();
        if (!current)
            return true;
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto marker = std::shared_ptr<void>(nullptr, [done](void*) { done->store(true); });
        current->post([marker = std::move(marker)](MpvHandle const&) { });
        return wait([&] { return done->load(); }, "session settled");
    }

    // Moves the timers' clock and lets the owner do what fell due.
    void advance(std::chrono::milliseconds span)
    {
        timers.advance(span);
        settle();
    }

    // The current session, as the registry says.
    std::shared_ptr<PlayerSession> player()
    {
        auto current = shared->sessions.current();
        return current ? current->session : nullptr;
    }

    // A copy of the current session's state, taken on its thread; none when nothing plays or the
    // session ends before it gets to it.
    std::optional<SessionState> snapshot()
    {
        auto current = player();
        if (!current)
            return std::nullopt;
        auto copy = std::make_shared<std::promise<SessionState>>();
        auto answer = copy->get_future();
        current->inspect([copy](SessionState const& state) { copy->set_value(state); });
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the session did not answer";
                return std::nullopt;
            }
            shell.run_ui();
        }
        try {
            return answer.get();
        } catch (std::future_error const&) {
            return std::nullopt;
        }
    }

    std::vector<std::string> scripts()
    {
        auto lock = shell.lock();
        return shell.window("main")->scripts;
    }

    // Waits until the page got `count` scripts and returns the last.
    std::string script(std::size_t count = 1)
    {
        wait([&] { return scripts().size() >= count; }, "page script");
        auto all = scripts();
        return all.size() >= count ? all[count - 1] : std::string();
    }

    std::optional<FakeVideoSurface> surface()
    {
        auto lock = shell.lock();
        return shell.window("main")->video_surface;
    }

    // The playback's timing lines; the library load's own line is the load's business.
    std::vector<std::string> timing_lines()
    {
        auto lines = read_lines(folder.path() / "timing.log");
        std::erase_if(lines, [](std::string const& line) { return line.starts_with("vulkan_loader "); });
        return lines;
    }

    // The first picture of the current load, as mpv reports it.
    void first_picture(int instance = 1)
    {
        // After the owner has loaded what was asked: mpv shows no picture of a stream it has not opened.
        settle();
        libmpv.push_event(instance, MPV_EVENT_PLAYBACK_RESTART);
        wait([&] { auto p = snapshot(); return p && p->first_picture; }, "first picture");
        // The owner marks the picture first and then hands over the subtitles that waited for it.
        settle();
    }

    TempFolder folder;
    ScopedEnv timing;
    ScopedEnv ipc;
    ScopedEnv mute;
    ScopedEnv gpu_sw;
    FakeLibmpv libmpv;
    FakeShell shell;
    ManualTimers timers;
    std::shared_ptr<PlayerShared> shared;
    std::set<int> left_alive; // instances a test leaves undestroyed on purpose
};

inline nlohmann::json clip(std::string key = "clip-1")
{
    return { { "url", "https://media.example/clip.mp4" }, { "kind", "movies" }, { "title", "Clip" }, { "key", std::move(key) } };
}

inline nlohmann::json live_channel(bool mini = false, bool start_mini = false)
{
    return { { "url", "https://media.example/live/one.m3u8" }, { "kind", "live" }, { "title", "One" }, { "key", "ch-1" },
        { "mini", mini }, { "start_mini", start_mini } };
}

}

#pragma once

// A command surface over the fake shell, with the main window showing a page of the test's choice.

#include "bridge/app_state.h"
#include "records/user_folder.h"
#include "../support/guarded_poison.h"
#include "base/timers.h"
#include "base/worker_pool.h"
#include "bridge/command_surface.h"
#include "bridge/page_commands.h"
#include "../support/fake_shell.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <thread>

namespace tideloom::test {

inline constexpr char const* player_page = "https://player.tideloom.tv/webplayer/";
inline constexpr char const* start_page = "tideloom://localhost/index.html?to=x";

struct CommandBench {
    explicit CommandBench(std::string shown = player_page, std::optional<std::filesystem::path> folder = std::nullopt,
        LibmpvLoader load_libmpv = [] { return LibmpvLoad(fail("no libmpv in these tests")); })
        : state("https://player.tideloom.tv", std::make_shared<PlayerShared>(shell, timers, std::move(load_libmpv)), "en", std::move(folder))
        , surface(state, shell, workers, player_lane, page_command_grants(page_commands()).value(), page_commands())
    {
        // Every instance these tests count is one a play made.
        state.player->warm_player = false;
        shell.add_window("main", std::move(shown));
    }

    // Sends a call as the page would; `answered` runs on the (fake) UI thread with the outcome.
    void send(std::string command, nlohmann::json args, std::function<void(Status)> answered)
    {
        std::string document;
        {
            auto lock = shell.lock();
            document = shell.window("main")->url;
        }
        surface.handle({ std::move(command), args.dump(), "main", document }, std::move(answered));
    }

    // Sends a call as the page would and waits for its answer, running the fake UI thread meanwhile.
    Status call(std::string command, nlohmann::json args = nlohmann::json::object(), std::string document = {})
    {
        return call_text(std::move(command), args.dump(), std::move(document));
    }

    // The same with the argument text exactly as given.
    Status call_text(std::string command, std::string args_text, std::string document = {})
    {
        if (document.empty()) {
            auto lock = shell.lock();
            document = shell.window("main")->url;
        }
        std::optional<Status> answer;
        std::mutex mutex;
        surface.handle({ command, std::move(args_text), "main", document }, [&](Status outcome) {
            std::lock_guard guard(mutex);
            answer = outcome;
        });
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < give_up) {
            shell.run_ui();
            {
                std::lock_guard guard(mutex);
                if (answer)
                    return *answer;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << command << " never answered";
        return fail("no answer");
    }

    void show(std::string url)
    {
        auto lock = shell.lock();
        shell.window("main")->url = std::move(url);
    }

    // Members are built in this order and destroyed in reverse: state refers to shell and timers,
    // and surface to state, shell and both pools, so each must come after what it uses.
    FakeShell shell;
    WorkerPool workers { 2 };
    WorkerPool player_lane { 1 };
    TimerThread timers;
    AppState state;
    CommandSurface surface;
};

inline std::string read_file(std::filesystem::path const& file) { return read_file_contents(file).value_or(""); }


}

#include "app/startup.h"

#include "app/config.h"
#include "assets/start_page.h"
#include "base/file_mode_mask.h"
#include "base/threads.h"
#include "base/timers.h"
#include "bridge/app_state.h"
#include "bridge/command_surface.h"
#include "bridge/page_commands.h"
#include "capabilities/capability.h"
#include "player/libmpv.h"
#include "player/media_controls.h"
#include "player/spare_player.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "records/user_folder.h"
#include "records/web_profile.h"
#include "shell/shell.h"
#include "update/update_check.h"
#include "window/main_window.h"

#include <cstdio>


namespace tideloom {

namespace {

// The web engine's profile, made private and filled with what earlier versions kept elsewhere. When it
// cannot be had, this run keeps nothing rather than write where others may read.
std::optional<WebProfileFolders> ready_web_profile()
{
    make_created_files_private();
    auto folders = web_profile_folders();
    if (!folders) {
        timing_line("web profile: no per-user folder; nothing is kept beyond this run");
        return std::nullopt;
    }
    if (auto ready = prepare_web_profile(*folders, earlier_web_profile_folders()); !ready) {
        std::fprintf(stderr, "TideLoom: web profile: %s; nothing is kept beyond this run\n", ready.error().c_str());
        return std::nullopt;
    }
    return folders;
}

// libmpv's load maps about 150 libraries under the dynamic loader's lock, which the UI thread (GTK's
// and WebKit's own lazy loads) then waits for while it starts the web engine's processes: it waits for
// the window's first picture. Whichever comes first, the picture or the time limit, starts it. A play
// that comes earlier loads it itself, or waits for the load under way (there is one load per process).
void start_libmpv_load(DetachedOnce& load)
{
    // Nothing is lost when it cannot start: the first play loads it on its own thread.
    if (auto started = load.start(); !started)
        timing_line("libmpv: not loaded ahead of the first play: " + started.error());
}

}

Result<std::shared_ptr<Application>> run_setup(Shell& shell, Services& services)
{
    auto page = read_player_page();
    auto player = std::make_shared<PlayerShared>(shell, services.timers, services.load_libmpv);
    connect_media_controls(player);
    auto libmpv_load = std::make_shared<DetachedOnce>([player] {
        (void)get_libmpv(*player);
        timing_ms("libmpv_loaded_ms", since_process_start());
        // A spare player waits ready, so that the first play needs only its stream.
        prepare_spare_player(player);
    });
    services.timers.after(services.libmpv_load_at_latest, [libmpv_load] { start_libmpv_load(*libmpv_load); });
    // When the desktop runs short of memory, the idle spare player is the first thing to give back.
    shell.set_memory_pressure_handler([weak = std::weak_ptr<PlayerShared>(player)] {
        if (auto held = weak.lock())
            drop_spare_player(*held);
    });
    auto folder = user_folder();
    auto language = read_initial_ui_language(folder);

    auto commands = page_commands();
    auto grants = page_command_grants(commands);
    if (!grants)
        return fail(grants.error());

    auto application = std::make_shared<Application>();
    application->state = std::make_unique<AppState>(page.origin, player, std::move(language), folder);
    application->commands = std::make_unique<CommandSurface>(*application->state, shell, services.commands, services.player_commands, std::move(grants).value(), std::move(commands));
    shell.set_page_call_handler([commands = application->commands.get()](PageCall call, PageReply reply) {
        commands->handle(std::move(call), std::move(reply));
    });
    shell.set_document_handler([commands = application->commands.get()](std::string const& label, uint64_t document) {
        commands->new_document(label, document);
    });

    shell.set_local_assets({ { std::string(start_page_path), { "text/html; charset=utf-8", start_page_html() } } });
    MainWindowSettings window { .player_page_url = page.url, .player_origin = page.origin, .devtools_port = read_devtools_port(),
        .window_state_file = folder ? std::optional(*folder / ".window-state.json") : std::nullopt,
        .player_host_answers = services.player_host_answers, .start_page_times = {}, .web_profile = ready_web_profile(),
        .on_first_paint = [libmpv_load] {
            timing_ms("first_paint_ms", since_process_start());
            start_libmpv_load(*libmpv_load);
        },
        .probe_at_latest = services.probe_at_latest };
    if (auto built = build_main_window(shell, services.timers, std::move(window), player); !built)
        return fail(built.error());

    if (read_no_update()) {
        timing_line("update: switched off");
        return application;
    }
    auto manifest = read_update_manifest();
    UpdateCheckSettings update;
    update.manifest_url = std::move(manifest.url);
    update.manifest_overridden = manifest.overridden;
    update.delay = read_update_delay();
    update.player_host = player_host;
    update.running_version = product_version;
    update.ui_language = [application]() -> std::optional<std::string> {
        auto held = application->state->ui_language.lock();
        return held ? std::optional<std::string>(**held) : std::nullopt;
    };
    update.timing_note = [](std::string const& line) { timing_line(line); };
    update.restart_command = services.command_line;
    update.progress_window = main_window_label;
    if (auto started = start_detached([&shell, update = std::move(update)]() mutable { run_update_check(shell, std::move(update)); }); !started)
        return fail(started.error());
    return application;
}

}

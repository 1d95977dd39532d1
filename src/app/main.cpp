// The program's entry: the process start for the timing log first, then the shell with its facilities
// (one instance per user, window state, dialogs, the external opener), then the setup step and the event
// loop until the main window closes.

#include "app/malloc_arenas.h"
#include "app/startup.h"
#include "base/environment.h"
#include "base/timers.h"
#include "base/worker_pool.h"
#include "player/libmpv.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/software_gl_threads.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace tideloom;
    record_process_start();
    // Before any thread starts: mpv's threads then share a few arenas instead of each keeping its own.
    limit_malloc_arenas();

    // On a Wayland display the video surface draws mpv's pictures itself; TIDELOOM_XWAYLAND=1 runs the
    // program through XWayland instead, with the X11 child window that mpv draws into.
    if (env_switch_on("TIDELOOM_XWAYLAND"))
        setenv("GDK_BACKEND", "x11", 0);
    // Before any thread starts (setenv is not safe beside a getenv elsewhere) and before GTK opens the
    // display. The web view's processes inherit it, which costs them nothing on a page.
    if (limit_software_gl_threads({ read_env("WAYLAND_DISPLAY"), read_env("GDK_BACKEND"),
            read_env(software_gl_threads_variable).has_value() })) {
        setenv(software_gl_threads_variable, software_gl_threads, 0);
        software_gl_threads_set_by_program() = true;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // Commands may still be running when the window closes; their threads end with the process.
    auto* workers = new WorkerPool(4);
    auto* player_lane = new WorkerPool(1); // one thread: the player's commands keep the page's order
    auto* timers = new TimerThread;
    Services services { *workers, *player_lane, *timers, [] { return load_libmpv(libmpv_search_from_environment()); },
        std::vector<std::string>(argv, argv + argc) };
    std::shared_ptr<Application> application;

    ShellIdentity identity { std::string(application_id), std::string(product_name), std::string(main_window_label),
        std::string(local_scheme), std::string(local_host) };
    GtkShell shell(std::move(identity));
    int status = shell.run([&](GtkShell& running) -> Status {
        auto built = run_setup(running, services);
        if (!built)
            return fail(built.error());
        application = std::move(built).value();
        return {};
    });
    if (!shell.setup_error().empty()) {
        std::fprintf(stderr, "error while running %s: %s\n", std::string(product_name).c_str(), shell.setup_error().c_str());
        std::fflush(stderr);
    }
    // Skip destructors: background threads may still hold shared state.
    std::_Exit(status);
}

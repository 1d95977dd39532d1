#include "window/main_window.h"

#include "base/threads.h"
#include "base/timers.h"
#include "bridge/bridge_script.h"
#include "player/video_window.h"
#include "records/identity.h"
#include "records/window_state.h"
#include "shell/shell.h"
#include "window/navigation_policy.h"
#include "window/reachability_probe.h"

#include <cstdio>
#include <memory>


namespace tideloom {

Status build_main_window(Shell& shell, Timers& timers, MainWindowSettings settings, std::shared_ptr<PlayerShared> player)
{
    auto const& player_origin = settings.player_origin;
    WindowSpec spec;
    spec.label = main_window_label;
    spec.title = product_name;
    spec.width = 1280;
    spec.height = 800;
    spec.min_width = 800;
    spec.min_height = 480;
    spec.background_rgb = 0x0B0D12; // the page's own background, so nothing white flashes before it paints
    spec.url = settings.player_page_url;
    spec.init_script = bridge_script(player_origin);
    spec.devtools_port = settings.devtools_port;
    spec.navigation_policy = [player_origin](std::string_view url) { return navigation_policy(url, player_origin); };
    spec.new_window_opens_externally = [](std::string_view url) { return new_window_opens_externally(url); };
    spec.autoplay_with_sound = [player_origin](std::string_view url) { return autoplay_with_sound(url, player_origin); };
    spec.profile = settings.web_profile;
    auto start_page = StartPageRules::create(shell, timers, { .window_label = std::string(main_window_label),
        .player_origin = player_origin, .answers = settings.player_host_answers, .times = settings.start_page_times, .run_check = {} });
    spec.page_for_failed_load = [start_page](std::string_view url) { return start_page->page_for_failed_load(url); };
    spec.on_load_step = [start_page](LoadStep step, std::string_view url) { start_page->load_step(step, url); };
    spec.on_network_changed = [start_page] { start_page->network_changed(); };
    spec.on_resized = [player = std::move(player)] { fit_video_window(*player); };
    // The probe's request and its TLS handshake stay off the way to the first picture: it asks once the
    // page has painted, or when probe_at_latest has passed (a host that says nothing meanwhile runs into
    // the load's own time limit, from the same start).
    auto probe = std::make_shared<DetachedOnce>([&shell, start_page, url = settings.player_page_url, answers = settings.player_host_answers] {
        reachability_probe(url, answers, [&] { shell.post_to_ui([start_page, url] { start_page->no_answer_at_launch(url); }); });
    });
    auto start_probe = [probe] {
        // Without it, the load's own time limit still brings the start page to a host that says nothing.
        if (auto started = probe->start(); !started)
            std::fprintf(stderr, "TideLoom: reachability probe: %s\n", started.error().c_str());
    };
    spec.on_first_paint = [start_probe, then = std::move(settings.on_first_paint)] {
        start_probe();
        if (then)
            then();
    };
    if (auto const& file = settings.window_state_file) {
        spec.saved_geometry = load_window_state(*file);
        // Saved when the window goes, which is when the program ends.
        spec.on_closed = [file = *file](WindowGeometry const& last) { (void)save_window_state(file, last); };
    }
    if (auto created = shell.create_window(std::move(spec)); !created)
        return created;

    timers.after(settings.probe_at_latest, start_probe);
    return {};
}

}

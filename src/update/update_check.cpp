#include "update/update_check.h"

#include "update/installer.h"
#include "update/update_error.h"
#include "update/update_prompt.h"

#include <glib.h>

#include <thread>

namespace tideloom {

std::string update_user_agent(std::string_view running_version)
{
    return "TideLoomPlayer/" + std::string(running_version) + " (Windows)";
}

HttpSettings update_http_settings(std::string_view running_version)
{
    return HttpSettings { update_user_agent(running_version), std::chrono::seconds(10), std::chrono::seconds(30) };
}

void run_update_check(Shell& shell, UpdateCheckSettings settings)
{
    std::this_thread::sleep_for(settings.delay);

    HttpSettings http = update_http_settings(settings.running_version);
    MemorySink manifest(manifest_size_limit);
    if (Status got = HttpAgent(http).get(settings.manifest_url, manifest); !got)
        return report_update_error(UpdateError::manifest(got.error()));

    auto running = parse_semver(settings.running_version);
    if (!running)
        return report_update_error(UpdateError::manifest(running.error()));
    auto offer = check_manifest(manifest.body(), *running, { settings.player_host, settings.manifest_overridden });
    if (!offer)
        return report_update_error(UpdateError::manifest(offer.error()));
    if (!*offer)
        return;

    std::optional<std::string> language = settings.ui_language ? settings.ui_language() : std::nullopt;
    std::optional<bool> accepted = ask_to_update(shell, language, (*offer)->version.text());
    if (!accepted || !*accepted)
        return;

    std::filesystem::path temp_dir = settings.temp_dir.empty() ? std::filesystem::path(g_get_tmp_dir()) : settings.temp_dir;
    if (auto error = install_update(shell, **offer, { std::move(temp_dir), std::move(http) }))
        report_update_error(*error);
}

}

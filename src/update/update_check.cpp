/*
 * Carries one update check from the pause to the installation, on the calling thread.
 * run_update_check waits, runs check_and_offer and notes the end; check_and_offer fetches the
 * manifest, compares it with the running version, asks the user and passes an accepted offer to
 * install_update. A failed step is reported and ends the check. One InstallerSource serves both
 * the redirect rule of the requests and the checks on the manifest's entry.
 */
#include "update/update_check.h"

#include "base/platform.h"
#include "base/url.h"
#include "update/installer.h"
#include "update/update_error.h"
#include "update/update_platform.h"
#include "update/update_prompt.h"

#include <thread>

namespace tideloom {

std::string update_user_agent(std::string_view running_version)
{
    return "TideLoomPlayer/" + std::string(running_version) + " (" + std::string(platform_name) + ")";
}

HttpSettings update_http_settings(std::string_view running_version)
{
    HttpSettings settings;
    settings.user_agent = update_user_agent(running_version);
    settings.connect_timeout = std::chrono::seconds(10);
    settings.read_timeout = std::chrono::seconds(30);
    return settings;
}

// The redirect rule holds its own copy of `source`, so the settings stay usable after the caller's
// object is gone.
HttpSettings update_http_settings(std::string_view running_version, InstallerSource const& source)
{
    HttpSettings settings = update_http_settings(running_version);
    // The agent asks at each hop, with the address as the URL parser reads it: where the hop goes.
    settings.allow_redirect = [source](Url const& hop) { return update_redirect_allowed(hop, source); };
    return settings;
}

InstallerSource update_sources(std::string const& host, bool manifest_overridden, std::string const& manifest_url)
{
    InstallerSource source { host, manifest_overridden, {} };
    // An address that does not parse leaves `override_host` empty and is no error here.
    if (manifest_overridden) {
        if (auto url = Url::parse(manifest_url))
            source.override_host = url->host();
    }
    return source;
}

namespace {

void check_and_offer(Shell& shell, UpdateCheckSettings settings)
{
    InstallerSource const source = update_sources(settings.player_host, settings.manifest_overridden, settings.manifest_url);
    HttpSettings http = update_http_settings(settings.running_version, source);
    MemorySink manifest(manifest_size_limit);
    // `http` is not moved here, because the installation takes it over below with the same
    // redirect rule.
    if (Status got = HttpAgent(http).get(settings.manifest_url, manifest); !got)
        return report_update_error(UpdateError::manifest(got.error()));

    // Without a readable running version nothing can be ranked, so this ends the check as a
    // manifest error.
    auto running = parse_semver(settings.running_version);
    if (!running)
        return report_update_error(UpdateError::manifest(running.error()));
    UpdateTarget const& target = *settings.target;
    auto offer = check_manifest(manifest.body(), *running, source, target);
    if (!offer)
        return report_update_error(UpdateError::manifest(offer.error()));
    if (!offer->has_entry && settings.timing_note)
        settings.timing_note("update: no " + std::string(target.manifest_key) + " build in the manifest");
    if (!offer->offer)
        return;

    // Read once, so that the prompt and the installation use the same language.
    std::optional<std::string> language = settings.ui_language ? settings.ui_language() : std::nullopt;
    std::optional<bool> accepted = ask_to_update(shell, language, offer->offer->version.text());
    // No answer counts as a no.
    if (!accepted || !*accepted)
        return;

    InstallSettings install;
    install.target = &target;
    install.base_folder = settings.base_folder;
    if (install.base_folder.empty())
        install.base_folder = default_update_base_folder(target);
    install.http = std::move(http);
    // `install` only gets a bare pointer, so this shared_ptr has to live until install_update
    // returns; the same holds for `package_check`. The system's own are fetched only for a target
    // that does not run its package itself; for others both may stay null.
    std::shared_ptr<PackageInstaller> installer = settings.installer;
    if (!installer && !target.runs_the_package)
        installer = system_package_installer();
    install.installer = installer.get();
    std::shared_ptr<PackageCheck> package_check = settings.package_check;
    if (!package_check && !target.runs_the_package)
        package_check = system_package_check();
    install.package_check = package_check.get();
    install.running_version = settings.running_version;
    install.restart_command = std::move(settings.restart_command);
    install.progress_window = std::move(settings.progress_window);
    install.ui_language = std::move(language);
    if (auto error = install_update(shell, *offer->offer, std::move(install)))
        report_update_error(*error);
}

}

void run_update_check(Shell& shell, UpdateCheckSettings settings)
{
    std::this_thread::sleep_for(settings.delay);
    // Copied first, because `settings` is moved away on the next line and the note is still needed
    // afterwards.
    auto note = settings.timing_note;
    check_and_offer(shell, std::move(settings));
    // Nothing of this launch's update happens after this line.
    if (note)
        note("update: check ended");
}

}

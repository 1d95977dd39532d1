/*
 * Turns command names into permissions and resolves a capability's permission identifiers into a
 * map from command to the windows and pages that may call it. Page calls are then decided from
 * that map alone, and whatever no grant covers is refused. The program's own pages are recognised
 * by scheme, host and port, remote ones by pattern.
 */
#include "capabilities/capability.h"

#include "base/url.h"
#include "records/identity.h"

#include <algorithm>

namespace tideloom {

// For example, native_mini_rect with `allow` set gives "allow-native-mini-rect". Two commands must
// not differ only in "_" against "-": they would share an identifier, and the table build would
// find just the first.
std::string permission_identifier(std::string_view command, bool allow)
{
    std::string identifier = allow ? "allow-" : "deny-";
    for (char c : command)
        identifier += c == '_' ? '-' : c;
    return identifier;
}

std::vector<Permission> permission_manifest(std::span<std::string const> commands)
{
    std::vector<Permission> manifest;
    for (auto const& command : commands) {
        manifest.push_back({ permission_identifier(command, true), command, true });
        manifest.push_back({ permission_identifier(command, false), command, false });
    }
    return manifest;
}

Capability main_capability(std::span<std::string const> commands)
{
    Capability capability {
        .identifier = "main-window",
        .description = "The player page and the start page in the main window may call the page commands.",
        .windows = { std::string(main_window_label) },
        .local_pages = true,
        .remote_patterns = { "https://" + std::string(player_host) + "/*" },
        .permissions = {},
    };
    for (auto const& command : commands)
        capability.permissions.push_back(permission_identifier(command, true));
    return capability;
}

Result<GrantTable> GrantTable::build(std::vector<Permission> const& manifest, std::vector<Capability> const& capabilities)
{
    GrantTable table;
    for (auto const& capability : capabilities) {
        for (auto const& identifier : capability.permissions) {
            auto permission = std::find_if(manifest.begin(), manifest.end(),
                [&](Permission const& p) { return p.identifier == identifier; });
            // One unknown identifier gives up the whole table, not just that permission.
            if (permission == manifest.end())
                return fail("unknown permission " + identifier);
            // A deny- permission adds no grant, but it does not take back an allow- permission for
            // the same command either.
            if (!permission->allows)
                continue;
            for (auto const& window : capability.windows)
                table.m_grants[permission->command].push_back({ window, capability.local_pages, capability.remote_patterns });
        }
    }
    return table;
}

Status GrantTable::authorize(std::string_view command, std::string_view window_label, std::string_view document_url) const
{
    auto entry = m_grants.find(command);
    if (entry == m_grants.end())
        return fail("command " + std::string(command) + " not found");

    // An address that does not parse is no local page, and the pattern match below refuses it as
    // well.
    auto document = Url::parse(document_url);
    // The shell serves its own pages on one origin only: its scheme with the host localhost, no port.
    bool local_page = document.ok() && document->scheme() == local_scheme && document->hostname() == local_host
        && document->port().empty();
    // Grants are alternatives: the first one that fits the window and the page lets the call
    // through.
    for (auto const& grant : entry->second) {
        if (grant.window != window_label)
            continue;
        if (grant.local_pages && local_page)
            return {};
        for (auto const& pattern : grant.remote_patterns) {
            if (matches_url_pattern(pattern, document_url))
                return {};
        }
    }
    return fail("command " + std::string(command) + " not allowed on this page");
}

std::vector<std::string> GrantTable::granted_commands() const
{
    // In the map's sorted order, not the command table's, and once each however many grants a
    // command has.
    std::vector<std::string> names;
    for (auto const& [name, grants] : m_grants)
        names.push_back(name);
    return names;
}

bool matches_url_pattern(std::string_view pattern, std::string_view url)
{
    // The only pattern form the program uses; a URL Pattern with a host and no port matches only the
    // scheme's default port, and a path of "/*" matches every path.
    constexpr std::string_view any_path = "/*";
    if (!pattern.ends_with(any_path))
        return false;
    auto pattern_url = Url::parse(pattern.substr(0, pattern.size() - any_path.size() + 1));
    auto target = Url::parse(url);
    if (!pattern_url.ok() || !target.ok())
        return false;
    return target->scheme() == pattern_url->scheme() && target->hostname() == pattern_url->hostname()
        && target->port().empty() && pattern_url->port().empty();
}

}

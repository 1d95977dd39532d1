#pragma once

// The first gate for page calls: which commands a page may call at all. The program defines an allow-
// and a deny- permission for each of its page commands (their names come from the command table), and
// one capability that grants every allow- permission to the window "main" when it shows one of the
// shell's own pages or a document on the player host over https. The table is built once at start-up
// and never changes.

#include "base/result.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tideloom {

// "allow-" or "deny-" followed by the command name with every "_" turned into "-".
std::string permission_identifier(std::string_view command, bool allow);

struct Permission {
    std::string identifier;
    std::string command;
    bool allows;
};

// An allow- and a deny- permission for every page command.
std::vector<Permission> permission_manifest(std::span<std::string const> commands);

struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;
    bool local_pages;
    std::vector<std::string> remote_patterns; // URL Pattern constructor strings
    std::vector<std::string> permissions;
};

// Grants the allow- permission of each of `commands`.
Capability main_capability(std::span<std::string const> commands);

class GrantTable {
public:
    // Fails when the capability names a permission the manifest does not define.
    static Result<GrantTable> build(std::vector<Permission> const& manifest, std::vector<Capability> const& capabilities);

    // Lets a call through, or refuses it with a text that names the command.
    Status authorize(std::string_view command, std::string_view window_label, std::string_view document_url) const;

    std::vector<std::string> granted_commands() const;

private:
    struct Grant {
        std::string window;
        bool local_pages;
        std::vector<std::string> remote_patterns;
    };
    std::map<std::string, std::vector<Grant>, std::less<>> m_grants;
};

// Matches a URL against a constructor-string pattern of the form "https://HOST/*": the scheme and host
// must be equal, the port the scheme's default; path, query, fragment and user info are free.
bool matches_url_pattern(std::string_view pattern, std::string_view url);

}

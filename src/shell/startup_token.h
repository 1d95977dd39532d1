#pragma once

// The token a launcher hands a program so that the window it brings up may come to the front: X11
// launchers set DESKTOP_STARTUP_ID, Wayland ones XDG_ACTIVATION_TOKEN (xdg-activation). GTK 3 reads
// only the first, as its library loads; the running instance presents its window with the token a
// second launch sends it (on Wayland through xdg-activation, where the compositor offers it). Kept
// apart from the toolkit so that it can be tested.

#include <optional>
#include <string>

namespace tideloom {

struct LaunchToken {
    std::string token;
    bool read_by_gtk; // GTK has it already and sends it itself; otherwise the shell hands it over
    bool operator==(LaunchToken const&) const = default;
};

// The launcher's token: the X11 one when there is one (which GTK read), otherwise the Wayland token;
// nothing when neither holds a value.
inline std::optional<LaunchToken> launch_token(std::optional<std::string> const& desktop_startup_id,
    std::optional<std::string> const& activation_token)
{
    if (desktop_startup_id && !desktop_startup_id->empty())
        return LaunchToken { *desktop_startup_id, true };
    if (activation_token && !activation_token->empty())
        return LaunchToken { *activation_token, false };
    return std::nullopt;
}

}

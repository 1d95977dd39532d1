#pragma once

// Once per launch: when the player host gives no answer at all, show the start page instead.

#include <chrono>
#include <functional>
#include <string>

namespace tideloom {

class Shell;

// Whether the player host answers at all; asked once, on the probe's thread.
using PlayerHostCheck = std::function<bool(std::string const& url)>;

// How long the probe waits for any answer before it shows the start page.
inline constexpr std::chrono::seconds reachability_limit { 8 };

// True when any HTTP response (whatever its status) arrives for a HEAD request within the time limit.
bool server_answers(std::string const& url, std::chrono::milliseconds limit);

// The program's check: a HEAD request with `limit`.
PlayerHostCheck head_request_check(std::chrono::milliseconds limit = reachability_limit);

// The body of the probe thread.
void reachability_probe(Shell& shell, std::string const& player_page_url, PlayerHostCheck const& answers);

}

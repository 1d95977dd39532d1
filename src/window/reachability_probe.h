#pragma once

// Once per launch: when the player host gives no answer at all, show the start page instead. A load
// that fails at once shows it sooner (start_page_rules.h); this is for a host that takes the
// connection and then says nothing, which the web engine would wait on for much longer.

#include <chrono>
#include <functional>
#include <string>

namespace tideloom {

// Whether the player host answers at all; asked off the UI thread (the probe's thread, and the start
// page's checks for the way back).
using PlayerHostCheck = std::function<bool(std::string const& url)>;

// How long the probe waits for any answer before it shows the start page.
inline constexpr std::chrono::seconds reachability_limit { 8 };

// True when any HTTP response (whatever its status) arrives for a HEAD request within the time limit.
bool server_answers(std::string const& url, std::chrono::milliseconds limit);

// The program's check: a HEAD request with `limit`.
PlayerHostCheck head_request_check(std::chrono::milliseconds limit = reachability_limit);

// The body of the probe thread: `no_answer` runs there when the host gave none.
void reachability_probe(std::string const& player_page_url, PlayerHostCheck const& answers, std::function<void()> const& no_answer);

}

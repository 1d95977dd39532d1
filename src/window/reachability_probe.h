#pragma once

// Once per launch: when the player host gives no answer at all, show the start page instead.

#include <chrono>
#include <string>

namespace tideloom {

class Shell;

// True when any HTTP response (whatever its status) arrives for a HEAD request within the time limit.
bool server_answers(std::string const& url, std::chrono::milliseconds limit);

// The body of the probe thread.
void reachability_probe(Shell& shell, std::string player_page_url);

}

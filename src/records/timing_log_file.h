#pragma once

// Where the timing log's lines go: the file named by TIDELOOM_TIMING, one system call per line (this
// system's own way of appending).

#include <string>

namespace tideloom {

// Appends `line` (with its end) whole, or does nothing when no log is set or the file cannot be opened.
void append_to_timing_log(std::string const& line);

}

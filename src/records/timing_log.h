#pragma once

// The optional timing log: when TIDELOOM_TIMING names a file, each event appends one line to it. Any thread
// may write. The variable is read for every line, and nothing about the log is ever reported.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tideloom {

// Records the process start instant; only the first call counts.
void record_process_start();
std::optional<std::chrono::steady_clock::time_point> process_start();

// Time since the recorded start; zero when no start was recorded.
std::chrono::nanoseconds since_process_start();

// Whole milliseconds, rounded down; a negative duration gives 0.
uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed);

// Appends text and a line break.
void timing_line(std::string_view text);

// Appends label, one space, the whole milliseconds and a line break.
void timing_ms(std::string_view label, std::chrono::nanoseconds elapsed);

}

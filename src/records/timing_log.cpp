/*
 * Holds the process start as one atomic tick count and builds each log line whole, line break
 * included, before a single append_to_timing_log call, so that lines from several threads do not
 * mix.
 */
#include "records/timing_log.h"

#include "records/timing_log_file.h"

#include <atomic>
#include <limits>
#include <string>

namespace tideloom {

namespace {

using Clock = std::chrono::steady_clock;

// The lowest tick count means that no start was recorded; zero would not do, as a steady clock may
// count from anywhere.
constexpr Clock::rep no_start = std::numeric_limits<Clock::rep>::min();
std::atomic<Clock::rep> start_ticks { no_start };

}

void record_process_start()
{
    Clock::rep expected = no_start;
    // Succeeds only while the sentinel is still there, so a later or racing call leaves the first
    // instant in place.
    start_ticks.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
}

std::optional<Clock::time_point> process_start()
{
    Clock::rep ticks = start_ticks.load();
    if (ticks == no_start)
        return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

std::chrono::nanoseconds since_process_start()
{
    auto start = process_start();
    if (!start)
        return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *start);
}

uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed)
{
    if (elapsed.count() < 0)
        return 0;
    // Integer division drops the rest: 1,999,999 ns gives 1.
    return static_cast<uint64_t>(elapsed.count() / 1'000'000);
}

void timing_line(std::string_view text)
{
    std::string line(text);
    line += '\n';
    append_to_timing_log(line);
}

void timing_ms(std::string_view label, std::chrono::nanoseconds elapsed)
{
    std::string line(label);
    line += ' ';
    line += std::to_string(whole_milliseconds(elapsed));
    line += '\n';
    append_to_timing_log(line);
}

}

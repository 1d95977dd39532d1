#include "records/timing_log.h"

#include "base/environment.h"
#include "base/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>

namespace tideloom {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::rep no_start = std::numeric_limits<Clock::rep>::min();
std::atomic<Clock::rep> start_ticks { no_start };

// One open-write-close per line. O_APPEND with a single write() keeps each line whole even when several
// threads or processes append at once, so the log needs no lock.
void append_line(std::string const& line)
{
    auto path = read_env("TIDELOOM_TIMING");
    if (!path)
        return;
    UniqueFd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        return;
    while (::write(fd.get(), line.data(), line.size()) < 0 && errno == EINTR) { }
}

}

void record_process_start()
{
    Clock::rep expected = no_start;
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
    return static_cast<uint64_t>(elapsed.count() / 1'000'000);
}

void timing_line(std::string_view text)
{
    std::string line(text);
    line += '\n';
    append_line(line);
}

void timing_ms(std::string_view label, std::chrono::nanoseconds elapsed)
{
    std::string line(label);
    line += ' ';
    line += std::to_string(whole_milliseconds(elapsed));
    line += '\n';
    append_line(line);
}

}

// The timing log on Windows; the same lines as on Linux, written through the Win32 file API.

#include "records/timing_log.h"

#include "base/environment.h"
#include "base/windows_text.h"

#include <windows.h>

#include <atomic>
#include <limits>
#include <string>

namespace tideloom {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::rep no_start = std::numeric_limits<Clock::rep>::min();
std::atomic<Clock::rep> start_ticks { no_start };

// One open-write-close per line. Append-only access with a single WriteFile keeps each line whole when
// several threads or processes append at once, so the log needs no lock. The bytes go out as they are:
// the C library's text mode would end every line in CR LF.
void append_line(std::string const& line)
{
    auto path = read_env("TIDELOOM_TIMING");
    if (!path)
        return;
    HANDLE file = ::CreateFileW(utf16(*path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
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

// The timing log's file on Windows: the same lines as on Linux, written through the Win32 file API.

#include "records/timing_log_file.h"

#include "base/environment.h"
#include "base/windows_text.h"

#include <windows.h>

namespace tideloom {

// One open-write-close per line. Append-only access with a single WriteFile keeps each line whole when
// several threads or processes append at once, so the log needs no lock. The bytes go out as they are:
// the C library's text mode would end every line in CR LF.
void append_to_timing_log(std::string const& line)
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

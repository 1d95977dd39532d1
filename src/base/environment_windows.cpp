// The environment on Windows is UTF-16; the C library's narrow view of it is the ANSI code page (and a
// copy of its own), so the values are read wide from the system and turned into UTF-8.

#include "base/environment.h"

#include "base/windows_text.h"

#include <windows.h>

namespace tideloom {

std::optional<std::string> read_env(char const* name)
{
    std::wstring wide_name = utf16(name);
    ::SetLastError(0);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        // Set but empty also answers 0, with no error.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length >= size)
        return std::nullopt; // changed meanwhile; counts as unreadable
    value.resize(length);
    if (value.empty())
        return std::string();
    // UTF-16 that is not text (an unpaired surrogate) counts as unset, as bytes that are not UTF-8 do on Linux.
    int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
    if (bytes == 0)
        return std::nullopt;
    return utf8(value);
}

bool env_switch_on(char const* name)
{
    auto value = read_env(name);
    return value && *value == "1";
}

}

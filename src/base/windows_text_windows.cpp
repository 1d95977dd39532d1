/*
 * Converts text through the Win32 conversion calls, each made once to measure and once to fill,
 * and builds error messages on top of utf8().
 */
#include "base/windows_text.h"

#include <windows.h>

namespace tideloom {

std::wstring utf16(std::string_view utf8)
{
    // The API rejects a length of zero, so empty text is answered here.
    if (utf8.empty())
        return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string utf8(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    // With an explicit length the size counts no terminator. CP_UTF8 requires the last two
    // arguments to be null.
    int size = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::string windows_error_text(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // English is tried first, then the system's own choice of language. The API allocates the text
    // and writes its address through the cast pointer. Inserts are ignored because no arguments
    // are supplied for them.
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return "error " + std::to_string(code);
    // Copied before LocalFree releases the system's buffer.
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    // The system's texts end in a line break (often "\r\n").
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

}

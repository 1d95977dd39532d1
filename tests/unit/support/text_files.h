#pragma once

// Reading and writing a test's files whole.

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tideloom::test {

// A file's bytes; a text no file holds here when it cannot be read, so that "emptied" is never taken
// for "not there". On Windows the file is opened sharing everything: the update holds its partial file
// open for writing and deleting, which the C library's readers do not share.
inline std::string read_text(std::filesystem::path const& path)
{
    std::string const unreadable = "(cannot read the file)";
#ifdef _WIN32
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return unreadable;
    std::string bytes;
    char buffer[65'536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0)
        bytes.append(buffer, got);
    ::CloseHandle(file);
    return ok ? bytes : unreadable;
#else
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return unreadable;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#endif
}

inline void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

#ifndef _WIN32
// The file's permission bits, the link's own for a link; 0xFFFF when there is nothing at `path`.
inline unsigned file_mode(std::filesystem::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFu;
}
#endif

}

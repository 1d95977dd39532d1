// The per-user folder on Windows: the roaming application data folder (%APPDATA%), joined with the
// application identifier. Paths are UTF-16 at the Windows API and UTF-8 everywhere else.

#include "records/user_folder.h"

#include "base/path_text.h"
#include "base/random_token.h"
#include "base/text.h"
#include "base/windows_text.h"
#include "records/identity.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

namespace tideloom {

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) { }
    ~Handle()
    {
        if (valid())
            ::CloseHandle(m_handle);
    }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    // CloseHandle's own answer: a failed close is a failed write.
    bool close() { return ::CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE m_handle;
};

std::string failure_text(char const* what, std::filesystem::path const& file, DWORD error)
{
    return std::string(what) + " " + path_text(file) + ": " + windows_error_text(error);
}

bool write_all(HANDLE file, std::string_view content)
{
    while (!content.empty()) {
        DWORD chunk = content.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!::WriteFile(file, content.data(), chunk, &written, nullptr))
            return false;
        content.remove_prefix(written);
    }
    return true;
}

}

std::optional<std::filesystem::path> user_folder()
{
    wchar_t* folder = nullptr;
    HRESULT found = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(found) && folder && folder[0] != L'\0')
        path = std::filesystem::path(folder) / path_from_text(application_id);
    ::CoTaskMemFree(folder);
    if (path && !path->is_absolute())
        return std::nullopt;
    return path;
}

std::optional<std::string> read_file_contents(std::filesystem::path const& file)
{
    Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        return std::nullopt;
    // Only regular files count: a named pipe or device under the name is not read.
    BY_HANDLE_FILE_INFORMATION info {};
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle.get(), &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(handle.get(), buffer, sizeof buffer, &count, nullptr))
            return std::nullopt;
        if (count == 0)
            break;
        content.append(buffer, count);
    }
    return content;
}

std::string system_ui_language()
{
    // The user's first display language ("hu-HU" and the like), else the user's locale; read on each
    // call, as the variables are on Linux.
    std::wstring first;
    ULONG count = 0;
    ULONG size = 0;
    if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 1) {
        std::wstring languages(size, L'\0');
        if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, languages.data(), &size) && count > 0)
            first = languages.c_str();
    }
    if (first.empty()) {
        wchar_t locale[LOCALE_NAME_MAX_LENGTH] {};
        if (::GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) == 0)
            return "en";
        first = locale;
    }
    std::string name = utf8(first);
    std::string_view primary = std::string_view(name).substr(0, name.find_first_of("_.@-"));
    return ascii_lowercase(primary) == "hu" ? "hu" : "en";
}

Status replace_file_contents(std::filesystem::path const& file, std::string_view content)
{
    std::filesystem::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail("cannot create " + path_text(folder) + ": " + error.message());

    // A fresh name beside the file: CREATE_NEW never opens someone else's file.
    std::filesystem::path temporary = folder / path_from_text("." + path_text(file.filename()) + "." + random_token().substr(0, 12));
    Handle handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        return fail(failure_text("cannot create a temporary file beside", file, ::GetLastError()));

    // Flushed before the rename so that after a crash the name holds either the old or the whole new content.
    bool written = write_all(handle.get(), content) && ::FlushFileBuffers(handle.get());
    DWORD saved_error = ::GetLastError();
    if (!handle.close() && written) {
        written = false;
        saved_error = ::GetLastError();
    }
    if (!written) {
        ::DeleteFileW(temporary.c_str());
        return fail(failure_text("cannot write", file, saved_error));
    }
    if (!::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        saved_error = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return fail(failure_text("cannot replace", file, saved_error));
    }
    return {};
}

}

#include "base/dynamic_library.h"

#include "base/path_text.h"
#include "base/windows_text.h"

#include <windows.h>

namespace tideloom {

namespace {

bool is_bare_name(std::string const& text) { return text.find_first_of("/\\") == std::string::npos; }

// "<name>: <system text>", the way dlerror() names the library first.
std::string loader_error(std::string const& name, DWORD code) { return name + ": " + windows_error_text(code); }

}

Result<std::shared_ptr<DynamicLibrary>> DynamicLibrary::open(std::string const& path_or_name)
{
    if (path_or_name.empty())
        return fail("empty library name");
    // A bare name is searched in the program's folder, System32 and added DLL folders only, never in
    // the current folder; a path's own folder is searched for its dependencies first.
    DWORD flags = is_bare_name(path_or_name) ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                                             : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    std::wstring wide = utf16(path_or_name);
    if (!is_bare_name(path_or_name))
        wide = path_from_text(path_or_name).make_preferred().wstring();
    // No "cannot find the disk" boxes for a missing library.
    DWORD old_mode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, flags);
    DWORD code = ::GetLastError();
    ::SetThreadErrorMode(old_mode, nullptr);
    if (!module)
        return fail(loader_error(path_or_name, code));
    return std::shared_ptr<DynamicLibrary>(new DynamicLibrary(module));
}

DynamicLibrary::~DynamicLibrary()
{
    if (!m_forever)
        ::FreeLibrary(static_cast<HMODULE>(m_handle));
}

Result<void*> DynamicLibrary::symbol(char const* name) const
{
    FARPROC address = ::GetProcAddress(static_cast<HMODULE>(m_handle), name);
    if (!address)
        return fail(std::string(name) + ": " + windows_error_text(::GetLastError()));
    return reinterpret_cast<void*>(address);
}

void DynamicLibrary::keep_forever() { m_forever = true; }

std::string library_absent_prefix(std::string const& name) { return loader_error(name, ERROR_MOD_NOT_FOUND); }

std::optional<std::filesystem::path> executable_directory()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::nullopt;
        // A full buffer may have cut the name short.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() >= 32'768)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    std::filesystem::path executable(buffer);
    if (!executable.has_parent_path())
        return std::nullopt;
    return executable.parent_path();
}

}

#include "update/update_platform.h"

#include "base/windows_text.h"

#include <windows.h>

namespace tideloom {

namespace {

using GetTempPath2 = DWORD(WINAPI*)(DWORD, wchar_t*);

// GetTempPath2W (Windows 11, and 10 since its 2021 updates) gives a SYSTEM process its own folder;
// older systems have only GetTempPathW.
std::wstring temporary_folder()
{
    wchar_t buffer[MAX_PATH + 2] {};
    DWORD length = 0;
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
        if (auto get = reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W"))))
            length = get(MAX_PATH + 1, buffer);
    }
    if (length == 0)
        length = ::GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

}

std::filesystem::path default_update_base_folder(UpdateTarget const&)
{
    return std::filesystem::path(temporary_folder());
}

// Windows runs its installer itself.
std::shared_ptr<PackageInstaller> system_package_installer() { return nullptr; }

// The Windows build runs its installer and reads no Debian package.
std::shared_ptr<PackageCheck> system_package_check() { return nullptr; }

}

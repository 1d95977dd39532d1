// The update's installer as far as the program can tell: it records the command line it was started
// with in the file that TIDELOOM_FAKE_INSTALLER_RECORD names, then ends.

#include <windows.h>

#include <cwchar>
#include <string>

int wmain()
{
    wchar_t record[32'768];
    DWORD length = ::GetEnvironmentVariableW(L"TIDELOOM_FAKE_INSTALLER_RECORD", record, 32'768);
    if (length == 0 || length >= 32'768)
        return 2;
    // Written as a temporary file and renamed: a test that sees the record sees all of it.
    std::wstring temporary = std::wstring(record) + L".tmp";
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    wchar_t const* command_line = ::GetCommandLineW();
    DWORD written = 0;
    ::WriteFile(file, command_line, static_cast<DWORD>(wcslen(command_line) * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(file);
    return ::MoveFileExW(temporary.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

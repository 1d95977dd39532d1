// Fetching, proving and installing an update on Windows: the same steps as on Linux, through the Win32
// file API. The update folder and the partial file are Win32 handles behind C runtime descriptors (the
// shared interface speaks in descriptors): the folder is held open so that it cannot be renamed or
// replaced while the download runs, the partial file is opened without sharing its write access, which
// makes it this process's alone, and it is emptied, deleted and renamed through its own handle, never by
// a name that may meanwhile point elsewhere.

#include "update/installer.h"

#include "base/path_text.h"
#include "base/windows_text.h"
#include "shell/shell.h"
#include "update/installer_platform.h"

#include <windows.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace tideloom {

namespace {

std::string describe_error(std::string_view what, DWORD error) { return std::string(what) + ": " + windows_error_text(error); }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A descriptor for a handle; the descriptor owns it from then on (its _close closes the handle).
int descriptor_of(HANDLE handle, int flags)
{
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0)
        ::CloseHandle(handle);
    return fd;
}

// The full path of an open file or folder.
std::optional<std::wstring> path_of(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= path.size())
        return std::nullopt;
    path.resize(length);
    return path;
}

}

Status write_partial_file(PartialFile& file, std::span<char const> bytes)
{
    int fd = file.fd();
    char const* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle_of(fd), data, chunk, &written, nullptr))
            return fail(describe_error("cannot write the installer", ::GetLastError()));
        data += written;
        size -= written;
    }
    return {};
}

namespace {

bool delete_open_file(int fd)
{
    FILE_DISPOSITION_INFO gone { TRUE };
    return ::SetFileInformationByHandle(handle_of(fd), FileDispositionInfo, &gone, sizeof gone) != 0;
}

// Renames the open file to `name` in its own folder, replacing a file of that name.
bool rename_open_file(int fd, std::wstring const& folder, std::string const& name, DWORD& error)
{
    std::wstring target = folder + L"\\" + utf16(name);
    std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<std::byte> storage(bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), info->FileNameLength);
    if (::SetFileInformationByHandle(handle_of(fd), FileRenameInfo, info, static_cast<DWORD>(bytes)))
        return true;
    error = ::GetLastError();
    return false;
}

// The security identifier of the user this process runs as.
std::vector<std::byte> current_user_sid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        ::CloseHandle(token);
        return {};
    }
    ::CloseHandle(token);
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    std::vector<std::byte> sid(::GetLengthSid(user->User.Sid));
    ::CopySid(static_cast<DWORD>(sid.size()), sid.data(), user->User.Sid);
    return sid;
}

// Whether the open folder's owner is this user: nothing when the system cannot tell.
std::optional<bool> owned_by_this_user(HANDLE folder)
{
    std::vector<std::byte> user = current_user_sid();
    if (user.empty())
        return std::nullopt;
    DWORD size = 0;
    ::GetKernelObjectSecurity(folder, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<std::byte> descriptor(size);
    if (size == 0 || !::GetKernelObjectSecurity(folder, OWNER_SECURITY_INFORMATION, descriptor.data(), size, &size))
        return std::nullopt;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || !owner)
        return std::nullopt;
    return ::EqualSid(owner, user.data()) != 0;
}


}

void discard_partial_file(UpdateFolder const&, PartialFile& file)
{
    // Still held: the file is ours to delete.
    delete_open_file(file.fd());
    (void)file.close();
}

Result<UpdateFolder> UpdateFolder::open(std::filesystem::path const& base, std::string_view relative)
{
    std::error_code error;
    std::filesystem::create_directories(base, error);
    if (error)
        return fail("cannot create the folder for updates: " + error.message());
    std::filesystem::path path = base;
    HANDLE folder = INVALID_HANDLE_VALUE;
    // Step by step: a junction or link at any step is refused, not followed, and the last step is
    // held open (without delete sharing) so that it stays the folder that was checked.
    for (auto const& step : path_from_text(relative)) {
        if (folder != INVALID_HANDLE_VALUE)
            ::CloseHandle(folder);
        path /= step;
        if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return fail(describe_error("cannot create the update folder", ::GetLastError()));
        folder = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            return fail(describe_error("cannot open the update folder", ::GetLastError()));
        BY_HANDLE_FILE_INFORMATION info {};
        if (!::GetFileInformationByHandle(folder, &info)) {
            DWORD code = ::GetLastError();
            ::CloseHandle(folder);
            return fail(describe_error("cannot open the update folder", code));
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(folder);
            return fail("the update folder is not a directory");
        }
    }
    if (folder == INVALID_HANDLE_VALUE)
        return fail("cannot open the update folder: no folder named");
    if (owned_by_this_user(folder) == false) {
        ::CloseHandle(folder);
        return fail("the update folder belongs to another user");
    }
    int fd = descriptor_of(folder, _O_RDONLY);
    if (fd < 0)
        return fail("cannot open the update folder: no descriptor left");
    return UpdateFolder(UniqueFd(fd), std::move(path));
}

Result<std::string> sha256_of_file(int fd)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return fail("cannot start SHA-256");
    std::unique_ptr<void, void (*)(void*)> algorithm_owner(algorithm, [](void* a) { ::BCryptCloseAlgorithmProvider(a, 0); });
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)))
        return fail("cannot start SHA-256");
    std::unique_ptr<void, void (*)(void*)> hash_owner(hash, [](void* h) { ::BCryptDestroyHash(h); });
    std::vector<unsigned char> buffer(digest_piece_size);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle_of(fd), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return fail(describe_error("cannot read the installer", ::GetLastError()));
        if (got == 0)
            break;
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash, buffer.data(), got, 0)))
            return fail("cannot compute SHA-256");
    }
    unsigned char digest[32];
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0)))
        return fail("cannot finish SHA-256");
    return lowercase_hex(digest, sizeof digest);
}

Status PartialFile::close()
{
    // The descriptor owns the Win32 handle: closing it closes the file.
    if (m_fd.close() != 0)
        return fail("cannot write the installer: closing it failed");
    return {};
}

Result<PartialFile> PartialFile::create(int folder, std::string name)
{
    auto folder_path = path_of(handle_of(folder));
    if (!folder_path)
        return fail(describe_error("cannot create the installer file", ::GetLastError()));
    std::wstring path = *folder_path + L"\\" + utf16(name);
    // Nobody else may write it while it is open here: a second download of the same version meets a
    // sharing violation at once. A link under the name is opened as itself, then refused.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            return fail("another download of this update is under way");
        return fail(describe_error("cannot create the installer file", code));
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        ::CloseHandle(handle);
        return fail("cannot create the installer file: a link or folder has its name");
    }
    // An earlier, interrupted download is never resumed.
    if (!::SetEndOfFile(handle)) {
        DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        return fail(describe_error("cannot create the installer file", code));
    }
    int fd = descriptor_of(handle, _O_RDWR | _O_BINARY);
    if (fd < 0)
        return fail("cannot create the installer file: no descriptor left");
    return PartialFile(UniqueFd(fd), std::move(name));
}

std::optional<UpdateError> verify_package(UpdateFolder const& folder, PartialFile& file,
    std::string const& package_name, std::string const& sha256, bool)
{
    // The digest is read through the handle that was written, never a file reopened by name.
    LARGE_INTEGER start {};
    if (!::SetFilePointerEx(handle_of(file.fd()), start, nullptr, FILE_BEGIN)) {
        DWORD code = ::GetLastError();
        (void)file.close();
        return UpdateError::download(describe_error("cannot read the installer", code));
    }
    auto digest = sha256_of_file(file.fd());
    if (!digest) {
        (void)file.close();
        return UpdateError::download(digest.error());
    }
    if (*digest != sha256) {
        delete_open_file(file.fd());
        (void)file.close();
        return UpdateError::checksum_mismatch();
    }
    // Windows runs a file by its ending; nothing to mark. Renamed while still held, replacing an older one.
    auto folder_path = path_of(handle_of(folder.fd()));
    DWORD rename_error = ERROR_PATH_NOT_FOUND;
    bool renamed = folder_path && rename_open_file(file.fd(), *folder_path, package_name, rename_error);
    (void)file.close();
    if (!renamed)
        return UpdateError::download(describe_error("cannot rename the installer", rename_error));
    return std::nullopt;
}

// The Windows build runs its installer itself; these serve the Linux flow where its portable rules are
// tested on Windows too. The file is opened without sharing write or delete access: while it is held,
// nobody can change it or take its name.
std::optional<UpdateError> open_verified_package(UpdateFolder const& folder, std::string const& name, VerifiedPackage& package)
{
    auto folder_path = path_of(handle_of(folder.fd()));
    if (!folder_path)
        return UpdateError::download(describe_error("cannot open the package", ::GetLastError()));
    std::wstring path = *folder_path + L"\\" + utf16(name);
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return UpdateError::download(describe_error("cannot open the package", ::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        || info.nNumberOfLinks != 1) {
        ::CloseHandle(handle);
        return UpdateError::download("the package is not the file that was proven");
    }
    int fd = descriptor_of(handle, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return UpdateError::download("cannot open the package: no descriptor left");
    package = VerifiedPackage { UniqueFd(fd), name };
    return std::nullopt;
}

std::optional<UpdateError> prove_verified_package(UpdateFolder const&, VerifiedPackage& package, std::string const& sha256)
{
    LARGE_INTEGER start {};
    if (!::SetFilePointerEx(handle_of(package.fd.get()), start, nullptr, FILE_BEGIN))
        return UpdateError::download(describe_error("cannot read the installer", ::GetLastError()));
    auto digest = sha256_of_file(package.fd.get());
    if (!digest)
        return UpdateError::download(digest.error());
    if (*digest != sha256)
        return UpdateError::checksum_mismatch();
    return std::nullopt;
}

void discard_verified_package(UpdateFolder const& folder, VerifiedPackage& package)
{
    auto folder_path = path_of(handle_of(folder.fd()));
    package.fd.reset();
    if (folder_path)
        ::DeleteFileW((*folder_path + L"\\" + utf16(package.name)).c_str());
}

bool launch_installer(Shell& shell, std::filesystem::path const& installer)
{
    std::wstring program = installer.wstring();
    // Quoted, so that a folder with spaces stays one argument; the installer parses the rest itself.
    std::wstring command_line = L"\"" + program + L"\" /P /UPDATE /R";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Not waited for: the installer replaces this program, which ends now.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    shell.exit(0);
    return true;
}


}

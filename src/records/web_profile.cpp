#include "records/web_profile.h"

#include "base/unique_fd.h"
#include "records/identity.h"
#include "records/xdg_folder.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tideloom {

namespace {

namespace fs = std::filesystem;

// The web engine's own default names its folders after the program's binary.
constexpr char const* earlier_folder_name = "tideloom-player";
constexpr char const* web_cache_folder_name = "web";

std::optional<fs::path> data_home() { return xdg_base_folder("XDG_DATA_HOME", ".local/share", g_get_user_data_dir); }
std::optional<fs::path> cache_home() { return xdg_base_folder("XDG_CACHE_HOME", ".cache", g_get_user_cache_dir); }

std::string failure_text(std::string const& what, fs::path const& folder, int error)
{
    return what + " " + folder.string() + ": " + std::strerror(error);
}

// Creates the folder 0700 (its parents as the user's folders usually are), or makes an existing one
// 0700. What gets checked is what was opened, with no link followed at the last step.
Status make_private_folder(fs::path const& folder)
{
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (error)
        return fail("cannot create " + folder.parent_path().string() + ": " + error.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(failure_text("cannot create", folder, errno));
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        int open_error = errno;
        if (open_error == ELOOP || open_error == ENOTDIR)
            return fail(folder.string() + " is not a folder");
        return fail(failure_text("cannot open", folder, open_error));
    }
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        return fail(failure_text("cannot open", folder, errno));
    if (info.st_uid != ::geteuid())
        return fail(folder.string() + " belongs to another user");
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return fail(failure_text("cannot make private", folder, errno));
    return {};
}

// What an earlier version wrote was made under the usual umask (folders 0755, files 0644): folders
// become 0700, files lose every right of the group and of others. Links are left alone.
void make_tree_private(fs::path const& root)
{
    std::error_code error;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, error);
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        auto status = entry->symlink_status(ignored);
        if (fs::is_symlink(status))
            continue;
        if (fs::is_directory(status))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::replace, ignored);
        else
            fs::permissions(entry->path(), fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove, ignored);
    }
}

bool exists_as_name(fs::path const& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Moves the earlier folder to its new place once. When both exist, the new one is what this version
// has used since the move (or since a first run that found nothing to move): it is never overwritten,
// and the earlier folder stays as it is, unused, for the user to delete. A link or another user's
// folder under the earlier name is not followed or moved.
Status move_earlier_folder(fs::path const& from, fs::path const& to)
{
    struct stat info { };
    if (::lstat(from.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    if (exists_as_name(to))
        return {};
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (error)
        return fail("cannot create " + to.parent_path().string() + ": " + error.message());
    if (::rename(from.c_str(), to.c_str()) == 0) {
        make_tree_private(to);
        return {};
    }
    if (errno != EXDEV)
        return fail(failure_text("cannot move " + from.string() + " to", to, errno));

    // Another file system: a copy under a name of its own, private from its first byte, which takes the
    // real name only once it is whole; a crash midway leaves the earlier folder as it was.
    fs::path partial = to;
    partial += ".moving";
    fs::remove_all(partial, error);
    if (::mkdir(partial.c_str(), 0700) != 0)
        return fail(failure_text("cannot create", partial, errno));
    fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error)
        make_tree_private(partial);
    if (!error && ::rename(partial.c_str(), to.c_str()) != 0)
        error = std::error_code(errno, std::generic_category());
    if (error) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return fail("cannot copy " + from.string() + " to " + to.string() + ": " + error.message());
    }
    fs::remove_all(from, error); // what is left of it is no longer read
    return {};
}

}

std::optional<WebProfileFolders> web_profile_folders()
{
    auto data = data_home();
    auto cache = cache_home();
    if (!data || !cache)
        return std::nullopt;
    return WebProfileFolders { *data / application_id, *cache / application_id / web_cache_folder_name };
}

std::optional<WebProfileFolders> earlier_web_profile_folders()
{
    auto data = data_home();
    auto cache = cache_home();
    if (!data || !cache)
        return std::nullopt;
    return WebProfileFolders { *data / earlier_folder_name, *cache / earlier_folder_name };
}

Status prepare_web_profile(WebProfileFolders const& folders, std::optional<WebProfileFolders> const& earlier)
{
    // The folder the caches share with the update folder first, so that nothing moves in under a
    // folder that others may read.
    TRY(make_private_folder(folders.cache.parent_path()));
    if (earlier) {
        TRY(move_earlier_folder(earlier->data, folders.data));
        TRY(move_earlier_folder(earlier->cache, folders.cache));
    }
    TRY(make_private_folder(folders.data));
    return make_private_folder(folders.cache);
}

}

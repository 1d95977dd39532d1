/*
 * Finds the per-user folder, reads files whole and replaces them whole. A replacement is written
 * to a temporary file, flushed, closed and only then renamed over the target; a failure after the
 * temporary file exists removes it again. A failed read gives an empty optional without its cause,
 * while a failed replacement gives a text built from the errno of the step that failed.
 */
#include "records/user_folder.h"

#include "base/text.h"
#include "base/unique_fd.h"
#include "records/identity.h"
#include "records/xdg_folder.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tideloom {

namespace {

std::optional<std::filesystem::path> config_home()
{
    return xdg_base_folder("XDG_CONFIG_HOME", ".config", g_get_user_config_dir);
}

std::string failure_text(char const* what, std::filesystem::path const& file, int error)
{
    return std::string(what) + " " + file.string() + ": " + std::strerror(error);
}

bool write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // errno is still the one write set; replace_file_contents saves it for its message.
            return false;
        }
        // write may take fewer bytes than asked: with 4 of 10 taken, the next turn offers the last
        // 6.
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}

std::optional<std::filesystem::path> user_folder()
{
    auto home = config_home();
    if (!home)
        return std::nullopt;
    return *home / application_id;
}

std::optional<std::string> read_file_contents(std::filesystem::path const& file)
{
    // O_NONBLOCK keeps a FIFO planted under the name from stalling start-up; only regular files count.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat info { };
    // Asked of the open descriptor, not the path, so the file checked is the one read even if the
    // name changes hands meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // An error midway drops what was already read, so a caller never takes part of a file for
        // the whole.
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        content.append(buffer, static_cast<size_t>(count));
    }
    return content;
}

std::string system_ui_language()
{
    // GLib re-reads the variables on each call and only caches per value, so a changed environment counts.
    gchar const* const* names = g_get_language_names();
    if (!names || !names[0])
        return "en";
    std::string_view first = names[0];
    // "hu_HU.UTF-8" is cut to "hu"; a name without a separator, such as "C", stays whole.
    std::string_view primary = first.substr(0, first.find_first_of("_.@-"));
    return ascii_lowercase(primary) == "hu" ? "hu" : "en";
}

Status replace_file_contents(std::filesystem::path const& file, std::string_view content)
{
    std::filesystem::path folder = file.parent_path();
    // A bare file name has an empty parent, which stands for the current folder.
    if (folder.empty())
        folder = ".";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail("cannot create " + folder.string() + ": " + error.message());

    // It sits in the target's folder because rename cannot cross file systems. mkostemp fills in
    // the X's in place, hence the writable, NUL-terminated copy below.
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return fail(failure_text("cannot create a temporary file beside", file, errno));

    // fsync before the rename so that after a crash the name holds either the old or the whole new content.
    bool written = write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
    // Saved at once, since close and unlink may overwrite errno.
    int saved_errno = errno;
    // close can report a write error of its own; it counts only when nothing failed before, so the
    // first cause is the one told.
    if (fd.close() != 0 && written) {
        written = false;
        saved_errno = errno;
    }
    if (!written) {
        ::unlink(name.data());
        return fail(failure_text("cannot write", file, saved_errno));
    }
    if (::rename(name.data(), file.c_str()) != 0) {
        saved_errno = errno;
        ::unlink(name.data());
        return fail(failure_text("cannot replace", file, saved_errno));
    }
    return {};
}

}

#include "records/timing_log_file.h"

#include "base/environment.h"
#include "base/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tideloom {

// One open-write-close per line. O_APPEND with a single write() keeps each line whole even when several
// threads or processes append at once, so the log needs no lock.
void append_to_timing_log(std::string const& line)
{
    auto path = read_env("TIDELOOM_TIMING");
    if (!path)
        return;
    UniqueFd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        return;
    while (::write(fd.get(), line.data(), line.size()) < 0 && errno == EINTR) { }
}

}

/*
 * Turns an update failure into one line of text and writes it to standard error.
 */
#include "update/update_error.h"

#include <unistd.h>

#include <cerrno>

namespace tideloom {

std::string UpdateError::text() const
{
    switch (kind) {
    case Kind::Manifest:
        return "update manifest: " + detail;
    case Kind::Download:
        return "update download: " + detail;
    case Kind::Package:
        return "update package: " + detail;
    case Kind::Install:
        return "update install: " + detail;
    // This kind has no detail to append, so it leaves the switch for the fixed text below.
    case Kind::ChecksumMismatch:
        break;
    }
    return "update checksum mismatch";
}

std::string update_error_line(UpdateError const& error)
{
    return "TideLoom: " + error.text() + "\n";
}

void report_update_error(UpdateError const& error)
{
    // Straight to the descriptor, unbuffered: the program may end right after.
    std::string line = update_error_line(error);
    std::size_t written = 0;
    // A single write may take only part of the line, so each round continues after the bytes
    // already written. An interrupted call is repeated; any other failure drops the rest.
    while (written < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

}

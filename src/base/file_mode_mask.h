#pragma once

// The program creates its files for the user alone, but the programs it starts (the browser for an
// external link, its own successor after an update) keep the mask the user's session gave it.
//
// POSIX only: the program's start-up and the GTK shell use it.

#include <sys/stat.h>
#include <sys/types.h>

namespace tideloom {

namespace file_mode_mask_detail {
inline mode_t& inherited()
{
    static mode_t mask = 022;
    return mask;
}
}

// Called once at start-up, before the web engine starts its processes: from then on nothing the program
// or its web processes create is readable by other accounts, cookies among them.
inline void make_created_files_private()
{
    file_mode_mask_detail::inherited() = ::umask(077);
}

// Holds the session's own mask while a child program is started on this thread. The mask is the
// process's, so a file another thread creates meanwhile gets the session's mask too: that costs
// nothing, as every file of the program lies in a folder that only the user can enter.
class InheritedFileModeMask {
public:
    InheritedFileModeMask() : m_own(::umask(file_mode_mask_detail::inherited())) { }
    ~InheritedFileModeMask() { ::umask(m_own); }
    InheritedFileModeMask(InheritedFileModeMask const&) = delete;
    InheritedFileModeMask& operator=(InheritedFileModeMask const&) = delete;

private:
    mode_t m_own;
};

}

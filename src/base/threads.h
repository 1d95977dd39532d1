#pragma once

// Threads that nobody joins: background work that ends with the process or notices for itself that it
// is no longer wanted.

#include "base/result.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tideloom {

// Starts `work` on a new detached thread; fails with the system's text when no thread can be started.
template<typename Work>
Status start_detached(Work&& work)
{
    try {
        std::thread(std::forward<Work>(work)).detach();
    } catch (std::system_error const& error) {
        return fail(std::string("cannot start a thread: ") + error.what());
    }
    return {};
}

// Names the calling thread for debuggers and `top -H`. Linux keeps at most 15 bytes of it.
inline void set_current_thread_name(std::string const& name)
{
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}

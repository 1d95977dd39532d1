#pragma once

// Threads that nobody joins: background work that ends with the process or notices for itself that it
// is no longer wanted.

#include "base/result.h"

#include <pthread.h>

#include <atomic>
#include <functional>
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

// Work for a detached thread that waits for the first of several moments (a picture, a time limit):
// the first start() starts it, from whichever thread; later ones do nothing and succeed.
class DetachedOnce {
public:
    explicit DetachedOnce(std::function<void()> work)
        : m_work(std::move(work)) { }

    Status start()
    {
        if (m_started.exchange(true))
            return {};
        return start_detached(std::move(m_work));
    }

private:
    std::function<void()> m_work; // moved out by the one start() that runs it
    std::atomic<bool> m_started { false };
};

// Names the calling thread for debuggers and `top -H`. Linux keeps at most 15 bytes of it.
inline void set_current_thread_name(std::string const& name)
{
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}

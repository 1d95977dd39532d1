#pragma once

// Lets a few threads start together: each arrives and waits until all have. Made of a mutex and a
// condition variable rather than std::latch, whose wait in GCC 12's library, on systems without a
// futex (Windows), can miss its wake-up and hang. The wait gives up after a limit so a test fails
// instead of hanging.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tideloom::test {

class StartLine {
public:
    explicit StartLine(std::ptrdiff_t threads) : m_left(threads) { }

    // False when the others did not all arrive within the limit.
    bool arrive_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        if (--m_left <= 0) {
            m_all_here.notify_all();
            return true;
        }
        return m_all_here.wait_for(lock, limit, [this] { return m_left <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all_here;
    std::ptrdiff_t m_left;
};

}

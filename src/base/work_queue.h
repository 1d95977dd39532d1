#pragma once

// Work handed from any thread to one consumer thread, which can close the queue for good. Closing drops
// the work still queued, and work posted later is dropped at once: dropping destroys it unrun, so a
// waiter whose promise lives in the work hears at once that no answer will come.
//
// Lock rule: m_mutex guards the queue and the flags only; work is never run or destroyed under it, so
// work may post again and a dropped promise may wake a waiter that posts.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tideloom {

class WorkQueue {
public:
    enum class Posted {
        First,   // queued into an empty queue that nobody is draining yet: wake the consumer
        Queued,  // queued behind work the consumer has been woken for
        Dropped, // the queue is closed
    };

    Posted post(std::function<void()> work)
    {
        {
            std::lock_guard guard(m_mutex);
            if (!m_closed) {
                m_work.push_back(std::move(work));
                return std::exchange(m_wake_pending, true) ? Posted::Queued : Posted::First;
            }
        }
        work = nullptr; // dropped outside the lock
        return Posted::Dropped;
    }

    // The consumer's side: runs what is queued now, in order; work posted meanwhile wakes it again.
    void run_queued()
    {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard guard(m_mutex);
            batch.swap(m_work);
            m_wake_pending = false;
        }
        for (auto& work : batch) {
            work();
            work = nullptr; // destroyed in turn, like work that runs alone
        }
    }

    // From now on nothing runs; what is queued is destroyed unrun.
    void close()
    {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard guard(m_mutex);
            m_closed = true;
            dropped.swap(m_work);
        }
    }

    bool closed() const
    {
        std::lock_guard guard(m_mutex);
        return m_closed;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_work; // guarded by m_mutex
    bool m_wake_pending { false };            // guarded by m_mutex
    bool m_closed { false };                  // guarded by m_mutex
};

}

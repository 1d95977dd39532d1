#pragma once

// Timers that run only when the test moves their clock, so a 20-second watchdog takes no time.

#include "base/timers.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace tideloom::test {

class ManualTimers final : public Timers {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        std::lock_guard guard(m_mutex);
        m_pending.push_back({ m_now + delay, m_order++, std::move(task) });
    }

    // Moves the clock forward, running every task that falls due on the way, in due order, on the
    // calling thread (tasks added meanwhile run too when they fall due in the span).
    void advance(std::chrono::milliseconds span)
    {
        std::chrono::milliseconds end;
        {
            std::lock_guard guard(m_mutex);
            end = m_now + span;
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard guard(m_mutex);
                auto next = std::min_element(m_pending.begin(), m_pending.end(), [](Entry const& a, Entry const& b) {
                    return a.due != b.due ? a.due < b.due : a.order < b.order;
                });
                if (next == m_pending.end() || next->due > end) {
                    m_now = end;
                    return;
                }
                m_now = next->due;
                task = std::move(next->task);
                m_pending.erase(next);
            }
            task();
        }
    }

    std::size_t pending() const
    {
        std::lock_guard guard(m_mutex);
        return m_pending.size();
    }

    // Drops the waiting tasks (and the references they hold).
    void clear()
    {
        std::vector<Entry> dropped;
        std::lock_guard guard(m_mutex);
        dropped.swap(m_pending);
    }

private:
    struct Entry {
        std::chrono::milliseconds due;
        unsigned long long order;
        std::function<void()> task;
    };
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_now { 0 };
    unsigned long long m_order { 0 };
    std::vector<Entry> m_pending;
};

}

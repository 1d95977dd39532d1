/*
 * Runs queued tasks on one thread, which sleeps until the earliest is due. Adding a task wakes it
 * to look at the queue again, and destruction waits for a task already running.
 */
#include "base/timers.h"

namespace tideloom {

TimerThread::TimerThread() : m_thread([this] { run(); }) { }

TimerThread::~TimerThread()
{
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void TimerThread::after(std::chrono::milliseconds delay, std::function<void()> task)
{
    at(std::chrono::steady_clock::now() + delay, std::move(task));
}

void TimerThread::at(std::chrono::steady_clock::time_point due, std::function<void()> task)
{
    {
        std::lock_guard guard(m_mutex);
        m_queue.push({ due, m_next_order++, std::move(task) });
    }
    m_wake.notify_all();
}

void TimerThread::run()
{
    std::unique_lock guard(m_mutex);
    while (!m_stopping) {
        if (m_queue.empty()) {
            m_wake.wait(guard);
            continue;
        }
        auto due = m_queue.top().due;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(guard, due);
            continue;
        }
        // top() is const; moving only the task leaves the ordering fields intact for pop().
        auto task = std::move(const_cast<Entry&>(m_queue.top()).task);
        m_queue.pop();
        // Unlocked so that the task can itself call after() or at().
        guard.unlock();
        task();
        guard.lock();
    }
}

}

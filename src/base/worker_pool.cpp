/*
 * Workers sleep on one condition variable until a task arrives or the destructor raises the stop
 * flag; the destructor then joins them all.
 */
#include "base/worker_pool.h"

namespace tideloom {

WorkerPool::WorkerPool(unsigned thread_count)
{
    m_threads.reserve(thread_count);
    for (unsigned i = 0; i < thread_count; ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void WorkerPool::submit(std::function<void()> task)
{
    {
        std::lock_guard guard(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(m_mutex);
            m_wake.wait(guard, [this] { return m_stopping || !m_tasks.empty(); });
            // Empty after the wait means stopping. Tasks still queued at that point are run first.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs unlocked, so a task may submit another.
        task();
    }
}

}

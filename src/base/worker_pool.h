#pragma once

// A fixed set of threads that run queued tasks in order of arrival. Page commands run here, never on
// the UI thread, because they may wait for the UI thread or for slow work such as loading libmpv.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tideloom {

class WorkerPool {
public:
    explicit WorkerPool(unsigned thread_count);
    ~WorkerPool();
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;

    void submit(std::function<void()> task);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks; // guarded by m_mutex
    bool m_stopping { false };                  // guarded by m_mutex
    std::vector<std::thread> m_threads;
};

}

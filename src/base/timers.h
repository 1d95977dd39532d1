#pragma once

// Work that runs after a delay: the player's watchdog and retry waits. One thread of the program's own
// serves them all, in order of their due time, instead of a sleeping thread per wait.
//
// A task runs on the timer thread and must not block for long; nothing is ever cancelled, so a task
// checks for itself whether it is still wanted when it runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace tideloom {

class Timers {
public:
    virtual ~Timers() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

class TimerThread final : public Timers {
public:
    TimerThread();
    // Drops the tasks that are not due yet.
    ~TimerThread() override;
    TimerThread(TimerThread const&) = delete;
    TimerThread& operator=(TimerThread const&) = delete;

    void after(std::chrono::milliseconds delay, std::function<void()> task) override;
    // The same with the due time itself, so that tasks given at different moments can share one.
    void at(std::chrono::steady_clock::time_point due, std::function<void()> task);

private:
    struct Entry {
        std::chrono::steady_clock::time_point due;
        unsigned long long order; // keeps tasks with the same due time in the order they came
        std::function<void()> task;
        bool operator>(Entry const& other) const { return due != other.due ? due > other.due : order > other.order; }
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> m_queue; // guarded by m_mutex
    unsigned long long m_next_order { 0 };                                    // guarded by m_mutex
    bool m_stopping { false };                                                // guarded by m_mutex
    std::thread m_thread;
};

}

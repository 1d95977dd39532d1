#include "base/timers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace tideloom {
namespace {

using namespace std::chrono_literals;

TEST(TimerThread, RunsTasksInOrderOfTheirDueTime)
{
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> order;
    {
        TimerThread timers;
        auto record = [&](int n) {
            return [&, n] {
                std::lock_guard guard(mutex);
                order.push_back(n);
                done.notify_all();
            };
        };
        // The thread is held until every task is in, and all due times count from one instant, so a
        // slow machine between the calls cannot change the order.
        std::promise<void> all_in;
        auto start = std::chrono::steady_clock::now();
        timers.at(start, [held = all_in.get_future().share()] { held.wait_for(5s); });
        timers.at(start + 60ms, record(3));
        timers.at(start + 20ms, record(1));
        timers.at(start + 40ms, record(2));
        timers.at(start + 40ms, record(22)); // same due time: in the order they came
        all_in.set_value();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 5s, [&] { return order.size() == 4; }));
    }
    EXPECT_EQ(order, std::vector<int>({ 1, 2, 22, 3 }));
}

TEST(TimerThread, DropsTasksThatAreNotDueWhenItGoes)
{
    bool ran = false;
    {
        TimerThread timers;
        timers.after(1h, [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

}
}

/*
 * Checks that a WorkerPool runs its tasks on threads of its own and side by side, and that a
 * OnceCell computes its value a single time for callers that arrive together. Tasks and callers
 * report back through atomics, promises or a slot of their own, which the test thread reads once
 * they have finished.
 */
#include "base/once_cell.h"
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace tideloom {
namespace {

TEST(WorkerPool, RunsEveryTaskOffTheCallingThread)
{
    std::atomic<int> done { 0 };
    std::atomic<bool> ran_on_caller { false };
    auto caller = std::this_thread::get_id();
    {
        // The inner scope is the wait: the count is read right after the pool is destroyed, so its
        // destructor has to finish what is still queued.
        WorkerPool pool(3);
        for (int i = 0; i < 100; ++i) {
            pool.submit([&] {
                if (std::this_thread::get_id() == caller)
                    ran_on_caller = true;
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 100);
    EXPECT_FALSE(ran_on_caller.load());
}

TEST(WorkerPool, ABlockedTaskDoesNotHoldUpTheOthers)
{
    WorkerPool pool(2);
    std::promise<void> release;
    auto released = release.get_future().share();
    pool.submit([released] { released.wait(); });
    std::promise<void> second;
    pool.submit([&] { second.set_value(); });
    EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
}

TEST(OnceCell, ComputesOnceAndEveryCallerSharesIt)
{
    OnceCell<int> cell;
    EXPECT_EQ(cell.get(), nullptr);
    std::atomic<int> computations { 0 };
    std::vector<std::thread> callers;
    // Sized before the threads start, so each writes its own element and needs no lock.
    std::vector<int> seen(8);
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] {
            seen[i] = cell.get_or_init([&] {
                ++computations;
                // Time for the other callers to arrive; they wait inside get_or_init, where nothing shows.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return 42;
            });
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(computations.load(), 1);
    for (int value : seen)
        EXPECT_EQ(value, 42);
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(*cell.get(), 42);
}

}
}

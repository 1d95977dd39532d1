/*
 * Tests a queue that takes work from many threads and runs it on one consumer. Posting reports
 * whether an item opened a new batch, run_queued runs the current batch, and close drops what is
 * left. Waiters learn of a drop through their future: the promise lives inside the posted work, so
 * destroying that work unrun breaks the promise.
 */
#include "base/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tideloom {
namespace {

// What a waiting caller does: the promise lives in the work it posts.
std::future<int> post_question(WorkQueue& queue, int answer)
{
    // Shared ownership keeps the closure copyable. The local reference ends on return, so from
    // then on the queued work alone keeps the promise alive.
    auto promise = std::make_shared<std::promise<int>>();
    auto future = promise->get_future();
    queue.post([promise, answer] { promise->set_value(answer); });
    return future;
}

TEST(WorkQueue, RunsWorkInTheOrderItWasPostedAndWakesTheConsumerOncePerBatch)
{
    WorkQueue queue;
    std::string order;
    EXPECT_EQ(queue.post([&] { order += 'a'; }), WorkQueue::Posted::First);
    EXPECT_EQ(queue.post([&] { order += 'b'; }), WorkQueue::Posted::Queued);
    queue.run_queued();
    EXPECT_EQ(order, "ab");
    // Work posted by running work belongs to the next batch and wakes the consumer again.
    EXPECT_EQ(queue.post([&] { order += 'c'; queue.post([&] { order += 'd'; }); }), WorkQueue::Posted::First);
    queue.run_queued();
    EXPECT_EQ(order, "abc");
    queue.run_queued();
    EXPECT_EQ(order, "abcd");
}

TEST(WorkQueue, ClosingDropsQueuedWorkUnrunAndItsWaitersHearAtOnce)
{
    WorkQueue queue;
    bool ran = false;
    queue.post([&] { ran = true; });
    auto waiting = post_question(queue, 1);
    queue.close();
    queue.run_queued();
    EXPECT_FALSE(ran);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(waiting.get(), std::future_error);
}

TEST(WorkQueue, WorkPostedAfterClosingIsDroppedAtOnce)
{
    WorkQueue queue;
    queue.close();
    auto late = post_question(queue, 2);
    EXPECT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(queue.post([] { }), WorkQueue::Posted::Dropped);
    EXPECT_TRUE(queue.closed());
}

TEST(WorkQueue, WaitersOnOtherThreadsGetTheirAnswersOrHearTheCloseNeverHang)
{
    WorkQueue queue;
    constexpr int posters = 4;
    constexpr int questions = 200;
    std::vector<std::thread> threads;
    std::atomic<int> answered { 0 }, dropped { 0 };
    for (int t = 0; t < posters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < questions; ++i) {
                // Each poster has one question open at a time. The values 0 to 799 are all
                // distinct, for example 405 for t = 2 and i = 5, so an answer delivered to the
                // wrong waiter shows.
                auto future = post_question(queue, t * questions + i);
                try {
                    EXPECT_EQ(future.get(), t * questions + i);
                    ++answered;
                } catch (std::future_error const&) {
                    ++dropped;
                }
            }
        });
    }
    // The consumer answers for a while, then closes as a program does when its loop ends.
    while (answered < posters * questions / 2)
        queue.run_queued();
    queue.close();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answered + dropped, posters * questions);
    // The loop stops at around 400 of 800 answers and a batch holds at most one question per
    // poster, so plenty are still to be asked after the close.
    EXPECT_GT(dropped, 0);
}

}
}

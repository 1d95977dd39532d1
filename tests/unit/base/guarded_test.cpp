/*
 * Checks Guarded, a value that can be reached only through lock(). The result of lock() is empty
 * once the lock is poisoned, and otherwise contains a holder, hence the double dereference. A
 * holder destroyed by an exception thrown during its lifetime poisons the lock.
 */
#include "base/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace tideloom {
namespace {

TEST(Guarded, GivesTheValueToOneHolderAtATime)
{
    Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // The temporary holder lives to the end of the full expression, so read, add and write
            // happen under one lock. A lost update would leave less than 4 * 10000.
            for (int i = 0; i < 10000; ++i)
                ++**counter.lock();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(**counter.lock(), 40000);
}

TEST(Guarded, AHolderThatFailsPoisonsTheLockForGood)
{
    Guarded<std::string> value("before");
    EXPECT_THROW(
        {
            auto access = value.lock();
            **access = "half-changed";
            throw std::runtime_error("failed inside");
        },
        std::runtime_error);

    EXPECT_TRUE(value.is_poisoned());
    bool refused_elsewhere = false;
    // Joining before the flag is read keeps this free of a data race.
    std::thread([&] { refused_elsewhere = !value.lock().has_value(); }).join();
    EXPECT_TRUE(refused_elsewhere);
    EXPECT_FALSE(value.lock().has_value()) << "never repaired";
}

TEST(Guarded, AnExceptionAlreadyInFlightDoesNotPoison)
{
    // Locking during unwinding of an unrelated exception, and leaving normally, is not a failure.
    Guarded<int> value(1);
    // Its destructor takes and releases the lock while the exception is already in flight. A check
    // for just any active exception at release would wrongly poison here.
    struct LocksWhileUnwinding {
        Guarded<int>& guarded;
        ~LocksWhileUnwinding()
        {
            auto access = guarded.lock();
            if (access)
                **access = 2;
        }
    };
    try {
        LocksWhileUnwinding locker { value };
        throw std::runtime_error("elsewhere");
    } catch (std::runtime_error const&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(**value.lock(), 2);
}

}
}

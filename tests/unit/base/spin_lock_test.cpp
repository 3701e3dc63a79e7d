/*
 * Checks three things about CSpinLock. The locking thread may take the lock again and holds it
 * until its last Unlock. A TryLock that fails from another thread counts a set number of acquire
 * attempts for a given spin count. Guarded increments from many threads under contention all
 * survive.
 */
#include "base/spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace norvane {
namespace {

TEST(SpinLockTest, OwnerMayLockAgainAndKeepsTheLockUntilTheLastUnlock) {
    CSpinLock lock(0);
    lock.Lock();
    // The owner's TryLock succeeds, so the lock now carries two holds, and each hold needs its own
    // Unlock.
    ASSERT_TRUE(lock.TryLock());  // recursion
    lock.Unlock();

    // Still held after the first Unlock: another thread cannot take it.
    bool otherGotIt = true;
    // The thread is joined at once, so otherGotIt is read only after the other thread's TryLock
    // has finished.
    std::thread([&] { otherGotIt = lock.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);

    lock.Unlock();
    std::thread([&] {
        otherGotIt = lock.TryLock();
        if (otherGotIt) {
            // The lock is released only if it was taken, so it ends free whichever way the check
            // goes.
            lock.Unlock();
        }
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(SpinLockTest, TryLockOnASingleProcessorMakesExactlyOneAttempt) {
    CSpinLock lock(0);
    lock.Lock();
    uint64_t before = lock.AcquireAttempts();
    std::thread([&] { EXPECT_FALSE(lock.TryLock()); }).join();
    // With spin count 0, a failed TryLock from another thread counts exactly one attempt.
    EXPECT_EQ(lock.AcquireAttempts() - before, 1u);

    CSpinLock spinning(100);
    spinning.Lock();
    before = spinning.AcquireAttempts();
    std::thread([&] { EXPECT_FALSE(spinning.TryLock()); }).join();
    // With spin count 100 the failed TryLock counts 101 attempts, which is the spin count plus
    // one.
    EXPECT_EQ(spinning.AcquireAttempts() - before, 101u);
    spinning.Unlock();
    lock.Unlock();
}

// Many threads incrementing a plain counter under the lock, with recursion
// and a mix of spinning and parking, must lose no increment.
TEST(SpinLockTest, ContendedIncrementsAreNotLost) {
    // The same contention is run with spin count 0 and with 4000, so both settings get checked.
    for (int32_t spinCount : {0, 4000}) {
        CSpinLock lock(spinCount);
        long counter = 0;
        constexpr int kThreads = 6;
        constexpr int kIterations = 20000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kIterations; ++i) {
                    // The two guards on one lock make every increment happen under a recursive
                    // hold.
                    CSpinLockGuard outer(lock);
                    CSpinLockGuard inner(lock);
                    ++counter;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Six threads times 20000 iterations gives 120000 expected increments.
        EXPECT_EQ(counter, static_cast<long>(kThreads) * kIterations) << "spin count " << spinCount;
    }
}

}  // namespace
}  // namespace norvane

/*
 * Checks the platform Thread wrapper. Start runs a callable on a new thread and returns an owner
 * offering Id, Join with a time-out, IsFinished and Abandon, while CurrentThreadId names the
 * calling thread. Also covers the signal mask new POSIX threads start with, and two Event cases:
 * WaitForAny woken from another thread, and an automatic event releasing one waiter per Set.
 */
#include "platform/thread.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "platform/event.h"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(PlatformThreadTest, JoinIsBoundedAndAnAbandonedThreadRunsOn) {
    // The gate and the flag are shared pointers captured by value, so they outlive the Thread
    // owner that is dropped below.
    auto gate = std::make_shared<Event>(true);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<Thread> thread = Thread::Start([gate, finished] {
        gate->Wait(kInfinite);
        finished->store(true);
    });
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(thread->Id(), 0u);
    EXPECT_NE(thread->Id(), CurrentThreadId());
    // The thread is blocked on the gate, so a 20 ms Join returns false and the thread is not
    // finished.
    EXPECT_FALSE(thread->Join(20));
    EXPECT_FALSE(thread->IsFinished());
    thread->Abandon();
    thread.reset();  // no join, no hang

    gate->Set();  // the abandoned thread still owns what it captured
    for (int i = 0; i < 5000 && !finished->load(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(finished->load());
}

// The host's handlers must run on the host's threads: ours are born with
// every asynchronous signal blocked, whatever the starting thread allowed,
// and the starting thread's own mask is left as it was.
// POSIX signals: Windows delivers no asynchronous signals to threads.
#ifndef _WIN32
TEST(PlatformThreadTest, ThreadsBlockAsynchronousSignalsButNotFaults) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t before;
    // Clears this thread's mask first, so any signal blocked in the new thread was blocked by
    // Start and not inherited. The old mask is kept in before.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &none, &before), 0);
    auto mask = std::make_shared<sigset_t>();
    // SIG_BLOCK with a null set changes nothing; the call only reads the new thread's mask into
    // the shared set.
    std::unique_ptr<Thread> thread = Thread::Start([mask] { pthread_sigmask(SIG_BLOCK, nullptr, mask.get()); });
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->Join(5000));
    // SIGRTMIN is checked too, while the synchronous fault signals below must stay unblocked.
    for (int blocked : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE, SIGRTMIN}) {
        EXPECT_EQ(sigismember(mask.get(), blocked), 1) << "signal " << blocked;
    }
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        EXPECT_EQ(sigismember(mask.get(), fault), 0) << "signal " << fault;
    }
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &after), 0);
    EXPECT_EQ(sigismember(&after, SIGINT), 0) << "the starting thread's mask is restored";
}
#endif

TEST(PlatformThreadTest, ThreadKnowsItselfAndIdsAreDistinct) {
    std::atomic<uint32_t> seenId{0};
    // seenId is captured by reference. A successful Join means the thread has finished writing it.
    std::unique_ptr<Thread> thread = Thread::Start([&] { seenId = CurrentThreadId(); });
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->Join(10000));
    EXPECT_EQ(seenId.load(), thread->Id());
    EXPECT_TRUE(thread->IsFinished());

    std::set<uint32_t> ids;
    for (int i = 0; i < 20; ++i) {
        // Each thread is joined before the next one starts, yet all 20 ids must still differ.
        auto other = Thread::Start([] {});
        ASSERT_NE(other, nullptr);
        ids.insert(other->Id());
        other->Join(kInfinite);
    }
    EXPECT_EQ(ids.size(), 20u);
}

TEST(PlatformEventTest, WaitForAnyIsWokenBySetFromAnotherThread) {
    Event automatic(false);
    Event manual(true);
    Event* events[2] = {&automatic, &manual};
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        automatic.Set();
    });
    // Waits for whichever event is set first. The setter sets index 0 after 20 ms, so 0 comes back
    // well inside the 10-second time-out.
    EXPECT_EQ(WaitForAny(events, 2, 10000), 0u);
    setter.join();
    EXPECT_FALSE(automatic.IsSignalled()) << "consumed by the wait";
    // Neither event is set and the time-out is 0, so the result is kWaitFailed. A call with no
    // events at all gives the same.
    EXPECT_EQ(WaitForAny(events, 2, 0), kWaitFailed);
    EXPECT_EQ(WaitForAny(events, 0, 0), kWaitFailed);
}

// Two waiters on one automatic event: each Set releases exactly one.
TEST(PlatformEventTest, AutomaticEventReleasesOneWaiterPerSet) {
    Event event(false);
    std::atomic<int> released{0};
    std::thread first([&] { released += event.Wait(5000) ? 1 : 0; });
    std::thread second([&] { released += event.Wait(5000) ? 1 : 0; });
    // Both waiters should be blocked by now; this single Set must release exactly one of them.
    std::this_thread::sleep_for(20ms);
    event.Set();
    for (int i = 0; i < 5000 && released.load() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    // A further 20 ms gives time for a wrongly released second waiter to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(released.load(), 1);
    event.Set();
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
}

}  // namespace
}  // namespace norvane::platform

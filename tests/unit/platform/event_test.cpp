#include "platform/event.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

std::size_t OpenDescriptors() {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

TEST(PlatformEventTest, ASetBeforeTheWaitIsKeptUntilTakenAndOnlyAnAutomaticEventIsTaken) {
    struct Case {
        bool manualReset;
        bool signalledAfterTheWait;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        Event event(c.manualReset);
        EXPECT_TRUE(event.Set());
        EXPECT_TRUE(event.Set()) << "setting a set event again is harmless";
        EXPECT_TRUE(event.Wait(0)) << "manual " << c.manualReset;
        EXPECT_EQ(event.IsSignalled(), c.signalledAfterTheWait) << "manual " << c.manualReset;
        EXPECT_EQ(event.Wait(0), c.signalledAfterTheWait) << "two Sets make one signal";
        event.Reset();
        EXPECT_FALSE(event.Wait(20));
    }
}

// Waiters take signals from several automatic events while one setter per
// event sets it again only after its last signal was taken, so no two Sets
// merge: every Set must be taken exactly once. A Set a sleeping waiter missed
// leaves its setter waiting for the acknowledgement, which ends the test as a
// failure instead of a hang.
TEST(PlatformEventTest, WaitForAnyOverSeveralEventsMissesNoSetAndTakesEachOnce) {
    constexpr uint32_t kEvents = 6;  // more than a wait links without allocating
    constexpr int kWaiters = 3;
    constexpr int kRounds = 1000;
    std::vector<std::unique_ptr<Event>> events;
    std::vector<std::unique_ptr<Event>> taken;
    std::array<std::atomic<int>, kEvents> sets{};
    std::array<std::atomic<int>, kEvents> takes{};
    for (uint32_t i = 0; i < kEvents; ++i) {
        events.push_back(std::make_unique<Event>(false));
        taken.push_back(std::make_unique<Event>(false));
    }
    Event done(true);
    std::vector<Event*> watched;
    for (auto& event : events) {
        watched.push_back(event.get());
    }
    watched.push_back(&done);

    std::atomic<int> overTaken{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
        waiters.emplace_back([&] {
            for (;;) {
                const uint32_t index = WaitForAny(watched.data(), kEvents + 1, kInfinite);
                if (index >= kEvents) {
                    return;
                }
                if (takes[index].fetch_add(1) + 1 > sets[index].load()) {
                    overTaken.fetch_add(1);
                }
                taken[index]->Set();
            }
        });
    }
    std::atomic<int> missed{0};
    std::vector<std::thread> setters;
    for (uint32_t i = 0; i < kEvents; ++i) {
        setters.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                sets[i].fetch_add(1);
                events[i]->Set();
                if (!taken[i]->Wait(30000)) {
                    missed.fetch_add(1);
                    return;
                }
            }
        });
    }
    for (auto& setter : setters) {
        setter.join();
    }
    done.Set();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(overTaken.load(), 0);
    for (uint32_t i = 0; i < kEvents; ++i) {
        EXPECT_EQ(takes[i].load(), kRounds) << "event " << i;
        EXPECT_FALSE(events[i]->IsSignalled()) << "event " << i;
    }
}

// A Set of an automatic event wakes one of its waiters. When that waiter
// leaves with another event instead, the signal must reach the next waiter:
// here A (woken first, as the later waiter) always takes `first`, so B must
// get `shared`. Repeated, since A may also run between the two Sets.
TEST(PlatformEventTest, AWaiterThatLeavesWithAnotherEventPassesTheSignalOn) {
    for (int round = 0; round < 20; ++round) {
        Event shared(false);
        Event first(false);
        Event release(true);
        std::atomic<uint32_t> a{kWaitFailed - 1};
        std::atomic<uint32_t> b{kWaitFailed - 1};
        std::thread waiterB([&] {
            Event* watched[2] = {&shared, &release};
            b = WaitForAny(watched, 2, kInfinite);
        });
        std::this_thread::sleep_for(5ms);
        std::thread waiterA([&] {
            Event* watched[2] = {&first, &shared};
            a = WaitForAny(watched, 2, kInfinite);
        });
        std::this_thread::sleep_for(5ms);
        first.Set();
        shared.Set();
        for (int i = 0; i < 10000 && (a == kWaitFailed - 1 || b == kWaitFailed - 1); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        const bool bWasReleased = b != kWaitFailed - 1;
        release.Set();  // frees B if the signal got stuck
        waiterA.join();
        waiterB.join();
        ASSERT_EQ(a.load(), 0u) << "round " << round;
        ASSERT_TRUE(bWasReleased) << "round " << round << ": B missed the Set A left behind";
        ASSERT_EQ(b.load(), 0u) << "round " << round;
        EXPECT_FALSE(shared.IsSignalled());
    }
}

TEST(PlatformEventTest, EventsOwnADescriptorOnlyOnceASocketWaitWatchesThem) {
#if defined(_WIN32)
    GTEST_SKIP() << "Win32 events are event objects, not descriptors";
#endif
    const std::size_t before = OpenDescriptors();
    if (before == 0) {
        GTEST_SKIP() << "no /proc/self/fd here";
    }
    std::vector<std::unique_ptr<Event>> events;
    for (int i = 0; i < 64; ++i) {
        events.push_back(std::make_unique<Event>(i % 2 == 0));
        events.back()->Set();
        EXPECT_TRUE(events.back()->Wait(0));
    }
    EXPECT_EQ(OpenDescriptors(), before);

    // Set before the first socket wait: the descriptor is made ready.
    SocketError error = SocketError::None;
    Socket socket = Socket::OpenUdp({}, error);
    ASSERT_TRUE(socket.IsOpen());
    const std::size_t withSocket = OpenDescriptors();
    Event automatic(false);
    automatic.Set();
    EXPECT_EQ(socket.WaitReadable(&automatic, 10000, error), WaitOutcome::Woken);
    EXPECT_TRUE(automatic.IsSignalled()) << "a socket wait does not take the event";
    EXPECT_EQ(OpenDescriptors(), withSocket + 1);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_EQ(socket.WaitReadable(&automatic, 30, error), WaitOutcome::TimedOut) << "taking it cleared the readiness";

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        automatic.Set();
    });
    EXPECT_EQ(socket.WaitReadable(&automatic, 10000, error), WaitOutcome::Woken);
    setter.join();
    EXPECT_EQ(OpenDescriptors(), withSocket + 1) << "made once";
}

}  // namespace
}  // namespace norvane::platform

/*
 * Tests the thread helpers against a fake driver that records log lines. CBaseThread must refuse a
 * second start, return from a self-join, and report joins or stops that run past their limit.
 * CTickThread and TTickThread must time their ticks correctly, and CQueueThread must keep its
 * limit, its order and its item ownership. CEvent must signal correctly. The test subclasses
 * expose atomic flags that their thread bodies read, so the test thread can steer a running body
 * and watch its progress.
 */
#include "base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/fake_driver.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A thread body that runs until told to stop, or (when stubborn) ignores the
// stop event until released.
class WaitingThread : public CBaseThread {
public:
    explicit WaitingThread(IDriver* driver) : CBaseThread(driver) {}
    // Release is set before stopping, so even a stubborn body leaves its loop within StopThread's
    // 5000 ms limit before the members go.
    ~WaitingThread() override {
        release = true;
        StopThread(5000);
    }
    // When true, the body ignores the stop event and only sleeps, so it leaves only through
    // release or after 20000 passes.
    std::atomic<bool> stubborn{false};
    std::atomic<bool> release{false};
    std::atomic<bool> joinedItself{false};
    // When true, the body first joins itself and records in joinedItself that the call came back.
    std::atomic<bool> joinSelf{false};
    std::atomic<bool>* exited = nullptr;  // set as the body's last act

protected:
    // Each pass either waits up to 1 ms on the stop event or sleeps 1 ms, so an unreleased body
    // lasts about 20 s at most.
    void Run() override {
        if (joinSelf) {
            JoinThread(10000);  // must return at once on the thread itself
            joinedItself = true;
        }
        for (int i = 0; i < 20000 && !release; ++i) {
            // A stopped non-stubborn body returns here and never sets exited, so only the stubborn
            // tests use that flag.
            if (!stubborn && StopEvent().Wait(1)) {
                return;
            }
            if (stubborn) {
                std::this_thread::sleep_for(1ms);
            }
        }
        if (exited != nullptr) {
            exited->store(true);
        }
    }
};

// No log lines are expected, because every stop here completes within its limit.
TEST(BaseThreadTest, StartOnARunningThreadIsRefusedAndKeepsTheName) {
    fennocap::test::FakeDriver driver;
    WaitingThread thread(&driver);
    ASSERT_TRUE(thread.StartThread("first"));
    EXPECT_FALSE(thread.StartThread("second"));
    EXPECT_EQ(thread.ThreadName(), "first");
    thread.StopThread(5000);
    EXPECT_FALSE(thread.IsRunning());
    // Idle again: it can be started anew.
    EXPECT_TRUE(thread.StartThread("third"));
    thread.StopThread(5000);
    EXPECT_TRUE(driver.Lines().empty());
}

TEST(BaseThreadTest, JoinFromTheThreadItselfReturnsAtOnce) {
    fennocap::test::FakeDriver driver;
    WaitingThread thread(&driver);
    thread.joinSelf = true;
    const auto start = Clock::now();
    ASSERT_TRUE(thread.StartThread("self"));
    // This polls for up to about 5 s. The 5 s check below fails if the self-join waited anywhere
    // near its 10000 ms limit.
    for (int i = 0; i < 5000 && !thread.joinedItself; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(thread.joinedItself);
    EXPECT_LT(Clock::now() - start, 5s);
    thread.JoinThread(5000);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(BaseThreadTest, StopOfAStuckThreadIsReportedAndDoesNotWaitForever) {
    fennocap::test::FakeDriver driver;
    // The address and port are set so the report's "for device host:port" text can be matched
    // exactly.
    driver.GetDeviceInfo().address = "10.1.2.3";
    driver.GetDeviceInfo().port = 8080;
    std::atomic<bool> exited{false};
    WaitingThread thread(&driver);
    thread.stubborn = true;
    thread.exited = &exited;
    ASSERT_TRUE(thread.StartThread("stuck"));
    // The id is taken while the thread runs, because the expected report text contains it.
    const uint32_t id = thread.ThreadId();
    const auto start = Clock::now();
    // The stubborn body ignores the stop, so StopThread gives up after 50 ms and writes a single
    // level-2 report.
    thread.StopThread(50);
    EXPECT_LT(Clock::now() - start, 5s);
    auto lines = driver.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].text, "norvane::CBaseThread::StopThread: Thread (id=" + std::to_string(id) +
                                 ", name=\"stuck\") for device 10.1.2.3:8080 was not stopped during 50 "
                                 "milliseconds and will be terminated!");
    // The abandoned thread runs on; let it end before the object goes.
    thread.release = true;
    // Waits up to about 5 s for the abandoned body to end, so it stops touching this object and
    // the local flag before they go out of scope.
    for (int i = 0; i < 5000 && !exited; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(exited);
}

// Worked timing: the first report comes at 150 ms. Join then waits up to another 150 ms, so until
// 300 ms. The release at 200 ms ends the body inside that window, giving a level-3 "stopped
// correctly" line.
TEST(BaseThreadTest, JoinOfASlowThreadReportsThenWaitsAsLongAgain) {
    fennocap::test::FakeDriver driver;
    WaitingThread thread(&driver);
    thread.stubborn = true;
    ASSERT_TRUE(thread.StartThread("slow"));
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        thread.release = true;
    });
    thread.JoinThread(150);
    releaser.join();
    EXPECT_FALSE(thread.IsRunning());
    auto lines = driver.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_NE(lines[0].text.find("norvane::CBaseThread::JoinThread: Thread (id="), std::string::npos);
    EXPECT_NE(lines[0].text.find("was not stopped during 150 milliseconds"), std::string::npos);
    EXPECT_EQ(lines[1].level, 3);
    EXPECT_NE(lines[1].text.find("name=\"slow\") was stopped correctly"), std::string::npos);
}

// A join used to wait on without limit after its report; a host would hang
// in our teardown on a thread that never ends.
TEST(BaseThreadTest, JoinGivesUpAfterTwiceItsLimitAndNoStartResetsTheAbandonedThreadsStop) {
    fennocap::test::FakeDriver driver;
    std::atomic<bool> exited{false};
    WaitingThread thread(&driver);
    thread.stubborn = true;
    thread.exited = &exited;
    ASSERT_TRUE(thread.StartThread("stuck"));
    const auto start = Clock::now();
    thread.JoinThread(40);
    EXPECT_LT(Clock::now() - start, 5s);
    auto lines = driver.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find("was not stopped during 40 milliseconds"), std::string::npos);
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_NE(lines[1].text.find("name=\"stuck\") for device"), std::string::npos);
    EXPECT_NE(lines[1].text.find("was not stopped during 80 milliseconds and will be terminated!"), std::string::npos);

    // While the abandoned thread runs, a start would clear the stop event it
    // still has to see: refused, and the event stays set.
    EXPECT_TRUE(thread.IsRunning());
    // The object still counts as running, so the start is refused and IsStopping stays true.
    EXPECT_FALSE(thread.StartThread("again"));
    EXPECT_TRUE(thread.IsStopping());
    thread.release = true;
    // Polls for up to about 5 s until the released body has ended.
    for (int i = 0; i < 5000 && thread.IsRunning(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(exited);
    EXPECT_FALSE(thread.IsRunning());
    // Both flags are reset, so the new body obeys the stop event and StopThread(5000) can end it.
    thread.release = false;
    thread.stubborn = false;
    EXPECT_TRUE(thread.StartThread("again")) << "once it has ended the object starts afresh";
    thread.StopThread(5000);
}

class CountingTicker : public CTickThread {
public:
    explicit CountingTicker(IDriver* driver) : CTickThread(driver) {}
    // The destructor stops the thread so that OnTick cannot run on a half-destroyed object.
    ~CountingTicker() override { StopThread(5000); }
    std::atomic<int> ticks{0};

protected:
    void OnTick() override { ++ticks; }
};

// StartTicking calls OnTick at once, while StartThread waits a full 60000 ms interval first.
// Neither object should reach a second tick within this test.
TEST(TickThreadTest, StartTickingTicksAtOnceWhileStartThreadWaitsAnInterval) {
    fennocap::test::FakeDriver driver;
    CountingTicker eager(&driver);
    eager.SetTickInterval(60000);
    ASSERT_TRUE(eager.StartTicking("eager"));
    // Waits up to about 5 s for the first tick. With a 60 s interval the count must then be
    // exactly 1.
    for (int i = 0; i < 5000 && eager.ticks == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(eager.ticks, 1);

    CountingTicker patient(&driver);
    patient.SetTickInterval(60000);
    ASSERT_TRUE(patient.StartThread("patient"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(patient.ticks, 0);
    patient.StopThread(5000);
    // Stopping does not run a final tick, so a thread stopped before its first interval never
    // ticks.
    EXPECT_EQ(patient.ticks, 0);
}

struct Owner {
    std::atomic<int> calls{0};
    // Passed as a member pointer, which TTickThread calls on the owner once per interval.
    void Poll() { ++calls; }
};

TEST(TickThreadTest, TemplateTickThreadCallsTheOwnerEachInterval) {
    fennocap::test::FakeDriver driver;
    Owner owner;
    TTickThread<Owner> ticker(&driver, &owner, &Owner::Poll);
    // A 5 ms interval, polled for up to about 5 s until at least three calls have arrived.
    ticker.SetTickInterval(5);
    ASSERT_TRUE(ticker.StartThread("poll"));
    for (int i = 0; i < 5000 && owner.calls < 3; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ticker.StopThread(5000);
    EXPECT_GE(owner.calls, 3);
}

// Items that report their destruction, so tests see what the queue destroyed.
struct TrackedItem : CQueueItem {
    // The destructor appends the value to a shared list, so a test sees which items the queue
    // destroyed and in what order.
    TrackedItem(int value, std::vector<int>* destroyed) : value(value), destroyed(destroyed) {}
    ~TrackedItem() override { destroyed->push_back(value); }
    int value;
    std::vector<int>* destroyed;
};

class RecordingQueue : public CQueueThread<TrackedItem> {
public:
    explicit RecordingQueue(IDriver* driver) : CQueueThread<TrackedItem>(driver) {}
    // The destructor stops the queue, which also destroys any items still queued.
    ~RecordingQueue() override { StopQueue(5000); }
    // Filled on the queue thread and read by the test only after StopQueue, when that thread has
    // ended.
    std::vector<int> processed;
    // The atomic count the test polls while the queue thread is still running.
    std::atomic<size_t> processedCount{0};

protected:
    void ProcessItem(TrackedItem* item) override {
        processed.push_back(item->value);
        ++processedCount;
    }
};

TEST(QueueThreadTest, LimitDropsTheOldestItems) {
    fennocap::test::FakeDriver driver;
    std::vector<int> destroyed;
    RecordingQueue queue(&driver);  // not started: items stay queued
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(queue.AddItem(new TrackedItem(i, &destroyed), 3));
    }
    // With limit 3, the fourth item pushes out item 1, the oldest, which is destroyed; items 2, 3
    // and 4 remain.
    ASSERT_TRUE(queue.AddItem(new TrackedItem(4, &destroyed), 3));
    EXPECT_EQ(queue.QueuedCount(), 3u);
    EXPECT_EQ(destroyed, std::vector<int>{1});
    // Limit 0 is unbounded.
    ASSERT_TRUE(queue.AddItem(new TrackedItem(5, &destroyed), 0));
    EXPECT_EQ(queue.QueuedCount(), 4u);
}

TEST(QueueThreadTest, ProcessesInOrderAndRefusesAfterStop) {
    fennocap::test::FakeDriver driver;
    std::vector<int> destroyed;
    RecordingQueue queue(&driver);
    ASSERT_TRUE(queue.StartQueue("work"));
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(queue.AddItem(new TrackedItem(i, &destroyed), 0));
    }
    for (int i = 0; i < 5000 && queue.processedCount < 50; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    // Stopping first means processed is read only once the queue thread no longer writes to it.
    queue.StopQueue(5000);
    ASSERT_EQ(queue.processed.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(queue.processed[i], i + 1);
    }

    destroyed.clear();
    // A refused item is still destroyed by AddItem, so ownership passes on both success and
    // refusal.
    EXPECT_FALSE(queue.AddItem(new TrackedItem(99, &destroyed), 0));
    EXPECT_EQ(destroyed, std::vector<int>{99});
    EXPECT_EQ(queue.QueuedCount(), 0u);

    // A new start accepts items again.
    ASSERT_TRUE(queue.StartQueue("work again"));
    // Item 100 is left for the destructor's StopQueue to deal with.
    EXPECT_TRUE(queue.AddItem(new TrackedItem(100, &destroyed), 0));
}

TEST(QueueThreadTest, StopDestroysWhatWasStillQueued) {
    fennocap::test::FakeDriver driver;
    std::vector<int> destroyed;
    {
        RecordingQueue queue(&driver);
        queue.AddItem(new TrackedItem(1, &destroyed), 0);
        queue.AddItem(new TrackedItem(2, &destroyed), 0);
        // The queue was never started, so StopQueue destroys items 1 and 2 in queue order and none
        // is processed.
        queue.StopQueue(1000);
        EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
        EXPECT_TRUE(queue.processed.empty());
    }
}

// An item added around the moment the consumer finds its queue empty and
// goes back to sleep must still wake it: the queue loop only drains when
// woken, so a lost wake-up strands the item. Ping-pong brings every item
// close to that moment (the window itself is too narrow to hit on demand).
TEST(QueueThreadTest, ItemAddedAsTheConsumerGoesToSleepIsNotStranded) {
    fennocap::test::FakeDriver driver;
    struct Counted : CQueueItem {};
    class Counter : public CQueueThread<Counted> {
    public:
        explicit Counter(IDriver* driver) : CQueueThread<Counted>(driver) {}
        ~Counter() override { StopQueue(5000); }
        std::atomic<size_t> processed{0};

    protected:
        void ProcessItem(Counted*) override { ++processed; }
    } queue(&driver);
    ASSERT_TRUE(queue.StartQueue("ping-pong"));
    constexpr size_t kItems = 3000;
    // Each item is sent only after the previous one has been processed, so every add lands near
    // the consumer's return to sleep.
    for (size_t sent = 1; sent <= kItems; ++sent) {
        queue.AddItem(new Counted, 0);
        // Spin briefly (to land in the consumer's switch to sleep), then
        // wait with a generous bound.
        const auto deadline = Clock::now() + 5s;
        while (queue.processed.load() < sent && Clock::now() < deadline) {
            // The deadline minus 4990 ms is 10 ms after sending. The loop busy-spins for those
            // first 10 ms, then checks every 100 us.
            if (Clock::now() > deadline - 4990ms) {
                std::this_thread::sleep_for(100us);
            }
        }
        // A stranded item leaves processed below sent after 5 s, and the test stops at that item.
        ASSERT_EQ(queue.processed.load(), sent) << "item " << sent << " was stranded";
    }
}

struct OutputOwner {
    std::vector<std::pair<uint32_t, uint32_t>> switched;
    std::atomic<size_t> count{0};
    // Records each output and state pair in order; count is the atomic the test polls.
    void Apply(uint32_t output, uint32_t state) {
        switched.emplace_back(output, state);
        ++count;
    }
};

TEST(OutputHandlerTest, PassesEachItemsOutputAndStateToTheOwner) {
    fennocap::test::FakeDriver driver;
    OutputOwner owner;
    // The handler hands each COutputState's two constructor values to Apply, so (0, 2) and then
    // (3, 1) are expected.
    TOutputHandler<OutputOwner> handler(&driver, &owner, &OutputOwner::Apply);
    ASSERT_TRUE(handler.StartQueue("outputs"));
    handler.AddItem(new COutputState(0, 2), 0);
    handler.AddItem(new COutputState(3, 1), 0);
    for (int i = 0; i < 5000 && owner.count < 2; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    handler.StopQueue(5000);
    EXPECT_EQ(owner.switched, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {3, 1}}));
}

TEST(EventTest, AutomaticEventReleasesOneWaitAndManualEventStaysSet) {
    // Built with false, a Set on this event releases exactly one Wait, and the second Wait(0)
    // finds it cleared.
    CEvent automatic(false);
    ASSERT_TRUE(automatic.Set());
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));

    CManualEvent manual;
    ASSERT_TRUE(manual.Set());
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    ASSERT_TRUE(manual.Reset());
    // After Reset the manual event stays clear, so Wait(10) runs out its time.
    EXPECT_FALSE(manual.Wait(10));
}

TEST(EventTest, WaitForEventsAnswersTheFirstSignalledIndexOrTimeout) {
    CManualEvent first;
    CEvent second(false);
    CEvent third(false);
    CEvent* events[3] = {&first, &second, &third};
    // Nothing is set yet, so a 10 ms wait returns kWaitTimeout.
    EXPECT_EQ(CEvent::WaitForEvents(events, 3, 10), kWaitTimeout);

    third.Set();
    second.Set();
    EXPECT_EQ(CEvent::WaitForEvents(events, 3, 0), 1u);  // lowest index wins
    EXPECT_EQ(CEvent::WaitForEvents(events, 3, 0), 2u);  // second was consumed
    EXPECT_EQ(CEvent::WaitForEvents(events, 3, 0), kWaitTimeout);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        first.Set();
    });
    // The other thread sets the first event after about 20 ms, so the 10000 ms wait returns index
    // 0 well before its limit.
    EXPECT_EQ(CEvent::WaitForEvents(events, 3, 10000), 0u);
    setter.join();
    // A null array with a count of 3 gives kWaitTimeout.
    EXPECT_EQ(CEvent::WaitForEvents(nullptr, 3, 0), kWaitTimeout);
}

}  // namespace
}  // namespace norvane

// Outage detection and the work items it makes, with a stand-in task:
// what becomes an item, registration counts, postponing an item whose
// channel closed and queueing it again when the channel returns.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "edgestorage/edge_storage_handler.h"
#include "host/host_frames.h"
#include "host/host_sinks.h"
#include "support/fake_driver.h"
#include "support/wait_for.h"
#include "timesync/time_helpers.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using fennocap::test::WaitFor;
using Item = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;

// The vectors are guarded by a mutex because the handler calls StartTask and CancelChannel away
// from the test thread, which polls them through WaitFor.
class FakeTask : public IEdgeStorageTask {
public:
    void StartTask(std::uint32_t channel, std::uint64_t begin, std::uint64_t end) override {
        std::lock_guard lock(mutex_);
        started_.emplace_back(channel, begin, end);
    }
    // Each call moves the position on by advance and counts itself; returning false keeps the item
    // running, which lets a test close the channel mid-item.
    bool ProcessTaskItem(std::uint64_t* position) override {
        *position += advance;
        ++processed;
        return finish;
    }
    void CancelChannel(std::uint32_t channel) override {
        std::lock_guard lock(mutex_);
        cancelled_.push_back(channel);
    }
    void StopTask() override {}
    bool Prepare() override { return true; }

    std::vector<Item> Started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<std::uint32_t> Cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    std::atomic<bool> finish{true};
    std::atomic<std::uint64_t> advance{0};
    std::atomic<int> processed{0};

private:
    std::mutex mutex_;
    std::vector<Item> started_;
    std::vector<std::uint32_t> cancelled_;
};

// Takes ownership of the task through SetTask; Shutdown runs in this destructor while the
// TestHandler is still whole.
class TestHandler : public CBaseEdgeStorageHandler {
public:
    TestHandler(IDriver* driver, FakeTask* task) : CBaseEdgeStorageHandler(driver, 10) {
        SetTask(std::unique_ptr<IEdgeStorageTask>(task));
    }
    ~TestHandler() override { Shutdown(); }
};

// Stores the callback the handler passes in, so a test can feed frame times and check that removal
// clears it; the sink counts frames forwarded to this channel.
class FakeChannel : public IEdgeMonitorChannel {
public:
    explicit FakeChannel(std::uint32_t number) : number_(number) {}
    std::uint32_t GetChannelNumber() override { return number_; }
    ipcapture::IVideoCaptureSink* GetFrameTarget() override { return &sink; }
    void SetEdgeStorageCallback(IEdgeStorageCallback* callback) override { this->callback = callback; }

    fennocap::host::RecordingVideoSink sink;
    // Atomic because the handler sets it while the test thread loads it in Stream.
    std::atomic<IEdgeStorageCallback*> callback{nullptr};

private:
    std::uint32_t number_;
};

class EdgeStorageHandlerTest : public ::testing::Test {
protected:
    // The tests below reason about looks at the channels every 300 ms, matching reconnectTime.
    EdgeStorageHandlerTest() {
        DEVICE_INFO device;
        device.address = "127.0.0.1";
        device.timeout = 1000;
        device.reconnectTime = 300;
        driver_.SetDeviceInfo(device);
        // Built after the driver has its device info.
        handler_ = std::make_unique<TestHandler>(&driver_, task_);
    }
    // Live frames every 40 ms for `duration`; returns the last frame time.
    std::uint64_t Stream(FakeChannel& channel, std::chrono::milliseconds duration) {
        std::uint64_t last = 0;
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            // The value returned is the time of the last frame before the silence, which becomes
            // the item's begin.
            last = GetCurrentFileTime();
            if (IEdgeStorageCallback* callback = channel.callback.load())
                callback->OnFrameTime(channel.GetChannelNumber(), last);
            std::this_thread::sleep_for(40ms);
        }
        return last;
    }

    fennocap::test::FakeDriver driver_;
    // Ownership passes to the handler in TestHandler's constructor; the pointer stays valid while
    // handler_ lives, and is initialized before handler_ since it is declared first.
    FakeTask* task_ = new FakeTask;  // owned by the handler
    std::unique_ptr<TestHandler> handler_;
};

// Frames for 600 ms, then 900 ms of silence, then frames again: one item from the last frame
// before the silence to the first after it.
TEST_F(EdgeStorageHandlerTest, AnOutageBecomesOneItemFromTheLastFrameToTheFirstAfterIt) {
    FakeChannel channel(2);
    handler_->AddChannel(&channel);
    ASSERT_NE(channel.callback.load(), nullptr);
    const std::uint64_t before = Stream(channel, 600ms);
    EXPECT_TRUE(task_->Started().empty()) << "live frames that never stop make no item";
    std::this_thread::sleep_for(900ms);
    const std::uint64_t resumed = GetCurrentFileTime();
    channel.callback.load()->OnFrameTime(2, resumed);
    Stream(channel, 300ms);
    ASSERT_TRUE(WaitFor([&] { return !task_->Started().empty(); }, 5s));
    EXPECT_EQ(task_->Started(), (std::vector<Item>{{2, before, resumed}}));
    // The driver log must name the work item twice, once when it starts and once when it finishes.
    EXPECT_EQ(driver_.CountContaining("Work Item (address=\"127.0.0.1\" channel=\"2\""), 2u) << "started, finished";
    handler_->RemoveChannel(&channel);
}

TEST_F(EdgeStorageHandlerTest, AnOutageShorterThanTwoIntervalsIsNotMissed) {
    // The silence begins just after a look at the channels and ends before
    // the look one whole interval later would see it.
    FakeChannel channel(7);
    handler_->AddChannel(&channel);
    // The monitor looks at 300 ms intervals from the first frame: the last
    // frame comes at about 320 ms, the look at 600 ms finds it too recent and
    // the frames are back before the look at 900 ms.
    const std::uint64_t before = Stream(channel, 330ms);
    // 400 ms of silence is longer than one 300 ms interval but shorter than two.
    std::this_thread::sleep_for(400ms);
    const std::uint64_t resumed = GetCurrentFileTime();
    channel.callback.load()->OnFrameTime(7, resumed);
    Stream(channel, 700ms);
    ASSERT_TRUE(WaitFor([&] { return !task_->Started().empty(); }, 5s));
    EXPECT_EQ(task_->Started(), (std::vector<Item>{{7, before, resumed}}));
    handler_->RemoveChannel(&channel);
}

// Channel 3 sends its first frame only after the outage, so there is no last frame to begin an
// item from.
TEST_F(EdgeStorageHandlerTest, AChannelFirstSeenAfterTheOutageGetsNoItem) {
    FakeChannel early(1);
    FakeChannel late(3);
    handler_->AddChannel(&early);
    handler_->AddChannel(&late);
    Stream(early, 200ms);
    std::this_thread::sleep_for(900ms);
    const std::uint64_t resumed = GetCurrentFileTime();
    late.callback.load()->OnFrameTime(3, resumed);
    early.callback.load()->OnFrameTime(1, resumed + 1);
    ASSERT_TRUE(WaitFor([&] { return !task_->Started().empty(); }, 5s));
    // Waits a little longer so that a second, wrong item for channel 3 would have time to appear.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(task_->Started().size(), 1u);
    EXPECT_EQ(std::get<0>(task_->Started()[0]), 1u);
    handler_->RemoveChannel(&early);
    handler_->RemoveChannel(&late);
}

// Registrations are counted: the channel is cancelled and its callback cleared only when the
// second removal brings the count back to zero.
TEST_F(EdgeStorageHandlerTest, ARegisteredTwiceChannelIsCancelledAtItsSecondRemoval) {
    FakeChannel channel(4);
    handler_->AddChannel(&channel);
    handler_->AddChannel(&channel);
    handler_->RemoveChannel(&channel);
    EXPECT_TRUE(task_->Cancelled().empty());
    handler_->RemoveChannel(&channel);
    EXPECT_EQ(task_->Cancelled(), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(channel.callback.load(), nullptr);
}

TEST_F(EdgeStorageHandlerTest, AnItemWhoseChannelClosesIsPostponedFromItsPositionAndQueuedAgain) {
    task_->finish = false;
    // Each processed call moves the position 5 ms on, in file-time ticks.
    task_->advance = 5 * kFileTimeTicksPerSecond / 1000;  // 5 ms per call
    FakeChannel channel(5);
    handler_->AddChannel(&channel);
    const std::uint64_t before = Stream(channel, 200ms);
    std::this_thread::sleep_for(900ms);
    const std::uint64_t resumed = GetCurrentFileTime();
    channel.callback.load()->OnFrameTime(5, resumed);
    ASSERT_TRUE(WaitFor([&] { return task_->processed.load() >= 1; }, 5s));
    // Removing the channel while the item is unfinished postpones it from its current position.
    handler_->RemoveChannel(&channel);
    ASSERT_TRUE(WaitFor([&] { return handler_->PostponedCount() == 1; }, 5s));
    EXPECT_EQ(driver_.CountContaining("was stopped. Time interval between"), 1u);
    const int calls = task_->processed.load();
    task_->finish = true;
    handler_->AddChannel(&channel);
    ASSERT_TRUE(WaitFor([&] { return task_->Started().size() == 2; }, 5s));
    const Item again = task_->Started()[1];
    // The new item begins where processing stopped: the old begin plus one advance for each call
    // made before removal.
    EXPECT_EQ(std::get<1>(again), before + static_cast<std::uint64_t>(calls) * task_->advance.load());
    EXPECT_EQ(std::get<2>(again), resumed);
    EXPECT_EQ(handler_->PostponedCount(), 0u);
    handler_->RemoveChannel(&channel);
}

// CaptureFrameCallback forwards to the frame target of the registered channel with that number and
// returns false while none is registered; the sink accepts exactly one frame.
TEST_F(EdgeStorageHandlerTest, FramesOfTheTaskGoToTheChannelsTargetWhileItIsRegistered) {
    FakeChannel channel(6);
    fennocap::host::RecordingFrameFactory factory;
    ipcapture::IHostVideoFrame* frame = factory.CreateVideoFrame(kCodecH264, 8, "x");
    EXPECT_FALSE(handler_->CaptureFrameCallback(6, frame));
    handler_->AddChannel(&channel);
    EXPECT_TRUE(handler_->CaptureFrameCallback(6, frame));
    handler_->RemoveChannel(&channel);
    EXPECT_FALSE(handler_->CaptureFrameCallback(6, frame));
    factory.ReleaseVideoFrame(frame);
    EXPECT_EQ(channel.sink.FramesAccepted(), 1u);
}

}  // namespace
}  // namespace norvane

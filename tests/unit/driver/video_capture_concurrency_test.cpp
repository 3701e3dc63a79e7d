// Host threads opening, changing, querying and closing the same channel index
// at once: no call may reach a channel that another thread has destroyed.
// Run it under the tsan preset as well; there a late call shows as a race
// with the channel's destruction even when the live-set check below misses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "driver/video_capture.h"
#include "host/device_parameters.h"

namespace norvane {
namespace {

// Every fake channel alive right now; a call on one that is not in it is a
// call on a destroyed channel.
class LiveChannels {
public:
    void Add(const void* channel) {
        std::lock_guard<std::mutex> guard(mutex_);
        live_.insert(channel);
    }
    void Remove(const void* channel) {
        std::lock_guard<std::mutex> guard(mutex_);
        live_.erase(channel);
    }
    void Check(const void* channel) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (live_.count(channel) == 0) {
            ++lateCalls_;
        }
    }
    int LateCalls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lateCalls_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return live_.size();
    }

private:
    std::mutex mutex_;
    std::set<const void*> live_;
    int lateCalls_ = 0;
};

// A channel whose host-facing calls take a moment, as the real ones do (a
// parameter request, a state lock): long enough for a close on another host
// thread to land in the middle.
std::atomic<int> pauses{0};

// Holds a host call inside a channel until the test lets it go.
struct Gate {
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

class SlowChannel : public ICameraChannel {
public:
    SlowChannel(LiveChannels& live, Gate* gate) : live_(live), gate_(gate) { live_.Add(this); }
    ~SlowChannel() override {
        live_.Remove(this);
        state_ = 0xDEAD;
    }

    uint32_t GetChannelNumber() override { return 0; }
    ipcapture::IVideoCaptureSink* GetFrameTarget() override { return nullptr; }
    void SetEdgeStorageCallback(IEdgeStorageCallback*) override {}
    bool Start(const STREAM_SETTINGS*) override {
        state_ = kChannelConnecting;
        return true;
    }
    void Stop() override { state_ = kChannelStopped; }
    void ChangeParameters(const STREAM_SETTINGS* settings) override {
        frameRate_ = settings->frameRate;
        Pause();
    }
    bool QueryOptionA() override {
        Pause();
        return false;
    }
    bool QueryOptionB() override {
        Pause();
        return false;
    }
    uint32_t GetState() override {
        const uint32_t state = state_;
        Pause();
        return state;
    }

private:
    // Touches nothing of this object after the wait (only its address), so
    // that a channel destroyed meanwhile is reported rather than crashing.
    void Pause() {
        LiveChannels& live = live_;
        Gate* gate = gate_;
        live.Check(this);
        if (gate != nullptr && gate->armed.exchange(false)) {
            gate->entered.store(true);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!gate->released.load() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        live.Check(this);
    }

    LiveChannels& live_;
    Gate* gate_;
    std::atomic<uint32_t> state_{kChannelStopped};
    std::atomic<uint32_t> frameRate_{0};
};

class SlowCreator : public IVideoChannelCreator {
public:
    explicit SlowCreator(LiveChannels& live) : live_(live) {}
    ICameraChannel* CreateVideoChannel(uint32_t, ipcapture::IVideoCaptureSink*, const STREAM_SETTINGS*) override {
        return new SlowChannel(live_, gate);
    }
    ICameraChannel* CreateAuxChannel(uint32_t, ipcapture::IVideoCaptureSink*) override { return nullptr; }
    IEdgeStorageHandler* CreateEdgeStorageHandler() override {
        handlersMade.fetch_add(1);
        return new CountingHandler;
    }
    std::atomic<int> handlersMade{0};
    Gate* gate = nullptr;

private:
    class CountingHandler : public IEdgeStorageHandler {
    public:
        void AddChannel(IEdgeMonitorChannel*) override {}
        void RemoveChannel(IEdgeMonitorChannel*) override {}
    };
    LiveChannels& live_;
};

// One host thread is inside a call on channel 0 when another closes it: the
// close must not destroy the channel under the first thread's feet.
TEST(VideoCaptureConcurrencyTest, CloseWhileAnotherHostThreadIsInsideTheChannel) {
    using Call = bool (*)(CIPVideoCapture&, fennocap::host::HostChannelParameters&);
    const struct {
        const char* operation;
        Call call;
    } cases[] = {
        {"ChangeChannel",
         [](CIPVideoCapture& c, auto& p) {
             return c.ChangeChannel(0, p.Size(), 0x7000 | 5);
         }},
        {"GetChannelState",
         [](CIPVideoCapture& c, auto&) {
             uint32_t state = 0;
             return c.GetChannelState(0, &state, nullptr, nullptr, 0);
         }},
        {"QueryChannelOptionA",
         [](CIPVideoCapture& c, auto&) {
             return !c.QueryChannelOptionA(0);
         }},
        {"QueryChannelOptionB",
         [](CIPVideoCapture& c, auto&) {
             return !c.QueryChannelOptionB(0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        LiveChannels live;
        Gate gate;
        SlowCreator creator(live);
        creator.gate = &gate;
        {
            CIPVideoCapture capture(&creator, 1);
            fennocap::host::ChannelDescription description;
            fennocap::host::HostChannelParameters parameters(description);
            ASSERT_TRUE(capture.OpenChannel(0, nullptr, &parameters));
            gate.armed.store(true);
            bool answered = false;
            std::thread host([&] { answered = c.call(capture, parameters); });
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!gate.entered.load() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(gate.entered.load());
            EXPECT_TRUE(capture.CloseChannel(0));
            gate.released.store(true);
            host.join();
            EXPECT_TRUE(answered);
            EXPECT_EQ(live.LateCalls(), 0) << "the channel was destroyed while a host thread was inside it";
            EXPECT_EQ(live.Count(), 0u) << "the last holder destroys the closed channel";
        }
    }
}

TEST(VideoCaptureConcurrencyTest, HostThreadsOpenChangeQueryAndCloseOneIndexAtOnce) {
    LiveChannels live;
    SlowCreator creator(live);
    {
        CIPVideoCapture capture(&creator, 2);
        int16_t on = 1;
        ASSERT_TRUE(capture.SetProperty("EdgeStorageState", &on, ipcapture::kPropertyTypeInt16));
        fennocap::host::ChannelDescription description;
        description.width = 640;
        description.height = 480;
        fennocap::host::HostChannelParameters parameters(description);

        constexpr auto kRunFor = std::chrono::milliseconds(500);
        constexpr int kMaxRounds = 200000;
        std::atomic<bool> go{false};
        std::vector<std::thread> hosts;
        // Openers and closers replace the channel under the feet of threads
        // that change and query it.
        for (int role = 0; role < 6; ++role) {
            hosts.emplace_back([&, role] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                const auto until = std::chrono::steady_clock::now() + kRunFor;
                for (int round = 0; round < kMaxRounds && std::chrono::steady_clock::now() < until; ++round) {
                    uint32_t state = 0;
                    switch (role) {
                        case 0:
                            capture.OpenChannel(0, nullptr, &parameters);
                            std::this_thread::sleep_for(std::chrono::microseconds(300));
                            break;
                        case 1:
                            std::this_thread::sleep_for(std::chrono::microseconds(500));
                            capture.CloseChannel(0);
                            capture.OpenStream(0, 1, nullptr, &parameters);
                            break;
                        case 2:
                            capture.ChangeChannel(0, parameters.Size(), 0x7000 | (round % 30));
                            break;
                        case 3:
                            capture.GetChannelState(0, &state, nullptr, nullptr, 0);
                            break;
                        case 4:
                            capture.QueryChannelOptionA(0);
                            capture.QueryChannelOptionB(0);
                            break;
                        default:
                            capture.CloseStream(0, 1);
                            capture.OpenChannel(0, nullptr, &parameters);
                            std::this_thread::sleep_for(std::chrono::microseconds(300));
                            break;
                    }
                }
            });
        }
        go.store(true);
        for (std::thread& host : hosts) {
            host.join();
        }
        EXPECT_EQ(live.LateCalls(), 0) << "a host call reached a channel that was already destroyed";
        EXPECT_EQ(creator.handlersMade.load(), 1) << "the edge storage handler is made once";
    }
    EXPECT_EQ(live.Count(), 0u) << "every channel is destroyed with the capture object";
}

}  // namespace
}  // namespace norvane

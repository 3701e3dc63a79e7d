#pragma once
// The status of one audio input channel as the host sees it: the allowed
// transitions, the host's status callback, the signal state with its log
// lines, and the hand-over of finished frames to the host's sink.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/audio_types.h"
#include "base/idriver.h"
#include "base/spin_lock.h"
#include "fennocap/audio.h"

namespace norvane {

// Whether a channel may go from `from` to `to`.
bool IsAudioTransitionAllowed(AudioChannelStatus from, AudioChannelStatus to);

class CAudioChannelState {
public:
    // `methodName` names the SetDeviceState lines ("norvane::C...::SetDeviceState").
    CAudioChannelState(IDriver* driver, std::uint32_t channelId, ipcapture::IAudioCaptureSink* sink,
                       std::uint32_t hostValue, const char* methodName);

    // Stores an allowed change and tells the host; false (status kept) otherwise.
    bool Set(AudioChannelStatus status);
    AudioChannelStatus Get() const;
    // One log line per change of the signal state.
    void SetDeviceState(bool signal);
    // Passes a frame to the host's sink; false when it refuses.
    bool Deliver(ipcapture::IHostFrame* frame);
    // A finished frame of a channel: passed on only while Running and not
    // `stopping`; one the host takes means the signal is there.
    bool HandOver(ipcapture::IHostFrame* frame, bool stopping);
    // Starting, then the device's set-up; SignalLost when that fails.
    template <typename SetUp>
    bool Prepare(SetUp&& setUp) {
        Set(AudioChannelStatus::Starting);
        if (!setUp()) {
            Set(AudioChannelStatus::SignalLost);
            return false;
        }
        return true;
    }
    // The data stopped: SignalLost, and the signal line once.
    void LoseSignal();

    std::uint32_t ChannelId() const { return channelId_; }
    std::uint32_t HostValue() const { return hostValue_; }
    std::uint64_t FramesDelivered() const { return frames_.load(std::memory_order_relaxed); }

private:
    std::string DeviceDescription() const;

    IDriver* driver_;
    const std::uint32_t channelId_;
    ipcapture::IAudioCaptureSink* sink_;
    const std::uint32_t hostValue_;
    const char* methodName_;
    std::recursive_mutex notifyMutex_;
    mutable CSpinLock lock_;
    AudioChannelStatus status_ = AudioChannelStatus::Stopped;  // guarded by lock_
    bool signal_ = false;                                      // guarded by lock_
    std::atomic<std::uint64_t> frames_{0};
};

}  // namespace norvane

#pragma once
// A talk-back channel: host frames are queued and sent to the device from the
// channel's own thread, in the order queued; a lost connection is renewed.
// The device-specific steps (connect, format, framing) belong to subclasses.

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/audio_output_items.h"
#include "audio/audio_types.h"
#include "base/channel_interfaces.h"
#include "base/idriver.h"
#include "base/logging.h"
#include "base/spin_lock.h"
#include "base/threads.h"
#include "fennocap/audio.h"

namespace norvane {

struct AudioOutputCounters {
    uint64_t framesSent = 0;
    uint64_t bytesSent = 0;  // sound bytes, without headers
    // Accepted from the host but not sent: the connection was down, the send
    // failed, or the channel had no format.
    uint64_t framesDropped = 0;
    // Refused by QueueFrame because the queue was full.
    uint64_t framesRefused = 0;
    uint64_t reconnects = 0;
};

class CBaseAudioOutputChannel : public CQueueThread<CAudioItem>, public IAudioOutputChannel, public CLoggerInstance {
public:
    static constexpr uint32_t kStopLimitMs = 5000;
    static constexpr uint32_t kRefreshDelayMs = 1500;
    // The host walks at most this many entries of its format list.
    static constexpr uint32_t kMaxFormatEntries = 256;
    // Bounds of what may wait in the queue (in sound at the channel's bit
    // rate, and in frames), and of one frame.
    static constexpr uint32_t kMaxQueuedMilliseconds = 4000;
    static constexpr uint32_t kMaxQueuedFrames = 400;
    static constexpr uint32_t kMaxFrameMilliseconds = 2000;

    CBaseAudioOutputChannel(IDriver* driver, uint32_t channelId, uint32_t deviceOutput, ipcapture::IAudioSendSink* sink,
                            ipcapture::IAudioFormatList* formats);
    ~CBaseAudioOutputChannel() override;

    // IAudioOutputChannel
    bool Start() override;
    bool Stop() override;
    uint32_t GetStatus() override;
    bool DescribeFormat(ipcapture::IAudioFormatDescription* format) override;
    bool QueueFrame(ipcapture::IHostFrame* frame) override;

    AudioChannelStatus Status() const;
    AudioOutputCounters Counters() const;
    uint32_t ChannelId() const { return channelId_; }
    uint32_t DeviceOutput() const { return deviceOutput_; }
    virtual const AudioFormat& Format() const = 0;

protected:
    void Run() override;
    void ProcessItem(CAudioItem* item) override;

    virtual bool Connect() = 0;
    virtual bool SelectFormat(ipcapture::IAudioFormatEntry* entry) = 0;
    virtual bool CheckFrame(ipcapture::IHostFrame* frame) = 0;
    virtual bool SendFrame(ipcapture::IHostFrame* frame) = 0;
    // Closes what the queue thread uses; only ever called on that thread or
    // once it has ended.
    virtual void Disconnect() = 0;
    // Cuts short a device request in progress; safe from any thread.
    virtual void AbortRequests() = 0;

    // Applies the transition table; an accepted change is told to the sink.
    bool SetStatus(AudioChannelStatus status);
    std::string DeviceName();
    // Subclasses call this first in their destructor, while their members
    // still exist: the thread stops and every queued frame goes back.
    void Shutdown();

private:
    void ProcessStart();
    void ProcessData(CAudioDataItem* item);
    void ProcessRefresh();
    // Connects after a loss; counts and reports a reconnect.
    bool Reconnect();
    void QueueRefresh();
    uint64_t MaxQueuedBytes() const;

    const uint32_t deviceOutput_;
    const uint32_t channelId_;
    ipcapture::IAudioSendSink* const sink_;
    ipcapture::IAudioFormatList* const formats_;
    CSpinLock lock_;
    // Held while a frame is queued and while the stop event is set, so that
    // a frame is never queued into a stopping thread (which would give it
    // back to the host behind its back).
    CSpinLock queueLock_;
    // Held while a change is told to the sink, so that the host hears the
    // changes in the order they were made; the status itself has its own
    // lock, so that a sink that asks for the status from the callback (or
    // through the sender, under the sender's lock) never waits on it.
    CSpinLock notifyLock_;
    mutable CSpinLock statusLock_;
    AudioChannelStatus status_ = AudioChannelStatus::Stopped;
    AudioQueueLoad load_;
    // Its own repeat suppression: a full queue, reported from the host's
    // thread, must not let the connection errors repeat in between.
    CLoggerInstance queueLogger_;
    CManualEvent exited_;
    std::atomic<bool> refreshQueued_{false};
    // Time of the last connection attempt, for pacing attempts made by frames.
    uint32_t lastAttempt_ = 0;
    bool attempted_ = false;
    uint64_t droppedSinceLoss_ = 0;

    std::atomic<uint64_t> framesSent_{0};
    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> framesDropped_{0};
    std::atomic<uint64_t> framesRefused_{0};
    std::atomic<uint64_t> reconnects_{0};
};

}  // namespace norvane

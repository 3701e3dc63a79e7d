#pragma once
// The base of every video channel: owns the channel's worker thread and stop
// event, keeps its stream settings and state, hands frames to the host sink,
// tells edge storage the time of each delivered frame and writes the
// online/offline lines of the log.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/channel_interfaces.h"
#include "base/device_info.h"
#include "base/idriver.h"
#include "base/spin_lock.h"
#include "base/threads.h"
#include "fennocap/host_frames.h"
#include "fennocap/video_capture.h"
#include "platform/thread.h"
#include "timesync/stopwatch.h"

namespace norvane {

// The frame time of a host frame as a file time (100-ns units since 1601);
// 0 when the record is no valid calendar time.
std::uint64_t FrameTimeToFileTime(const ipcapture::FrameTime& time);

class CBaseCameraChannel : public ICameraChannel {
public:
    CBaseCameraChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink);
    // Subclasses must call Stop() in their own destructor: the thread runs
    // their Run(), which must not outlive them.
    ~CBaseCameraChannel() override;
    CBaseCameraChannel(const CBaseCameraChannel&) = delete;
    CBaseCameraChannel& operator=(const CBaseCameraChannel&) = delete;

    // IEdgeMonitorChannel
    std::uint32_t GetChannelNumber() override { return channelNumber_; }
    ipcapture::IVideoCaptureSink* GetFrameTarget() override { return sink_; }
    void SetEdgeStorageCallback(IEdgeStorageCallback* callback) override;

    // ICameraChannel
    bool Start(const STREAM_SETTINGS* settings) override;
    void Stop() override;
    void ChangeParameters(const STREAM_SETTINGS* settings) override;
    bool QueryOptionA() override { return false; }
    bool QueryOptionB() override { return false; }
    std::uint32_t GetState() override;

    virtual std::uint32_t Run() = 0;
    virtual bool SetMaxFrameRate(std::uint32_t frameRate) = 0;
    virtual bool SetResolution(std::uint32_t width, std::uint32_t height) = 0;
    virtual void Interrupt() = 0;

    // A copy: the host thread changes the settings while the channel's
    // threads read them.
    STREAM_SETTINGS Settings() const;
    bool IsOnline() const { return online_; }

protected:
    void SetState(std::uint32_t state);
    void SetCameraState(bool online);
    bool SendFrameCallback(ipcapture::IHostVideoFrame* frame);
    void NotifyStopped();
    void StopThread();

    CManualEvent& StopEvent() { return stopEvent_; }
    IDriver* Driver() const { return driver_; }
    CTime& LastFrameTime() { return lastFrameTime_; }
    std::string DeviceName() const;
    // The name frames carry as their source: the driver's name and which of
    // the device's streams this is ("<driver>::LiveStream").
    std::string StreamSourceName() const;

private:
    void ThreadBody();
    void NotifyFrameTime(ipcapture::IHostVideoFrame* frame);
    // "Camera <address>" or "Video-server <address> (channel <n>)".
    std::string ChannelName() const;

    // Set when the thread was given up on at its stop limit: from then on it
    // no longer calls the host, which may already have let go of the sink.
    std::atomic<bool> abandoned_{false};
    // A thread given up on that may still run; no new thread starts while it
    // does, since the stop event it watches is this channel's.
    std::unique_ptr<platform::Thread> straggler_;
    bool networkStarted_ = false;
    bool online_ = false;          // guarded by stateLock_
    mutable CSpinLock stateLock_;  // also guards settings_
    std::uint32_t state_ = kChannelStopped;
    CSpinLock threadLock_;
    std::unique_ptr<platform::Thread> thread_;
    std::uint32_t threadId_ = 0;
    ipcapture::IVideoCaptureSink* sink_;
    std::atomic<IEdgeStorageCallback*> edgeStorageCallback_{nullptr};
    const std::uint32_t channelNumber_;
    IDriver* driver_;
    // Keeps driver_ valid while an abandoned thread still runs on this
    // channel, when the driver hands out such a face.
    const std::shared_ptr<IDriver> driverHold_;
    STREAM_SETTINGS settings_{};
    CManualEvent stopEvent_;
    CTime lastFrameTime_;
};

}  // namespace norvane

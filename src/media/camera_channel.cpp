/*
 * Runs one camera channel's capture thread and passes its frames to the host sink and to an
 * optional edge-storage callback. Start copies the settings and starts a thread that runs Run
 * through ThreadBody. Stop raises the stop event, marks the channel stopped and offline, and joins
 * the thread within a time limit. A thread that does not finish in time is kept as a straggler and
 * flagged as abandoned, so that it can no longer deliver frames or stop reports. State, settings
 * and the online flag are shared under stateLock_, and the thread handles are shared under
 * threadLock_.
 */
#include "media/camera_channel.h"

#include <cctype>
#include <cstdio>
#include <exception>

#include "timesync/time_helpers.h"

namespace norvane {

// Copies the host frame time field by field into a SystemTime and converts that with ToFileTime.
std::uint64_t FrameTimeToFileTime(const ipcapture::FrameTime& time) {
    SystemTime system;
    system.year = time.year;
    system.month = time.month;
    system.dayOfWeek = time.dayOfWeek;
    system.day = time.day;
    system.hour = time.hour;
    system.minute = time.minute;
    system.second = time.second;
    system.milliseconds = time.milliseconds;
    return ToFileTime(system);
}

CBaseCameraChannel::CBaseCameraChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink)
    : sink_(sink),
      channelNumber_(channelNumber),
      driver_(driver),
      driverHold_(driver != nullptr ? driver->Share() : nullptr) {}

CBaseCameraChannel::~CBaseCameraChannel() {
    // Only the safety net: by now the subclass is gone, so its thread must
    // have been stopped by the subclass destructor.
    Stop();
}

void CBaseCameraChannel::SetEdgeStorageCallback(IEdgeStorageCallback* callback) {
    edgeStorageCallback_.store(callback);
}

// Any running thread is stopped first, so a repeated Start restarts the channel. TryLock makes
// Start fail instead of waiting while StopThread holds the lock during its join. An abandoned
// straggler blocks a new thread until it has finished. On failure networkStarted_ is cleared
// again.
bool CBaseCameraChannel::Start(const STREAM_SETTINGS* settings) {
    Stop();
    if (settings != nullptr) {
        CSpinLockGuard guard(stateLock_);
        settings_ = *settings;
    }
    // The sockets of this platform need no per-user start-up; the flag keeps
    // the pairing of start and shutdown that the channel's life follows.
    if (!networkStarted_) {
        networkStarted_ = true;
    }
    bool started = false;
    if (threadLock_.TryLock()) {
        if (straggler_ != nullptr && straggler_->IsFinished()) {
            straggler_.reset();
        }
        if (thread_ == nullptr && straggler_ == nullptr) {
            stopEvent_.Reset();
            abandoned_.store(false);
            // The thread holds the channel when an owner shares it, so that
            // an owner who gives up on the thread cannot free it underneath.
            thread_ = platform::Thread::Start(
                [this, self = ThreadAnchor(weak_from_this().lock())] { RunAnchored(self, [this] { ThreadBody(); }); });
            if (thread_ != nullptr) {
                threadId_ = thread_->Id();
                started = true;
            }
        }
        threadLock_.Unlock();
    }
    if (!started) {
        networkStarted_ = false;
    }
    return started;
}

void CBaseCameraChannel::Stop() {
    // Raised before the offline line, so that a frame still being handed
    // over cannot report the channel online again after it.
    stopEvent_.Set();
    // The state is set to stopped before going offline, so SetCameraState logs the "Channel was
    // stopped" message and not a failure.
    SetState(kChannelStopped);
    SetCameraState(false);
    StopThread();
    networkStarted_ = false;
}

// The frame rate is applied before the resolution, and the resolution is only tried if the frame
// rate change did not fail. Stored settings change only for values the device accepted, and a
// failure is not reported to the caller.
void CBaseCameraChannel::ChangeParameters(const STREAM_SETTINGS* settings) {
    if (settings == nullptr) {
        return;
    }
    const STREAM_SETTINGS current = Settings();
    bool failed = false;
    if (settings->frameRate != current.frameRate) {
        if (SetMaxFrameRate(settings->frameRate)) {
            CSpinLockGuard guard(stateLock_);
            settings_.frameRate = settings->frameRate;
        } else {
            failed = true;
        }
    }
    if (!failed && (settings->width != current.width || settings->height != current.height)) {
        if (SetResolution(settings->width, settings->height)) {
            CSpinLockGuard guard(stateLock_);
            settings_.width = settings->width;
            settings_.height = settings->height;
        }
    }
}

STREAM_SETTINGS CBaseCameraChannel::Settings() const {
    CSpinLockGuard guard(stateLock_);
    return settings_;
}

std::uint32_t CBaseCameraChannel::GetState() {
    CSpinLockGuard guard(stateLock_);
    return state_;
}

void CBaseCameraChannel::SetState(std::uint32_t state) {
    CSpinLockGuard guard(stateLock_);
    state_ = state;
}

std::string CBaseCameraChannel::DeviceName() const {
    std::string name;
    if (driver_ != nullptr) {
        driver_->GetDeviceName(name);
    }
    return name;
}

std::string CBaseCameraChannel::StreamSourceName() const {
    std::string driverName;
    if (driver_ != nullptr) {
        driver_->GetDriverName(driverName);
    }
    // Only the three known stream indexes get a suffix; any other index returns the driver name
    // unchanged.
    switch (Settings().streamIndex) {
        case kStreamRecording:
            return driverName + "::RecStream";
        case kStreamLive:
            return driverName + "::LiveStream";
        case kStreamRemote:
            return driverName + "::RemoteStream";
        default:
            return driverName;
    }
}

// Devices with more than one channel get the channel number in the name. snprintf cuts the name at
// 511 characters.
std::string CBaseCameraChannel::ChannelName() const {
    if (driver_ == nullptr) {
        return "Camera";
    }
    const std::string& address = driver_->GetDeviceInfo().address;
    char name[512];
    if (driver_->GetChannelCount() > 1) {
        std::snprintf(name, sizeof name, "Video-server %s (channel %u)", address.c_str(), channelNumber_);
    } else {
        std::snprintf(name, sizeof name, "Camera %s", address.c_str());
    }
    return name;
}

// Returns early when the flag is unchanged, so each transition is logged once. The state is read
// under the same lock as the flag. A loss while connecting is logged as a lost signal, a stop as
// information, and any other state as an error.
void CBaseCameraChannel::SetCameraState(bool online) {
    std::uint32_t state;
    {
        CSpinLockGuard guard(stateLock_);
        if (online == online_) {
            return;
        }
        online_ = online;
        state = state_;
    }
    if (driver_ == nullptr) {
        return;
    }
    static constexpr const char* kMethod = "norvane::CBaseCameraChannel::SetCameraState";
    std::string name = ChannelName();
    const std::uint32_t streamIndex = Settings().streamIndex;
    const char* suffix = streamIndex == kStreamLive ? " (Live)" : streamIndex == kStreamRemote ? " (Remote)" : "";
    if (online) {
        driver_->Log(kLogInformation, "%s: %s is online%s", kMethod, name.c_str(), suffix);
    } else if (state == kChannelConnecting) {
        // The name always begins with literal text from ChannelName, so index 0 exists.
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        driver_->Log(kLogError, "%s: Signal was lost for %s%s", kMethod, name.c_str(), suffix);
    } else if (state == kChannelStopped) {
        driver_->Log(kLogInformation, "%s: %s is offline%s. Channel was stopped", kMethod, name.c_str(), suffix);
    } else {
        driver_->Log(kLogError, "%s: %s is offline or failed%s", kMethod, name.c_str(), suffix);
    }
}

// Frames are refused once the thread is abandoned. An exception from the sink is logged and
// counted as a refusal. Only frames the sink accepted reach the edge-storage callback.
bool CBaseCameraChannel::SendFrameCallback(ipcapture::IHostVideoFrame* frame) {
    if (sink_ == nullptr || frame == nullptr || abandoned_.load()) {
        return false;
    }
    bool accepted = false;
    try {
        accepted = sink_->OnVideoFrame(frame);
    } catch (...) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s(): Unexpected exception, device %s",
                         "norvane::CBaseCameraChannel::SendFrameCallback", DeviceName().c_str());
        }
        return false;
    }
    if (accepted) {
        NotifyFrameTime(frame);
    }
    return accepted;
}

void CBaseCameraChannel::NotifyFrameTime(ipcapture::IHostVideoFrame* frame) {
    // The callback pointer is loaded once, so a concurrent SetEdgeStorageCallback cannot change it
    // during this call.
    IEdgeStorageCallback* callback = edgeStorageCallback_.load();
    if (callback == nullptr) {
        return;
    }
    try {
        callback->OnFrameTime(channelNumber_, FrameTimeToFileTime(frame->GetTimestamp()));
    } catch (...) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s: Unhandled exception in driver instance for device %s",
                         "norvane::CBaseCameraChannel::Notify_SendFrameCallback", DeviceName().c_str());
        }
    }
}

void CBaseCameraChannel::NotifyStopped() {
    // An abandoned thread must not report a stop that the host has already seen through Stop.
    if (abandoned_.load()) {
        return;
    }
    if (sink_ != nullptr) {
        sink_->OnCaptureStopped();
    }
    if (IEdgeStorageCallback* callback = edgeStorageCallback_.load()) {
        callback->OnChannelStopped(channelNumber_);
    }
}

// threadLock_ is held across the whole join, which is why Start only tries it. Interrupt is called
// first to release a thread blocked inside Run.
void CBaseCameraChannel::StopThread() {
    stopEvent_.Set();
    CSpinLockGuard guard(threadLock_);
    if (thread_ == nullptr) {
        return;
    }
    Interrupt();
    if (!thread_->IsCurrent()) {
        // The join waits twice the device timeout, or 10000 ms without a driver. A timeout of 3000
        // waits 6000 ms. The limit is clamped to 0xFFFFFFFE.
        const std::uint32_t timeout = driver_ != nullptr ? driver_->GetDeviceInfo().timeout : 5000;
        const std::uint64_t limit = 2ull * timeout;
        if (!thread_->Join(limit > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(limit))) {
            if (driver_ != nullptr) {
                std::string name = ChannelName();
                name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
                driver_->Log(kLogWarning,
                             "%s: Video capture thread for %s cannot be stopped and will be terminated now",
                             "norvane::CBaseCameraChannel::StopThread", name.c_str());
            }
            // No safe forced end exists for a thread here: it is abandoned
            // and runs on with the stop event set.
            abandoned_.store(true);
            thread_->Abandon();
            // Keeping the thread as a straggler lets Start refuse a second thread until this one
            // has finished.
            straggler_ = std::move(thread_);
        }
    } else {
        // A thread cannot join itself; it ends when its body returns.
        thread_->Abandon();
    }
    thread_.reset();
    threadId_ = 0;
}

// Every exception from Run is caught and logged, so none escapes the thread function.
void CBaseCameraChannel::ThreadBody() {
    try {
        Run();
    } catch (const std::exception&) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s(): Unexpected exception, device %s", "norvane::CBaseCameraChannel::Run",
                         DeviceName().c_str());
        }
    } catch (...) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s(): Unexpected exception, device %s", "norvane::CBaseCameraChannel::Run",
                         DeviceName().c_str());
        }
    }
}

}  // namespace norvane

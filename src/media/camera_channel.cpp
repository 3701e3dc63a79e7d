#include "media/camera_channel.h"

#include <cctype>
#include <cstdio>
#include <exception>

#include "timesync/time_helpers.h"

namespace norvane {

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

CBaseCameraChannel::CBaseCameraChannel(std::uint32_t channelNumber, IDriver* driver,
                                       ipcapture::IVideoCaptureSink* sink)
    : m_sink(sink), m_channelNumber(channelNumber), m_driver(driver) {}

CBaseCameraChannel::~CBaseCameraChannel() {
    // Only the safety net: by now the subclass is gone, so its thread must
    // have been stopped by the subclass destructor.
    Stop();
}

void CBaseCameraChannel::SetEdgeStorageCallback(IEdgeStorageCallback* callback) {
    m_edgeStorageCallback.store(callback);
}

bool CBaseCameraChannel::Start(const STREAM_SETTINGS* settings) {
    Stop();
    if (settings != nullptr) {
        CSpinLockGuard guard(m_stateLock);
        m_settings = *settings;
    }
    // The sockets of this platform need no per-user start-up; the flag keeps
    // the pairing of start and shutdown that the channel's life follows.
    if (!m_networkStarted) {
        m_networkStarted = true;
    }
    bool started = false;
    if (m_threadLock.TryLock()) {
        if (m_thread == nullptr) {
            m_stopEvent.Reset();
            m_thread = platform::Thread::Start([this] { ThreadBody(); });
            if (m_thread != nullptr) {
                m_threadId = m_thread->Id();
                started = true;
            }
        }
        m_threadLock.Unlock();
    }
    if (!started) {
        m_networkStarted = false;
    }
    return started;
}

void CBaseCameraChannel::Stop() {
    // Raised before the offline line, so that a frame still being handed
    // over cannot report the channel online again after it.
    m_stopEvent.Set();
    SetState(kChannelStopped);
    SetCameraState(false);
    StopThread();
    m_networkStarted = false;
}

void CBaseCameraChannel::ChangeParameters(const STREAM_SETTINGS* settings) {
    if (settings == nullptr) {
        return;
    }
    const STREAM_SETTINGS current = Settings();
    bool failed = false;
    if (settings->frameRate != current.frameRate) {
        if (SetMaxFrameRate(settings->frameRate)) {
            CSpinLockGuard guard(m_stateLock);
            m_settings.frameRate = settings->frameRate;
        } else {
            failed = true;
        }
    }
    if (!failed && (settings->width != current.width || settings->height != current.height)) {
        if (SetResolution(settings->width, settings->height)) {
            CSpinLockGuard guard(m_stateLock);
            m_settings.width = settings->width;
            m_settings.height = settings->height;
        }
    }
}

STREAM_SETTINGS CBaseCameraChannel::Settings() const {
    CSpinLockGuard guard(m_stateLock);
    return m_settings;
}

std::uint32_t CBaseCameraChannel::GetState() {
    CSpinLockGuard guard(m_stateLock);
    return m_state;
}

void CBaseCameraChannel::SetState(std::uint32_t state) {
    CSpinLockGuard guard(m_stateLock);
    m_state = state;
}

std::string CBaseCameraChannel::DeviceName() const {
    std::string name;
    if (m_driver != nullptr) {
        m_driver->GetDeviceName(name);
    }
    return name;
}

std::string CBaseCameraChannel::ChannelName() const {
    if (m_driver == nullptr) {
        return "Camera";
    }
    const std::string& address = m_driver->GetDeviceInfo().address;
    char name[512];
    if (m_driver->GetChannelCount() > 1) {
        std::snprintf(name, sizeof name, "Video-server %s (channel %u)", address.c_str(), m_channelNumber);
    } else {
        std::snprintf(name, sizeof name, "Camera %s", address.c_str());
    }
    return name;
}

void CBaseCameraChannel::SetCameraState(bool online) {
    std::uint32_t state;
    {
        CSpinLockGuard guard(m_stateLock);
        if (online == m_online) {
            return;
        }
        m_online = online;
        state = m_state;
    }
    if (m_driver == nullptr) {
        return;
    }
    static constexpr const char* kMethod = "norvane::CBaseCameraChannel::SetCameraState";
    std::string name = ChannelName();
    const std::uint32_t streamIndex = Settings().streamIndex;
    const char* suffix = streamIndex == kStreamLive     ? " (Live)"
                         : streamIndex == kStreamRemote ? " (Remote)"
                                                        : "";
    if (online) {
        m_driver->Log(kLogInformation, "%s: %s is online%s", kMethod, name.c_str(), suffix);
    } else if (state == kChannelConnecting) {
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        m_driver->Log(kLogError, "%s: Signal was lost for %s%s", kMethod, name.c_str(), suffix);
    } else if (state == kChannelStopped) {
        m_driver->Log(kLogInformation, "%s: %s is offline%s. Channel was stopped", kMethod, name.c_str(), suffix);
    } else {
        m_driver->Log(kLogError, "%s: %s is offline or failed%s", kMethod, name.c_str(), suffix);
    }
}

bool CBaseCameraChannel::SendFrameCallback(ipcapture::IHostVideoFrame* frame) {
    if (m_sink == nullptr || frame == nullptr) {
        return false;
    }
    bool accepted = false;
    try {
        accepted = m_sink->OnVideoFrame(frame);
    } catch (...) {
        if (m_driver != nullptr) {
            m_driver->Log(kLogError, "%s(): Unexpected exception, device %s",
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
    IEdgeStorageCallback* callback = m_edgeStorageCallback.load();
    if (callback == nullptr) {
        return;
    }
    try {
        callback->OnFrameTime(m_channelNumber, FrameTimeToFileTime(frame->GetTimestamp()));
    } catch (...) {
        if (m_driver != nullptr) {
            m_driver->Log(kLogError, "%s: Unhandled exception in driver instance for device %s",
                          "norvane::CBaseCameraChannel::Notify_SendFrameCallback", DeviceName().c_str());
        }
    }
}

void CBaseCameraChannel::NotifyStopped() {
    if (m_sink != nullptr) {
        m_sink->OnCaptureStopped();
    }
    if (IEdgeStorageCallback* callback = m_edgeStorageCallback.load()) {
        callback->OnChannelStopped(m_channelNumber);
    }
}

void CBaseCameraChannel::StopThread() {
    m_stopEvent.Set();
    CSpinLockGuard guard(m_threadLock);
    if (m_thread == nullptr) {
        return;
    }
    Interrupt();
    if (!m_thread->IsCurrent()) {
        const std::uint32_t timeout = m_driver != nullptr ? m_driver->GetDeviceInfo().timeout : 5000;
        const std::uint64_t limit = 2ull * timeout;
        if (!m_thread->Join(limit > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<std::uint32_t>(limit))) {
            if (m_driver != nullptr) {
                std::string name = ChannelName();
                name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
                m_driver->Log(kLogWarning, "%s: Video capture thread for %s cannot be stopped and will be terminated now",
                              "norvane::CBaseCameraChannel::StopThread", name.c_str());
            }
            // No safe forced end exists for a thread here: it is abandoned
            // and runs on with the stop event set.
            m_thread->Abandon();
        }
    } else {
        // A thread cannot join itself; it ends when its body returns.
        m_thread->Abandon();
    }
    m_thread.reset();
    m_threadId = 0;
}

void CBaseCameraChannel::ThreadBody() {
    try {
        Run();
    } catch (const std::exception&) {
        if (m_driver != nullptr) {
            m_driver->Log(kLogError, "%s(): Unexpected exception, device %s", "norvane::CBaseCameraChannel::Run",
                          DeviceName().c_str());
        }
    } catch (...) {
        if (m_driver != nullptr) {
            m_driver->Log(kLogError, "%s(): Unexpected exception, device %s", "norvane::CBaseCameraChannel::Run",
                          DeviceName().c_str());
        }
    }
}

}  // namespace norvane

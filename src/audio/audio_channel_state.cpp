/*
 * Tracks one audio input channel's status under a spin lock, checks each change against a fixed
 * transition table and reports accepted changes to the host's sink in order. A separate signal
 * flag, set by frame hand-overs and losses, produces one log line per change, worded from the
 * status current at that moment.
 */
#include "audio/audio_channel_state.h"

#include "base/device_info.h"

namespace norvane {

// Error is never a target here, so input channels reach it only if something else sets it;
// SignalLost may go back to Starting to retry, and Stopped is reachable only through Stopping or
// from Error.
bool IsAudioTransitionAllowed(AudioChannelStatus from, AudioChannelStatus to) {
    using S = AudioChannelStatus;
    switch (from) {
        case S::Stopped:
            return to == S::Starting;
        case S::Starting:
            return to == S::Running || to == S::Stopping || to == S::SignalLost;
        case S::Running:
            return to == S::Stopping || to == S::SignalLost;
        case S::Stopping:
            return to == S::Stopped;
        case S::Error:
            return to == S::Stopped;
        case S::SignalLost:
            return to == S::Starting || to == S::Stopping;
    }
    // Reached only for a value outside the listed statuses, which is never allowed.
    return false;
}

CAudioChannelState::CAudioChannelState(IDriver* driver, std::uint32_t channelId, ipcapture::IAudioCaptureSink* sink,
                                       std::uint32_t hostValue, const char* methodName)
    : driver_(driver), channelId_(channelId), sink_(sink), hostValue_(hostValue), methodName_(methodName) {}

// The order mutex is recursive, so a status callback that sets a status again on the same thread
// re-enters instead of deadlocking.
bool CAudioChannelState::Set(AudioChannelStatus status) {
    // Held across the host's callback so that the host hears the changes in
    // the order they were made; the status itself stays readable meanwhile.
    std::lock_guard<std::recursive_mutex> order(notifyMutex_);
    {
        CSpinLockGuard guard(lock_);
        if (!IsAudioTransitionAllowed(status_, status)) {
            return false;
        }
        status_ = status;
    }
    // Without a sink the change is still stored; only the notice is skipped.
    if (sink_ != nullptr) {
        sink_->OnStatusChanged(channelId_, static_cast<std::uint32_t>(status));
    }
    return true;
}

AudioChannelStatus CAudioChannelState::Get() const {
    CSpinLockGuard guard(lock_);
    return status_;
}

std::string CAudioChannelState::DeviceDescription() const {
    const DEVICE_INFO& device = driver_->GetDeviceInfo();
    // With several channels the text becomes "video-server <address> (channel 2)"; otherwise
    // "camera <address>".
    if (driver_->GetChannelCount() > 1) {
        return "video-server " + device.address + " (channel " + std::to_string(driver_->GetChannel()) + ")";
    }
    return "camera " + device.address;
}

void CAudioChannelState::SetDeviceState(bool signal) {
    AudioChannelStatus status;
    {
        CSpinLockGuard guard(lock_);
        // signal_ starts false, so a first SetDeviceState(false) logs nothing; only a change is
        // logged.
        if (signal_ == signal) {
            return;
        }
        signal_ = signal;
        status = status_;
    }
    // The flag is already updated, so a missing driver skips only the log line.
    if (driver_ == nullptr) {
        return;
    }
    const std::string device = DeviceDescription();
    if (signal) {
        driver_->Log(kLogInformation, "%s: Audio signal from %s is OK", methodName_, device.c_str());
        return;
    }
    // A lost signal is worded by the status read together with the flag, e.g. SignalLost gives the
    // "was lost" error line.
    switch (status) {
        case AudioChannelStatus::Stopped:
            driver_->Log(kLogInformation, "%s: Audio channel was stopped for %s", methodName_, device.c_str());
            break;
        case AudioChannelStatus::Error:
            driver_->Log(kLogError, "%s: Error occurs in audio channel for %s", methodName_, device.c_str());
            break;
        case AudioChannelStatus::SignalLost:
            driver_->Log(kLogError, "%s: Audio signal was lost for %s", methodName_, device.c_str());
            break;
        default:
            driver_->Log(kLogWarning, "%s: Unexpected channel status for %s", methodName_, device.c_str());
            break;
    }
}

// The delivered-frames counter grows only when the sink accepts the frame.
bool CAudioChannelState::Deliver(ipcapture::IHostFrame* frame) {
    if (sink_ == nullptr || !sink_->OnAudioFrame(frame)) {
        return false;
    }
    frames_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool CAudioChannelState::HandOver(ipcapture::IHostFrame* frame, bool stopping) {
    if (stopping || Get() != AudioChannelStatus::Running) {
        return false;
    }
    if (!Deliver(frame)) {
        return false;
    }
    SetDeviceState(true);
    return true;
}

// The signal line is logged even when the transition is refused, for example from Stopped, and
// then reflects that unchanged status.
void CAudioChannelState::LoseSignal() {
    Set(AudioChannelStatus::SignalLost);
    SetDeviceState(false);
}

}  // namespace norvane

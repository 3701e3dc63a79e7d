#include "audio/ip_audio_capture.h"

#include <memory>
#include <utility>

#include "base/threads.h"

namespace norvane {

CIPAudioCapture::CIPAudioCapture(IAudioChannelCreator* creator, std::uint32_t maxChannels)
    : creator_(creator), maxChannels_(maxChannels) {}

CIPAudioCapture::~CIPAudioCapture() {
    std::map<std::uint32_t, std::shared_ptr<IAudioInputChannel>> channels;
    {
        CSpinLockGuard guard(lock_);
        channels.swap(channels_);
    }
    for (auto& [id, channel] : channels) {
        channel->Stop();
    }
}

std::uint32_t CIPAudioCapture::GetChannelCount() {
    CSpinLockGuard guard(lock_);
    return static_cast<std::uint32_t>(channels_.size());
}

bool CIPAudioCapture::OpenChannel(std::uint32_t channelId, std::uint32_t deviceInput,
                                  ipcapture::IAudioCaptureSink* sink, std::uint32_t hostValue) {
    // The host calls one at a time per driver object, so holding the lock
    // while the channel starts keeps a second open of the same id out.
    CSpinLockGuard guard(lock_);
    if (channels_.count(channelId) != 0) {
        return true;
    }
    if (channels_.size() >= maxChannels_ || creator_ == nullptr) {
        return false;
    }
    std::shared_ptr<IAudioInputChannel> channel(
        creator_->CreateAudioInputChannel(channelId, deviceInput, sink, hostValue));
    if (channel == nullptr) {
        return false;
    }
    // Every thread the channel starts, now or from its own threads later,
    // holds it.
    bool started = false;
    RunAnchored(channel, [&] { started = channel->Start(); });
    if (!started) {
        channel->Stop();
        return false;
    }
    channels_[channelId] = std::move(channel);
    return true;
}

bool CIPAudioCapture::CloseChannel(std::uint32_t channelId) {
    std::shared_ptr<IAudioInputChannel> channel;
    {
        CSpinLockGuard guard(lock_);
        auto found = channels_.find(channelId);
        if (found == channels_.end()) {
            return false;
        }
        channel = found->second;
        channels_.erase(found);
    }
    return channel->Stop();
}

std::uint32_t CIPAudioCapture::GetChannelStatus(std::uint32_t channelId) {
    CSpinLockGuard guard(lock_);
    auto found = channels_.find(channelId);
    return found == channels_.end() ? 0 : found->second->GetStatus();
}

}  // namespace norvane

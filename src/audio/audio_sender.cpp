/*
 * Keeps the talk-back output channels, keyed by host channel id, in one map behind a spin lock.
 * OpenChannel builds a channel through the creator, starts it and adds it. SendAudio passes each
 * frame to the channel named by the frame's channel byte. CloseChannel and the destructor take
 * channels out under the lock and stop them after releasing it. Status and format queries give 0
 * or false for an id that is not open.
 */
#include "audio/audio_sender.h"

#include <utility>

#include "base/threads.h"

namespace norvane {

CIPAudioSender::CIPAudioSender(IAudioChannelCreator& creator, uint32_t maxChannels)
    : creator_(creator), maxChannels_(maxChannels) {}

CIPAudioSender::~CIPAudioSender() {
    // The map is swapped out under the lock and the channels are stopped after it is released, so
    // a slow Stop never holds the lock.
    ChannelMap channels;
    {
        CSpinLockGuard guard(lock_);
        channels.swap(channels_);
    }
    for (auto& entry : channels) {
        entry.second->Stop();
    }
}

uint32_t CIPAudioSender::GetChannelCount() {
    CSpinLockGuard guard(lock_);
    return static_cast<uint32_t>(channels_.size());
}

bool CIPAudioSender::OpenChannel(uint32_t channelId, uint32_t deviceOutput, ipcapture::IAudioSendSink* sink,
                                 ipcapture::IAudioFormatList* formats) {
    CSpinLockGuard guard(lock_);
    // Opening an id that is already open succeeds and leaves the existing channel as it is; the
    // new sink and formats are not used.
    if (channels_.count(channelId) != 0) {
        return true;
    }
    // A limit of 0 refuses every open.
    if (channels_.size() >= maxChannels_) {
        return false;
    }
    std::shared_ptr<IAudioOutputChannel> channel(
        creator_.CreateAudioOutputChannel(channelId, deviceOutput, sink, formats));
    if (channel == nullptr) {
        return false;
    }
    bool started = false;
    RunAnchored(channel, [&] { started = channel->Start(); });
    // A channel that fails to start is stopped and dropped without entering the map. The whole
    // open, Start included, runs under the spin lock.
    if (!started) {
        channel->Stop();
        return false;
    }
    channels_.emplace(channelId, std::move(channel));
    return true;
}

bool CIPAudioSender::CloseChannel(uint32_t channelId) {
    std::shared_ptr<IAudioOutputChannel> channel;
    {
        CSpinLockGuard guard(lock_);
        auto found = channels_.find(channelId);
        if (found == channels_.end()) {
            // A second close of the same id returns false, because the first close erased it.
            return false;
        }
        channel = std::move(found->second);
        channels_.erase(found);
    }
    // Outside the lock: a stop may take seconds, and frames for the other
    // channels keep flowing meanwhile.
    return channel->Stop();
}

bool CIPAudioSender::SendAudio(ipcapture::IHostFrame* frame) {
    if (frame == nullptr) {
        return false;
    }
    CSpinLockGuard guard(lock_);
    auto found = channels_.find(frame->GetChannel());
    // QueueFrame is reached only for an open id; an unknown channel byte gives false, and the
    // caller keeps the frame.
    return found != channels_.end() && found->second->QueueFrame(frame);
}

bool CIPAudioSender::GetChannelFormat(uint32_t channelId, ipcapture::IAudioFormatDescription* format) {
    CSpinLockGuard guard(lock_);
    auto found = channels_.find(channelId);
    return found != channels_.end() && found->second->DescribeFormat(format);
}

uint32_t CIPAudioSender::GetChannelStatus(uint32_t channelId) {
    CSpinLockGuard guard(lock_);
    auto found = channels_.find(channelId);
    // 0 for an unknown id, the same number as AudioChannelStatus::Stopped.
    return found != channels_.end() ? found->second->GetStatus() : 0;
}

}  // namespace norvane

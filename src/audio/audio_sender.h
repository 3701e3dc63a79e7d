#pragma once
// The talk-back object the driver hands to the host: one output channel per
// host channel id, frames routed by the channel byte they carry.

#include <cstdint>
#include <map>
#include <memory>

#include "base/channel_interfaces.h"
#include "base/idriver.h"
#include "base/spin_lock.h"
#include "fennocap/audio.h"

namespace norvane {

class CIPAudioSender : public ipcapture::IIPAudioSender {
public:
    CIPAudioSender(IAudioChannelCreator& creator, uint32_t maxChannels);
    ~CIPAudioSender() override;
    CIPAudioSender(const CIPAudioSender&) = delete;
    CIPAudioSender& operator=(const CIPAudioSender&) = delete;

    uint32_t GetChannelCount() override;
    bool OpenChannel(uint32_t channelId, uint32_t deviceOutput, ipcapture::IAudioSendSink* sink,
                     ipcapture::IAudioFormatList* formats) override;
    bool CloseChannel(uint32_t channelId) override;
    // On true the driver owns the frame and gives it back to the factory once
    // sent or dropped; on false it stays the caller's.
    bool SendAudio(ipcapture::IHostFrame* frame) override;
    bool GetChannelFormat(uint32_t channelId, ipcapture::IAudioFormatDescription* format) override;
    uint32_t GetChannelStatus(uint32_t channelId) override;
    bool ReservedAudioSender7(uint32_t, uint32_t, void*) override { return false; }
    bool ReservedAudioSender8(uint32_t, uint32_t, void*) override { return false; }

private:
    // Shared with the channels' threads: one given up on at its stop limit
    // keeps its channel alive until it has left.
    using ChannelMap = std::map<uint32_t, std::shared_ptr<IAudioOutputChannel>>;

    CSpinLock lock_;
    ChannelMap channels_;
    IAudioChannelCreator& creator_;
    const uint32_t maxChannels_;
};

}  // namespace norvane

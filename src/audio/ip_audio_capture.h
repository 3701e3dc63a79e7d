#pragma once
// The audio capture object the driver hands to the host: one audio input
// channel per open host channel id, made by the driver's creator.

#include <cstdint>
#include <map>
#include <memory>

#include "base/channel_interfaces.h"
#include "base/idriver.h"
#include "base/spin_lock.h"
#include "fennocap/audio.h"

namespace norvane {

class CIPAudioCapture : public ipcapture::IIPAudioCapture2 {
public:
    CIPAudioCapture(IAudioChannelCreator* creator, std::uint32_t maxChannels);
    ~CIPAudioCapture() override;
    CIPAudioCapture(const CIPAudioCapture&) = delete;
    CIPAudioCapture& operator=(const CIPAudioCapture&) = delete;

    std::uint32_t GetChannelCount() override;
    bool OpenChannel(std::uint32_t channelId, std::uint32_t deviceInput, ipcapture::IAudioCaptureSink* sink,
                     std::uint32_t hostValue) override;
    bool CloseChannel(std::uint32_t channelId) override;
    std::uint32_t GetChannelStatus(std::uint32_t channelId) override;
    bool ReservedAudioCapture5(std::uint32_t, std::uint32_t, void*) override { return false; }
    bool ReservedAudioCapture6(std::uint32_t, std::uint32_t, void*) override { return false; }

private:
    CSpinLock lock_;
    // Shared with the channels' threads: one given up on at its stop limit
    // keeps its channel alive until it has left. Guarded by lock_.
    std::map<std::uint32_t, std::shared_ptr<IAudioInputChannel>> channels_;
    IAudioChannelCreator* creator_;
    const std::uint32_t maxChannels_;
};

}  // namespace norvane

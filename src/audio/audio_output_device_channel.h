#pragma once
// The talk-back channel of these devices: the output is switched on and fed
// from a TCP port named by the device; every frame goes to that port behind a
// 64-byte header. Only G.711 A-law, 8000 Hz, mono is played.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_output_channel.h"
#include "control/http_sender.h"
#include "media/tcp_sender.h"

namespace norvane {

class CToviAudioOutputChannel : public CBaseAudioOutputChannel {
public:
    // The output volume for the device (the settings file's AudioOutput/Volume),
    // read at every connection; without one, 255.
    using VolumeSource = std::function<uint16_t()>;
    // A device that stops reading fails a send after this long instead of
    // holding the channel's thread.
    static constexpr uint32_t kSendTimeoutMs = 2000;

    CToviAudioOutputChannel(IDriver* driver, uint32_t channelId, uint32_t deviceOutput, ipcapture::IAudioSendSink* sink,
                            ipcapture::IAudioFormatList* formats, VolumeSource volume = {});
    ~CToviAudioOutputChannel() override;

    const AudioFormat& Format() const override { return format_; }

protected:
    bool Connect() override;
    bool SelectFormat(ipcapture::IAudioFormatEntry* entry) override;
    bool CheckFrame(ipcapture::IHostFrame* frame) override;
    bool SendFrame(ipcapture::IHostFrame* frame) override;
    void Disconnect() override;
    void AbortRequests() override;

private:
    // Routes the output to its TCP port; the port, or 0 on failure.
    uint16_t SetUpDevice();
    // GET of `path`; the reply text of a 2xx answer, logged on failure.
    bool Request(const std::string& path, std::string& reply);

    const DEVICE_INFO device_;
    std::unique_ptr<Web::CHttpSender> http_;
    CTcpSender tcp_;
    const AudioFormat format_;
    VolumeSource volume_;
    std::vector<uint8_t> packet_;
};

}  // namespace norvane

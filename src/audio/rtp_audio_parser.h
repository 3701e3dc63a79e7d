#pragma once
// Collects the payloads of an RTP audio stream into host frames of one
// second of 8-bit audio (as many bytes as the sample rate) and hands each to
// its client.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_types.h"
#include "base/idriver.h"
#include "media/rtp_packet.h"

namespace norvane {

class IAudioParserClient {
public:
    virtual ~IAudioParserClient() = default;
    // The frame is lent for the call; false refuses it.
    virtual bool OnAudioFrame(ipcapture::IHostFrame* frame) = 0;
};

class CBaseRTPAudioParser {
public:
    // A frame never holds more than this, whatever sample rate a session
    // description announces: the buffer would otherwise grow with a number
    // the device chose.
    static constexpr std::size_t kMaxFrameBytes = 192000;

    CBaseRTPAudioParser(IDriver* driver, std::uint32_t hostChannelId);
    virtual ~CBaseRTPAudioParser() = default;
    CBaseRTPAudioParser(const CBaseRTPAudioParser&) = delete;
    CBaseRTPAudioParser& operator=(const CBaseRTPAudioParser&) = delete;

    // Appends one payload; false when it was too short to count (0 or 1 byte).
    virtual bool AddPayload(const std::uint8_t* data, std::size_t length);
    virtual void ProcessAudioFrame();
    virtual void ProcessRTPPacket(const CRTPPacket& packet);
    virtual void Reset();
    // Hands over what has been collected, even short of a whole frame.
    void Flush();

    void SetClient(IAudioParserClient* client) { client_ = client; }
    // A new format starts collection afresh.
    void SetFormat(const AudioFormat& format);
    const AudioFormat& Format() const { return format_; }
    std::size_t BufferedBytes() const { return buffer_.size(); }
    std::uint64_t FramesDelivered() const { return framesDelivered_; }

private:
    // Bytes that make one frame: the sample rate, bounded.
    std::size_t FrameBytes() const;
    // Follows the codec that a static payload type names: frames must be
    // labelled with the codec their bytes are in.
    void FollowPayloadType(std::uint8_t payloadType);

    std::uint16_t lastSequence_ = 0;
    bool firstPacket_ = true;
    IAudioParserClient* client_ = nullptr;
    IDriver* driver_;
    std::uint32_t hostChannelId_;
    AudioFormat format_;
    std::vector<std::uint8_t> buffer_;
    bool payloadTypeKnown_ = false;
    std::uint8_t payloadType_ = 0;
    std::string moduleName_;
    std::uint64_t framesDelivered_ = 0;
};

}  // namespace norvane

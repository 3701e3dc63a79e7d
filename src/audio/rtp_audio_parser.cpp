/*
 * Collects the payloads of consecutive RTP packets in one byte buffer. Once the buffer holds a
 * frame's worth, it wraps the bytes in a host frame from the driver's factory and offers that
 * frame to the client. ProcessRTPPacket is the entry point: it checks sequence continuity, follows
 * the codec that the payload type names, appends the payload and delivers. Reset, SetFormat, a
 * sequence gap and a refused frame all discard what was collected. The client only borrows each
 * frame, and the factory gets it back after the call.
 */
#include "audio/rtp_audio_parser.h"

#include <algorithm>

#include "base/device_info.h"
#include "fennocap/codec_tags.h"

namespace norvane {
namespace {

// Static RTP payload type numbers for G.711 mu-law and A-law.
constexpr std::uint8_t kPayloadTypeMuLaw = 0;
constexpr std::uint8_t kPayloadTypeALaw = 8;

// Hands the frame back to the factory however the hand-over ends.
class FrameRelease {
public:
    FrameRelease(ipcapture::IHostFrameFactory* factory, ipcapture::IHostFrame* frame)
        : factory_(factory), frame_(frame) {}
    // Releasing in the destructor returns the frame to the factory on every exit after it was
    // created, whether the client accepted it or refused it.
    ~FrameRelease() { factory_->ReleaseFrame(frame_); }
    FrameRelease(const FrameRelease&) = delete;
    FrameRelease& operator=(const FrameRelease&) = delete;

private:
    ipcapture::IHostFrameFactory* factory_;
    ipcapture::IHostFrame* frame_;
};

}  // namespace

CBaseRTPAudioParser::CBaseRTPAudioParser(IDriver* driver, std::uint32_t hostChannelId)
    : driver_(driver), hostChannelId_(hostChannelId) {
    if (driver_ != nullptr) {
        // The name is read once; with no driver it stays empty.
        driver_->GetDriverName(moduleName_);
    }
}

void CBaseRTPAudioParser::Reset() {
    // Buffered bytes are discarded, not delivered. format_ and framesDelivered_ are kept. Clearing
    // payloadTypeKnown_ makes the next packet set the codec again.
    firstPacket_ = true;
    lastSequence_ = 0;
    payloadTypeKnown_ = false;
    buffer_.clear();
}

void CBaseRTPAudioParser::Flush() {
    if (!buffer_.empty()) {
        ProcessAudioFrame();
        buffer_.clear();
    }
}

void CBaseRTPAudioParser::SetFormat(const AudioFormat& format) {
    format_ = format;
    Reset();
}

std::size_t CBaseRTPAudioParser::FrameBytes() const {
    // Example: a sample rate of 8000 gives 8000 bytes per frame, and 500000 is capped at 192000. A
    // rate of 0 gives 0, so each packet that adds bytes is delivered on its own.
    return std::min<std::size_t>(format_.sampleRate, kMaxFrameBytes);
}

bool CBaseRTPAudioParser::AddPayload(const std::uint8_t* data, std::size_t length) {
    // A 0- or 1-byte payload is dropped; ProcessRTPPacket ignores the result.
    if (data == nullptr || length < 2) {
        return false;
    }
    buffer_.insert(buffer_.end(), data, data + length);
    return true;
}

void CBaseRTPAudioParser::FollowPayloadType(std::uint8_t payloadType) {
    if (payloadTypeKnown_ && payloadType == payloadType_) {
        return;
    }
    // A payload type other than 0 or 8 keeps whatever codec format_ holds, which after an earlier
    // 0 or 8 packet is that packet's codec.
    std::uint32_t codec = format_.codec;
    if (payloadType == kPayloadTypeMuLaw) {
        codec = ipcapture::kCodecG711MuLaw;
    } else if (payloadType == kPayloadTypeALaw) {
        codec = ipcapture::kCodecG711ALaw;
    }
    // What was collected so far is whole audio of the old type: deliver it
    // before bytes of another type join it.
    if (payloadTypeKnown_ && !buffer_.empty()) {
        ProcessAudioFrame();
        buffer_.clear();
    }
    payloadTypeKnown_ = true;
    payloadType_ = payloadType;
    format_.codec = codec;
}

void CBaseRTPAudioParser::ProcessRTPPacket(const CRTPPacket& packet) {
    const std::uint16_t sequence = packet.GetSequenceNumber();
    bool accepted = true;
    if (firstPacket_) {
        firstPacket_ = false;
    } else {
        // Compared in 16 bits, so 65535 followed by 0 is accepted. A duplicate or reordered packet
        // counts as a gap.
        accepted = sequence == static_cast<std::uint16_t>(lastSequence_ + 1);
    }
    if (!accepted) {
        Reset();
        // The packet that showed the gap opens the next collection.
        firstPacket_ = false;
    }
    lastSequence_ = sequence;
    FollowPayloadType(packet.GetPayloadType());
    AddPayload(packet.GetPayload(), packet.GetPayloadLength());
    // The emptiness check matters when FrameBytes is 0 and the payload was dropped: nothing is
    // delivered then.
    if (!buffer_.empty() && buffer_.size() >= FrameBytes()) {
        ProcessAudioFrame();
        buffer_.clear();
    }
}

void CBaseRTPAudioParser::ProcessAudioFrame() {
    ipcapture::IHostFrameFactory* factory = driver_ != nullptr ? driver_->GetFrameFactory() : nullptr;
    if (factory == nullptr || buffer_.empty()) {
        return;
    }
    const auto bytes = static_cast<std::uint32_t>(buffer_.size());
    ipcapture::IHostFrame* frame = factory->CreateAudioFrame(format_.codec, bytes, moduleName_.c_str());
    // The caller still clears the buffer after this return, so these bytes are lost.
    if (frame == nullptr) {
        driver_->Log(kLogError, "%s: Unable to allocate  memory for audio frame!",
                     "norvane::CBaseRTPAudioParser::ProcessAudioFrame");
        return;
    }
    // Set up before the frame is filled, so every later return still releases it.
    FrameRelease release(factory, frame);
    frame->SetCodec(format_.codec);
    frame->SetData(buffer_.data(), bytes);
    frame->SetAudioParameters(format_.sampleRate, format_.bitsPerSample, format_.stereo != 0);
    frame->SetBitRate(format_.bitRate);
    // Only the low 8 bits of the id travel with the frame: 256 becomes 0.
    frame->SetChannel(static_cast<std::uint8_t>(hostChannelId_));
    frame->Finish();
    if (client_ == nullptr || !client_->OnAudioFrame(frame)) {
        const DEVICE_INFO& device = driver_->GetDeviceInfo();
        driver_->Log(kLogError, "%s: Audio-frame processing error, camera %s:%u",
                     "norvane::CBaseRTPAudioParser::ProcessAudioFrame", device.address.c_str(),
                     static_cast<unsigned>(device.port));
        // A missing client or a refusal drops the parser state, and the frame is not counted.
        Reset();
        return;
    }
    ++framesDelivered_;
}

}  // namespace norvane

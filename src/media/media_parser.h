#pragma once
// The common half of the video depacketizers: sequence-gap detection, the
// frame buffer with its size guard, marker-bit framing and the hand-over of a
// finished frame to the host's frame factory and the parser's client.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fennocap/host_frames.h"

namespace norvane {

class CRTPPacket;
class IDriver;

// What a depacketizer needs from the stream that owns it (a video channel or
// an edge storage replay).
class IMediaParserClient {
public:
    virtual ~IMediaParserClient() = default;
    // False refuses the frame; the parser then starts over at the next key
    // frame. The frame is only lent: the parser gives it back afterwards.
    virtual bool OnFrame(ipcapture::IHostVideoFrame* frame) = 0;
    // The picture size the stream was opened with (0 when unknown).
    virtual void GetPictureSize(std::uint32_t& width, std::uint32_t& height) = 0;
    // Source name handed to the frame factory; must stay valid while the
    // client lives.
    virtual const char* GetSourceName() = 0;
    // UTC time of the frame with this RTP time stamp.
    virtual ipcapture::FrameTime GetFrameTime(std::uint32_t rtpTimeStamp) = 0;
};

class CRTPMediaParser {
public:
    // Frames larger than this are taken as a stream that lost its marker bits.
    static constexpr std::size_t kMaxFrameBufferSize = 10 * 1024 * 1024;

    explicit CRTPMediaParser(IDriver* driver);
    virtual ~CRTPMediaParser() = default;
    CRTPMediaParser(const CRTPMediaParser&) = delete;
    CRTPMediaParser& operator=(const CRTPMediaParser&) = delete;

    // Every RTP packet of the stream, in arrival order, from one thread.
    virtual void ProcessPacket(const CRTPPacket& packet);
    // Drops the frame being assembled and waits for the next usable start.
    virtual void Reset();
    // The parameter sets of the session description, before packets flow.
    virtual void SetParameterSets(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps,
                                  const std::vector<std::uint8_t>& config);
    // The same from a thread other than the packets' (the RTSP client's, as
    // a reconnect describes the stream while packets of the session before
    // may still come in): kept aside and taken over by the next packet, so
    // that only the packet thread ever touches the parser's state.
    void OfferParameterSets(std::vector<std::uint8_t> sps, std::vector<std::uint8_t> pps,
                            std::vector<std::uint8_t> config);

    void SetClient(IMediaParserClient* client) { client_ = client; }
    // False (after logging and resetting) when the frame buffer outgrew the
    // guard.
    bool CheckBufferSize();

    std::uint32_t GetWidth() const { return width_; }
    std::uint32_t GetHeight() const { return height_; }

protected:
    // Adds the payload of one packet to the frame; false fails the packet.
    virtual bool AddPayload(const CRTPPacket& packet) = 0;
    // Builds and hands over the frame in the buffer, which the caller empties
    // afterwards.
    virtual void ProcessFrame(std::uint32_t rtpTimeStamp) = 0;
    // Called after a packet was used, whatever became of its frame.
    virtual void PacketDone(const CRTPPacket& packet) { (void)packet; }

    enum class HandOverResult { Delivered, Refused, NoFactory, NoFrame };
    // The common hand-over: one host frame of frameBytes, filled by 'fill'
    // (which returns the byte count written, 0 for failure), stamped and
    // passed to the client. The frame always goes back to the factory.
    template <typename Fill>
    HandOverResult HandOver(std::uint32_t codecTag, std::size_t frameBytes, std::uint32_t rtpTimeStamp, bool keyFrame,
                            Fill&& fill);

    // Hands over the collected frame buffer as it stands. A missing host
    // frame is logged as a copying error under `methodName`; a failed or
    // refused hand-over drops the frame in progress.
    void HandOverCollectedFrame(std::uint32_t codecTag, std::uint32_t rtpTimeStamp, bool keyFrame,
                                const char* methodName);

    void AppendToFrame(const std::uint8_t* data, std::size_t size) { frame_.insert(frame_.end(), data, data + size); }

    IDriver* driver_;
    IMediaParserClient* client_ = nullptr;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
    std::vector<std::uint8_t> config_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;

private:
    ipcapture::IHostFrameFactory* GetFrameFactory() const;
    HandOverResult Deliver(ipcapture::IHostFrameFactory* factory, ipcapture::IHostVideoFrame* frame,
                           std::size_t written, std::uint32_t codecTag, std::uint32_t rtpTimeStamp, bool keyFrame);

    void TakeOfferedParameterSets();

    std::uint16_t lastSequenceNumber_ = 0;
    bool firstPacket_ = true;
    struct OfferedSets {
        std::vector<std::uint8_t> sps, pps, config;
    };
    std::mutex offerMutex_;
    OfferedSets offered_;
    std::atomic<bool> setsOffered_{false};
};

template <typename Fill>
CRTPMediaParser::HandOverResult CRTPMediaParser::HandOver(std::uint32_t codecTag, std::size_t frameBytes,
                                                          std::uint32_t rtpTimeStamp, bool keyFrame, Fill&& fill) {
    ipcapture::IHostFrameFactory* factory = GetFrameFactory();
    if (factory == nullptr) {
        return HandOverResult::NoFactory;
    }
    const char* sourceName = client_ != nullptr ? client_->GetSourceName() : "";
    ipcapture::IHostVideoFrame* frame =
        factory->CreateVideoFrame(codecTag, static_cast<std::uint32_t>(frameBytes), sourceName);
    if (frame == nullptr) {
        return HandOverResult::NoFrame;
    }
    std::uint8_t* buffer = frame->GetBuffer();
    const std::size_t written = buffer != nullptr ? fill(buffer) : 0;
    return Deliver(factory, frame, written, codecTag, rtpTimeStamp, keyFrame);
}

}  // namespace norvane

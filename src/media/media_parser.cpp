/*
 * Implements the shared RTP depacketizer path. ProcessPacket first takes over any parameter sets
 * offered from another thread, resets on a sequence gap, lets the subclass append the payload
 * through AddPayload and checks the buffer size guard. On a marker bit it has the subclass build
 * the frame through ProcessFrame, then empties the buffer. The hand-over gets a host frame from
 * the driver's factory, fills it, stamps it with size, codec, key flag and the client's time, and
 * passes it to the client, while CFrameReturn returns the frame to the factory on every exit.
 */
#include "media/media_parser.h"

#include <cstring>
#include <string>

#include "base/device_info.h"
#include "base/idriver.h"
#include "media/rtp_packet.h"

namespace norvane {
namespace {

// Gives the frame back to the factory however the hand-over ends, including
// a client that throws.
class CFrameReturn {
public:
    CFrameReturn(ipcapture::IHostFrameFactory* factory, ipcapture::IHostVideoFrame* frame)
        : factory_(factory), frame_(frame) {}
    // Runs on every return from Deliver and during unwinding when OnFrame throws, so each created
    // frame is released once.
    ~CFrameReturn() { factory_->ReleaseVideoFrame(frame_); }
    CFrameReturn(const CFrameReturn&) = delete;
    // Copying is disabled so that two instances can never release the same frame.
    CFrameReturn& operator=(const CFrameReturn&) = delete;

private:
    ipcapture::IHostFrameFactory* factory_;
    ipcapture::IHostVideoFrame* frame_;
};

}  // namespace

CRTPMediaParser::CRTPMediaParser(IDriver* driver) : driver_(driver) {}

void CRTPMediaParser::SetParameterSets(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps,
                                       const std::vector<std::uint8_t>& config) {
    sps_ = sps;
    pps_ = pps;
    config_ = config;
}

void CRTPMediaParser::OfferParameterSets(std::vector<std::uint8_t> sps, std::vector<std::uint8_t> pps,
                                         std::vector<std::uint8_t> config) {
    std::lock_guard<std::mutex> guard(offerMutex_);
    // Replaces any earlier offer not yet taken, so only the latest sets are kept.
    offered_ = OfferedSets{std::move(sps), std::move(pps), std::move(config)};
    // Set under the lock after the sets are stored; the packet thread reads this flag without
    // locking and only takes the mutex when it is true.
    setsOffered_.store(true, std::memory_order_release);
}

void CRTPMediaParser::TakeOfferedParameterSets() {
    OfferedSets sets;
    {
        std::lock_guard<std::mutex> guard(offerMutex_);
        // The moved-from member is then reassigned to empty, and the flag is cleared inside the
        // lock, so an offer made after this point sets it again and is not lost.
        sets = std::move(offered_);
        offered_ = OfferedSets{};
        setsOffered_.store(false, std::memory_order_relaxed);
    }
    // Runs outside the lock, so the virtual SetParameterSets never holds up an offering thread.
    SetParameterSets(sets.sps, sets.pps, sets.config);
}

// Sequence tracking is left alone, so gap detection carries on across a reset.
void CRTPMediaParser::Reset() {
    frame_.clear();
    width_ = 0;
    height_ = 0;
}

void CRTPMediaParser::ProcessPacket(const CRTPPacket& packet) {
    if (setsOffered_.load(std::memory_order_acquire)) {
        TakeOfferedParameterSets();
    }
    const std::uint16_t sequenceNumber = packet.GetSequenceNumber();
    // The cast makes wraparound work: after 65535, 65535 + 1 becomes 0, which is the expected next
    // number.
    if (!firstPacket_ && sequenceNumber != static_cast<std::uint16_t>(lastSequenceNumber_ + 1)) {
        // Lost, repeated or reordered: whatever was assembled may miss bytes.
        Reset();
    }
    // Every packet becomes the new reference, even after a gap, so only the first packet after a
    // loss triggers a reset.
    firstPacket_ = false;
    lastSequenceNumber_ = sequenceNumber;

    // A rejected payload drops the frame in progress, and PacketDone is skipped for that packet.
    if (!AddPayload(packet)) {
        Reset();
        return;
    }
    if (!CheckBufferSize()) {
        return;
    }
    // The marker bit ends the picture; an empty buffer, such as one still waiting for a key frame,
    // produces nothing.
    if (packet.GetMarker() && !frame_.empty()) {
        try {
            ProcessFrame(packet.GetTimeStamp());
        } catch (...) {
            // A client that throws must not leave half a frame behind for the
            // next packets to extend.
            Reset();
            throw;
        }
        frame_.clear();
    }
    // Reached for every packet that passed AddPayload and the size check, including the one that
    // ended a frame.
    PacketDone(packet);
}

bool CRTPMediaParser::CheckBufferSize() {
    // The limit is inclusive: a buffer of exactly 10 MiB still passes.
    if (frame_.size() <= kMaxFrameBufferSize) {
        return true;
    }
    // Without a driver, the overflow is handled without logging.
    if (driver_ != nullptr) {
        const DEVICE_INFO& device = driver_->GetDeviceInfo();
        driver_->Log(kLogError, "%s: Frame buffer overflow detected, device %s:%u",
                     "norvane::CRTPMediaParser::CheckBufferSize", device.address.c_str(),
                     static_cast<unsigned>(device.port));
    }
    Reset();
    // Hand the memory back: a stream that lost its marker bits should not
    // keep 10 MiB per channel.
    std::vector<std::uint8_t>().swap(frame_);
    return false;
}

ipcapture::IHostFrameFactory* CRTPMediaParser::GetFrameFactory() const {
    return driver_ != nullptr ? driver_->GetFrameFactory() : nullptr;
}

CRTPMediaParser::HandOverResult CRTPMediaParser::Deliver(ipcapture::IHostFrameFactory* factory,
                                                         ipcapture::IHostVideoFrame* frame, std::size_t written,
                                                         std::uint32_t codecTag, std::uint32_t rtpTimeStamp,
                                                         bool keyFrame) {
    // From here on, frameReturn owns the host frame.
    CFrameReturn frameReturn(factory, frame);
    // Zero bytes means there was no buffer or the fill failed; this is reported the same way as a
    // factory that gave no frame.
    if (written == 0) {
        return HandOverResult::NoFrame;
    }
    const ipcapture::FrameTime time = client_ != nullptr ? client_->GetFrameTime(rtpTimeStamp) : ipcapture::FrameTime{};
    frame->SetDataSize(static_cast<std::uint32_t>(written));
    frame->SetWidth(width_);
    frame->SetHeight(height_);
    frame->SetSizeClass(SizeClass(width_, height_));
    frame->SetCodec(codecTag);
    frame->SetKeyFrame(keyFrame);
    frame->SetTimestamp(time);
    // With no client, the frame counts as refused.
    const bool accepted = client_ != nullptr && client_->OnFrame(frame);
    return accepted ? HandOverResult::Delivered : HandOverResult::Refused;
}

void CRTPMediaParser::HandOverCollectedFrame(std::uint32_t codecTag, std::uint32_t rtpTimeStamp, bool keyFrame,
                                             const char* methodName) {
    const HandOverResult result =
        HandOver(codecTag, frame_.size(), rtpTimeStamp, keyFrame, [this](std::uint8_t* buffer) {
            std::memcpy(buffer, frame_.data(), frame_.size());
            return frame_.size();
        });
    // NoFrame covers both a missing host frame and a fill that wrote nothing.
    if (result == HandOverResult::NoFrame) {
        std::string device;
        driver_->GetDeviceName(device);
        driver_->Log(kLogError, "%s: Data copying error, device %s", methodName, device.c_str());
    }
    // NoFactory leaves the subclass state as it is; the caller still empties the buffer after
    // ProcessFrame returns.
    if (result == HandOverResult::NoFrame || result == HandOverResult::Refused)
        Reset();
}

}  // namespace norvane

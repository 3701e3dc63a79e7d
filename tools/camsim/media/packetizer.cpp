/*
 * Picks the payload format from the codec given at construction and runs each access unit through
 * the matching packetizing function, using the options captured then.
 */
#include "camsim/media/packetizer.h"

#include "camsim/media/jpeg_packetizer.h"

namespace camsim {
namespace {

class CodecPacketizer : public Packetizer {
public:
    // The options are stored by value, so later changes to the caller's copy do not reach a
    // packetizer already made.
    CodecPacketizer(MediaCodec codec, PacketizerOptions options) : codec_(codec), options_(options) {}
    std::vector<RtpPayload> Packetize(const AccessUnit& unit) override {
        switch (codec_) {
            case MediaCodec::H264:
                return PacketizeH264(unit, options_);
            case MediaCodec::Jpeg:
                return PacketizeJpeg(unit.bytes, options_);
            case MediaCodec::Mpeg4:
                return PacketizeSplit(unit.bytes, options_.maxPayload, true);
            // One 20 ms unit per packet; audio leaves the marker for talk-spurt starts.
            case MediaCodec::Pcma:
            case MediaCodec::Pcmu:
                // A 65000-byte limit means a 20 ms G.711 unit (160 one-byte samples at 8000 Hz)
                // always fits one packet.
                return PacketizeSplit(unit.bytes, 65000, false);
        }
        return {};
    }

private:
    MediaCodec codec_;
    PacketizerOptions options_;
};

}  // namespace

std::unique_ptr<Packetizer> MakePacketizer(MediaCodec codec, const PacketizerOptions& options) {
    return std::make_unique<CodecPacketizer>(codec, options);
}

}  // namespace camsim

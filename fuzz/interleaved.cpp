// The interleaved stream parser must deliver the same packets however the
// stream is cut into reads. Byte 0 picks the RTP channel, bytes 1-2 a split
// step; the rest is the stream, fed once whole, once in pieces of that step,
// and in two pieces cut at every byte (at 16 places spread over the stream
// when it is longer than 256 bytes, so that long inputs stay fast to run).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/rtsp_stream_parser.h"

namespace {

class Recorder : public norvane::IRTSPStreamParserUser {
public:
    void OnStreamPacket(const norvane::CRTPPacket& packet) override {
        packets.push_back(packet.GetSequenceNumber());
        packets.push_back(std::uint16_t(packet.GetPayloadLength()));
    }
    void OnStreamBye() override { packets.push_back(0xB1E); }
    std::vector<std::uint32_t> packets;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::uint8_t channel = data[0];
    const std::size_t step = 1 + (std::size_t(data[1]) << 8 | data[2]) % 9000;
    data += 3;
    size -= 3;

    Recorder whole;
    norvane::CRTSPStreamParser wholeParser(&whole, channel);
    wholeParser.Feed(data, size);

    Recorder pieces;
    norvane::CRTSPStreamParser piecesParser(&pieces, channel);
    for (std::size_t offset = 0; offset < size; offset += step) {
        piecesParser.Feed(data + offset, std::min(step, size - offset));
        if (piecesParser.BufferedBytes() > 65539 + step)
            __builtin_trap();
    }
    if (whole.packets != pieces.packets)
        __builtin_trap();
    if (wholeParser.BufferedBytes() != piecesParser.BufferedBytes())
        __builtin_trap();

    const std::size_t cutStep = size <= 256 ? 1 : size / 16;
    for (std::size_t cut = 1; cut < size; cut += cutStep) {
        Recorder halves;
        norvane::CRTSPStreamParser halvesParser(&halves, channel);
        halvesParser.Feed(data, cut);
        halvesParser.Feed(data + cut, size - cut);
        if (halves.packets != whole.packets || halvesParser.BufferedBytes() != wholeParser.BufferedBytes())
            __builtin_trap();
    }
    return 0;
}

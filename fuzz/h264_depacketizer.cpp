// H.264 depacketizer under packet sequences (see depacketizer_harness.h).
// Prefix: a flags byte; with bit 0 set, session SPS and PPS follow, each
// with a one-byte length. Every frame the host gets must end with the access
// unit delimiter, and a key frame must come with a picture size.
#include <cstring>

#include "depacketizer_harness.h"
#include "media/bit_reader.h"
#include "media/h264_media_parser.h"

namespace {

void CheckFrame(const fennocap::fuzz::FuzzFrame& frame) {
    using fennocap::fuzz::Check;
    static constexpr std::uint8_t kDelimiter[] = {0x00, 0x00, 0x01, 0x09, 0x30};
    Check(frame.dataSize >= sizeof(kDelimiter));
    Check(std::memcmp(frame.buffer.data() + frame.dataSize - sizeof(kDelimiter), kDelimiter, sizeof(kDelimiter)) == 0);
    Check(frame.codec == norvane::kCodecH264Key || frame.codec == norvane::kCodecH264);
    Check(frame.key == (frame.codec == norvane::kCodecH264Key));
    if (frame.key) {
        Check(frame.width > 0 && frame.height > 0 && frame.width <= 65535 && frame.height <= 65535);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fennocap::fuzz;
    InputReader input(data, size);
    fennocap::test::FakeDriver driver;
    FuzzFactory factory;
    driver.SetFrameFactory(&factory);
    FuzzClient client(CheckFrame);
    norvane::CH264RTPMediaParser parser(&driver);
    parser.SetClient(&client);

    if ((input.Byte() & 1) != 0) {
        const Bytes sps = LengthPrefixed(input);
        const Bytes pps = LengthPrefixed(input);
        parser.SetParameterSets(sps, pps, {});
        norvane::PictureSize sessionSize;
        if (norvane::ReadH264PictureSize(sps.data(), sps.size(), sessionSize)) {
            Check(sessionSize.width > 0 && sessionSize.height > 0);
        }
    }
    FeedPackets(parser, client, input);
    Check(factory.outstanding == 0);
    return 0;
}

// MPEG-4 depacketizer under packet sequences (see depacketizer_harness.h).
// Prefix: a flags byte; with bit 0 set, the session's configuration follows
// with a one-byte length. A key frame must carry a readable VOL size.
#include "depacketizer_harness.h"
#include "media/bit_reader.h"
#include "media/mpeg4_media_parser.h"

namespace {

void CheckFrame(const fennocap::fuzz::FuzzFrame& frame) {
    using fennocap::fuzz::Check;
    Check(frame.dataSize > 0);
    Check(frame.codec == norvane::kCodecMpeg4Key || frame.codec == norvane::kCodecMpeg4);
    Check(frame.key == (frame.codec == norvane::kCodecMpeg4Key));
    if (frame.key) {
        norvane::PictureSize size;
        Check(norvane::CMP4Parser::ReadPictureSize(frame.buffer.data(), frame.dataSize, size));
        Check(size.width == frame.width && size.height == frame.height);
        Check(frame.width > 0 && frame.width <= 32000 && frame.height > 0 && frame.height <= 32000);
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
    norvane::CMpeg4RTPMediaParser parser(&driver);
    parser.SetClient(&client);

    if ((input.Byte() & 1) != 0) {
        parser.SetParameterSets({}, {}, LengthPrefixed(input));
    }
    FeedPackets(parser, client, input);
    Check(factory.outstanding == 0);
    return 0;
}

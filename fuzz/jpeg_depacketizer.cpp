// JPEG depacketizer under packet sequences (see depacketizer_harness.h).
// Prefix: the channel's picture width and height, two bytes each. Every
// picture the host gets must start with SOI and the rebuilt headers, carry a
// size, and have an EOI after its last FF byte (bytes a device sent after
// its own EOI stay where they are).
#include "depacketizer_harness.h"
#include "media/jpeg_media_parser.h"

namespace {

void CheckFrame(const fennocap::fuzz::FuzzFrame& frame) {
    using fennocap::fuzz::Check;
    const std::uint8_t* bytes = frame.buffer.data();
    const std::size_t size = frame.dataSize;
    Check(size > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == 0xE0);
    std::size_t lastFF = size - 1;
    while (bytes[lastFF] != 0xFF) {
        --lastFF;  // SOI guarantees one
    }
    Check(lastFF + 1 < size && bytes[lastFF + 1] == 0xD9);
    Check(frame.codec == norvane::kCodecJpeg && frame.key);
    Check(frame.width > 0 && frame.height > 0 && frame.width <= 65535 && frame.height <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fennocap::fuzz;
    InputReader input(data, size);
    fennocap::test::FakeDriver driver;
    FuzzFactory factory;
    driver.SetFrameFactory(&factory);
    FuzzClient client(CheckFrame);
    norvane::CJpegRTPMediaParser parser(&driver);
    parser.SetClient(&client);

    client.width = static_cast<std::uint32_t>(input.Byte() << 8);
    client.width |= input.Byte();
    client.height = static_cast<std::uint32_t>(input.Byte() << 8);
    client.height |= input.Byte();
    FeedPackets(parser, client, input);
    Check(factory.outstanding == 0);
    return 0;
}

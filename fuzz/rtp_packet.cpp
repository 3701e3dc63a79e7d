// Feeds a sequence of RTP datagrams through the packet parser and on into
// the state that consumes parsed packets: the receiver's sequence
// bookkeeping and the time-stamp converter in both modes.
//
// Input: records of [length: 2 bytes big-endian][clock step: 1 byte][datagram].
// The clock step (in milliseconds) drives the converter's local clock, so the
// fuzzer explores jitter, stalls and repeated time stamps as well as headers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/rtcp_reports.h"
#include "media/rtp_packet.h"
#include "media/timestamp_converter.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvane;

    std::uint64_t now = 134100000000000000ull;
    CTimeStampConverter live;
    live.SetClock([&now] { return now; });
    CTimeStampConverter replay;
    replay.SetClock([&now] { return now; });
    replay.StartReplay(now - 36000000000ull);
    RtcpSequenceState sequence;
    CRTPPacket packet;  // reused, as a stream's packets are

    std::size_t offset = 0;
    std::uint64_t lastReplay = replay.GetFrameFileTime();
    while (size - offset >= 3) {
        std::size_t length = (static_cast<std::size_t>(data[offset]) << 8) | data[offset + 1];
        now += static_cast<std::uint64_t>(data[offset + 2]) * 10000;
        offset += 3;
        if (length > size - offset)
            length = size - offset;
        const std::uint8_t* datagram = data + offset;
        offset += length;

        if (!packet.Parse(datagram, length)) {
            Check(packet.GetPayloadLength() == 0 && packet.GetPayloadBytes().empty());
            continue;
        }
        // Whatever parses must lie inside the datagram it came from.
        Check(length > 12);
        Check(packet.GetPayloadBytes().size() == packet.GetPayloadLength());
        Check(12 + packet.GetCsrcList().size() + packet.GetExtensionData().size() + packet.GetPayloadLength() <=
              length);
        Check(packet.GetCsrcList().size() == 4u * packet.GetCsrcCount());
        Check(packet.GetExtensionData().size() == 4u * packet.GetExtensionLength());

        sequence.Update(packet.GetSequenceNumber());
        (void)sequence.ExtendedHighest();

        live.Update(packet.GetTimeStamp());
        const std::uint64_t liveTime = live.GetFrameFileTime();
        // Live frame times never lag the clock. (They may step back by the
        // lead when a time-stamp jump re-anchors them to the clock.)
        Check(liveTime >= now);
        (void)live.GetFrameTime();

        replay.Update(packet.GetTimeStamp());
        Check(replay.GetFrameFileTime() >= lastReplay);
        lastReplay = replay.GetFrameFileTime();
    }
    return 0;
}

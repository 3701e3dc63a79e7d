// One port carrying two streams of the device (a session whose TEARDOWN was
// refused streams on beside the new one): frames come from one source only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/fake_driver.h"
#include "media/stream_source_filter.h"
#include "media/video_stream_channel.h"
#include "platform/socket.h"

namespace norvane {
namespace {

using Verdict = CStreamSourceFilter::Verdict;
using fennocap::test::FakeDriver;

// The switch time works out to 500 ms: the kept source was last heard at 1400, so the other is
// still dropped at 1899 (499 ms later) and taken at 1900. Across the wrap, kNew was last heard at
// 0xFFFFFF00, so kOld at 0x10 is only 0x110 (272 ms) later and is dropped, while at 0x100 it is
// 0x200 (512 ms) later and is taken.
TEST(StreamSourceFilter, KeepsTheFirstSourceUntilItFallsSilent) {
    constexpr std::uint32_t kOld = 0x1111, kNew = 0x2222;
    const struct {
        const char* step;
        bool restart;
        std::uint32_t ssrc;
        std::uint32_t nowMs;
        Verdict verdict;
    } steps[] = {
        {"the first source heard is taken", false, kOld, 1000, Verdict::kTaken},
        {"a second source is dropped", false, kNew, 1010, Verdict::kOtherSource},
        {"the kept one goes on", false, kOld, 1400, Verdict::kSameSource},
        {"while the kept one is heard, the other stays out", false, kNew, 1899, Verdict::kOtherSource},
        {"silent for the whole switch time: the other is taken", false, kNew, 1900, Verdict::kSwitched},
        {"and the old one is now the stranger", false, kOld, 1901, Verdict::kOtherSource},
        {"a new session takes whatever comes first", true, kOld, 1902, Verdict::kTaken},
        {"across the millisecond counter's wrap", false, kNew, 0xFFFFFF00u, Verdict::kSwitched},
        {"", false, kOld, 0x00000010u, Verdict::kOtherSource},
        {"", false, kOld, 0x00000100u, Verdict::kSwitched},
    };
    CStreamSourceFilter filter;
    std::uint64_t dropped = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.restart) {
            filter.Restart();
        }
        EXPECT_EQ(filter.Judge(s.ssrc, s.nowMs), s.verdict);
        // Only kOtherSource adds to Dropped(); a kSwitched packet is counted as accepted.
        dropped += s.verdict == Verdict::kOtherSource ? 1 : 0;
        EXPECT_EQ(filter.Dropped(), dropped);
    }
}

// The channel side: only the device's packets, and only those of one
// stream, reach the depacketizer; the second stream is said once.
class RecordingChannel : public CBaseVideoStreamChannel {
public:
    explicit RecordingChannel(IDriver* driver) : CBaseVideoStreamChannel(0, driver, nullptr) {}
    std::uint32_t Run() override { return 0; }
    bool SetMaxFrameRate(std::uint32_t) override { return false; }
    void Interrupt() override {}
    // This records only packets that made it through the base class's address and source checks.
    void OnPacket(const CRTPPacket& packet) override { sources.push_back(packet.GetSsrc()); }
    // Makes the protected RestartSourceFilter callable from the test.
    void NewSession() { RestartSourceFilter(); }
    std::vector<std::uint32_t> sources;
};

// Builds a 13-byte RTP packet: 0x80 marks version 2, payload type 96, a big-endian sequence in
// bytes 2–3, timestamp 1, the SSRC in bytes 8–11, and one payload byte.
CRTPPacket Packet(std::uint32_t ssrc, std::uint16_t sequence) {
    const std::uint8_t bytes[] = {0x80,
                                  96,
                                  static_cast<std::uint8_t>(sequence >> 8),
                                  static_cast<std::uint8_t>(sequence),
                                  0,
                                  0,
                                  0,
                                  1,
                                  static_cast<std::uint8_t>(ssrc >> 24),
                                  static_cast<std::uint8_t>(ssrc >> 16),
                                  static_cast<std::uint8_t>(ssrc >> 8),
                                  static_cast<std::uint8_t>(ssrc),
                                  0x65};
    CRTPPacket packet;
    EXPECT_TRUE(packet.Parse(bytes, sizeof bytes));
    return packet;
}

TEST(StreamSourceFilter, AChannelFedTwoInterleavedStreamsAssemblesOnlyOne) {
    FakeDriver driver;
    RecordingChannel channel(&driver);
    platform::SocketAddress device{};
    device.address = platform::ResolveIpv4("127.0.0.1");
    platform::SocketAddress stranger = device;
    stranger.address = platform::ResolveIpv4("127.0.0.2");

    const CRTPPacket first = Packet(0xAAAA0001, 1);
    const CRTPPacket stale = Packet(0xBBBB0002, 500);
    // A packet from another address is rejected before the source filter runs, so it adds nothing
    // to PacketsOfOtherSources.
    channel.OnRTPPacket(stranger, stale);  // not the device at all
    for (std::uint16_t i = 0; i < 20; ++i) {
        // Of the 20 alternating packets, the 10 from `first` are delivered (it is heard first) and
        // the 10 from `stale` are dropped. The filter goes by SSRC, not sequence number.
        channel.OnRTPPacket(device, i % 2 == 0 ? first : stale);
    }
    EXPECT_EQ(channel.sources, std::vector<std::uint32_t>(10, first.GetSsrc()));
    EXPECT_EQ(channel.PacketsOfOtherSources(), 10u);
    std::size_t said = 0;
    for (const auto& line : driver.Lines()) {
        said += line.text.find("second source BBBB0002 ignored") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(said, 1u) << "said once, not per packet";

    // The restart forgets which source was kept but not the drop count. `stale` is now taken
    // first, `first` is dropped, and the count reaches 11.
    channel.NewSession();
    channel.OnRTPPacket(device, stale);
    channel.OnRTPPacket(device, first);
    EXPECT_EQ(channel.sources.back(), stale.GetSsrc()) << "a new session starts from the first source heard";
    EXPECT_EQ(channel.PacketsOfOtherSources(), 11u);
}

}  // namespace
}  // namespace norvane

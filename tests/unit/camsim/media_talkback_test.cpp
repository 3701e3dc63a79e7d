// The talk-back port: frames behind 64-byte headers are kept whole however the
// bytes arrive; a stream it cannot frame is dropped.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "camsim/media/talkback_receiver.h"

namespace camsim {
namespace {

using namespace std::chrono_literals;

// Builds a 64-byte header with little-endian fields: the header length 64 at bytes 0-3, the two
// magic words at 4-11, header plus data length at 12-15 and the output number at 40-43. All other
// bytes stay zero except the fixed ones at 24-26. For example, a dataSize of 160 gives a total
// length of 224.
std::vector<uint8_t> Header(uint32_t dataSize, uint32_t output) {
    std::vector<uint8_t> h(64, 0);
    auto le32 = [&](size_t at, uint32_t v) {
        // Writes v low byte first, so le32(12, 224) puts 0xE0 at byte 12 and zeros at bytes 13-15.
        for (int i = 0; i < 4; ++i)
            h[at + i] = uint8_t(v >> (8 * i));
    };
    le32(0, 64);                                     // header length
    h[4] = 'F', h[5] = 'O', h[6] = 'O', h[7] = 'D';  // magic
    h[8] = 0, h[9] = 'N', h[10] = 'E', h[11] = 'T';
    le32(12, 64 + dataSize);  // total length
    h[24] = 0x82, h[25] = 0x01, h[26] = 5;
    le32(40, output);  // device audio output
    return h;
}

// A connected socket, or -1 when the port refuses.
int TryConnect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed on failure, so a refused probe leaves no descriptor open and callers
    // only need to test for -1.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Connect(uint16_t port) {
    const int fd = TryConnect(port);
    EXPECT_GE(fd, 0);
    return fd;
}

// Tries up to 100 times, 20 ms apart, so it gives up after about two seconds. Each probe that
// connects is closed at once, so none stays open.
bool WaitForConnectable(uint16_t port) {
    for (int i = 0; i < 100; ++i) {
        const int fd = TryConnect(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Waits until the peer hangs up (0 or a reset); false after two seconds.
bool HungUp(int fd) {
    // The two-second receive timeout makes recv fail instead of blocking. That failure is a
    // timeout, not ECONNRESET, so it counts as not hung up.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

TEST(TalkbackReceiver, KeepsFramesSplitAnywhere) {
    TalkbackReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    const int fd = Connect(receiver.Port());
    std::vector<uint8_t> stream;
    // Three frames with 160, 0 and 320 data bytes. Each data byte is its index XORed with the
    // frame size, so bytes at the same index differ between frames.
    for (uint32_t size : {160u, 0u, 320u}) {
        auto header = Header(size, 1);
        stream.insert(stream.end(), header.begin(), header.end());
        for (uint32_t i = 0; i < size; ++i)
            stream.push_back(uint8_t(i ^ size));
    }
    // Cut inside the first header, at its data boundary, and inside the last data.
    size_t from = 0;
    // The stream places header 1 at 0-63, data 1 at 64-223, the empty frame's header at 224-287,
    // header 3 at 288-351 and data 3 at 352-671. The cuts at 30, 224, 400 and 672 fall inside
    // header 1, at the end of data 1 and inside data 3. The 20 ms pause spaces the pieces apart in
    // time.
    for (size_t cut : {30ul, 224ul, 400ul, stream.size()}) {
        ASSERT_EQ(::send(fd, stream.data() + from, cut - from, 0), ssize_t(cut - from));
        std::this_thread::sleep_for(20ms);
        from = cut;
    }
    ASSERT_TRUE(receiver.WaitForFrames(3, 2s));
    const auto frames = receiver.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].data.size(), 160u);
    // Byte 5 of the first frame is 5 ^ 160 = 0xA5, or 165.
    EXPECT_EQ(frames[0].data[5], uint8_t(5 ^ 160));
    EXPECT_EQ(frames[0].outputNumber, 1u);
    EXPECT_TRUE(frames[1].data.empty()) << "a header alone is a frame";
    EXPECT_EQ(frames[2].data.size(), 320u);
    EXPECT_EQ(receiver.BadHeaders(), 0u);
    ::close(fd);
}

TEST(TalkbackReceiver, RefusesHeadersItCannotFrame) {
    struct Case {
        size_t at;
        uint8_t value;
        const char* why;
    };
    // Each case corrupts one byte of a valid 160-byte header. Setting byte 12 to 10 makes the
    // total 10, which is under 64. Setting byte 15 to 0x7F makes the total 0x7F0000E0, which is
    // over two billion.
    for (const Case& c :
         {Case{0, 63, "header length not 64"}, Case{5, 'X', "magic"}, Case{8, 1, "second magic"},
          Case{12, 10, "total shorter than the header"}, Case{15, 0x7F, "total beyond the frame bound"}}) {
        auto header = Header(160, 0);
        header[c.at] = c.value;
        // The result must convert to false for a header that cannot be framed.
        EXPECT_FALSE(TalkbackDataSize(header.data(), TalkbackReceiver::kMaxFrameData)) << c.why;
    }
    TalkbackReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    const int fd = Connect(receiver.Port());
    auto bad = Header(16, 0);
    bad[4] = 'X';
    // Only the 64-byte header is sent, without its 16 data bytes, so the receiver has to reject
    // the stream on the header alone.
    ASSERT_EQ(::send(fd, bad.data(), bad.size(), 0), 64);
    char byte;
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A return of 0 means an orderly close. The two-second timeout keeps the test from hanging if
    // the receiver waits for more bytes instead.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the device hangs up";
    EXPECT_EQ(receiver.BadHeaders(), 1u);
    EXPECT_TRUE(receiver.Frames().empty());
    ::close(fd);
}

TEST(TalkbackReceiver, DropsAndRefusesOnDemand) {
    TalkbackReceiver receiver;
    TalkbackFaults faults;
    // After the second frame the receiver drops the connection and refuses new ones for one
    // second.
    faults.dropAfterFrames = 2;
    faults.refuseAfterDrop = 1000ms;
    receiver.SetFaults(faults);
    ASSERT_TRUE(receiver.Start());
    const int fd = Connect(receiver.Port());
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 2; ++i) {
        auto header = Header(4, 0);
        stream.insert(stream.end(), header.begin(), header.end());
        // Four data bytes per frame, the first being the frame's index.
        stream.insert(stream.end(), {uint8_t(i), 1, 2, 3});
    }
    ASSERT_EQ(::send(fd, stream.data(), stream.size(), 0), ssize_t(stream.size()));
    EXPECT_TRUE(HungUp(fd)) << "dropped after the second frame";
    ::close(fd);
    // The whole sent buffer is compared, headers included, not only the sound bytes.
    EXPECT_EQ(receiver.Stream(), stream) << "what was received before the drop is kept, header and sound";
    const auto connections = receiver.Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].frames, 2u);
    EXPECT_EQ(connections[0].bytes, stream.size());
    EXPECT_EQ(connections[0].closedBy, "fault");

    // Refused for a while after the drop, then taken again on the same port.
    std::this_thread::sleep_for(100ms);
    // 100 ms is well inside the one-second refusal window, so this connect is expected to fail.
    EXPECT_EQ(TryConnect(receiver.Port()), -1);
    int again = -1;
    // Retries every 20 ms for up to two seconds, long enough to outlast the refusal window.
    for (int i = 0; i < 100 && again < 0; ++i) {
        std::this_thread::sleep_for(20ms);
        again = TryConnect(receiver.Port());
    }
    ASSERT_GE(again, 0);
    ::close(again);

    // Faults are reset to defaults first, so the drop and refusal settings from above do not carry
    // over.
    faults = TalkbackFaults{};
    faults.refuse = true;
    receiver.SetFaults(faults);
    bool refused = false;
    // Polls because the refusal may not take effect at once. Any probe that still connects is
    // closed.
    for (int i = 0; i < 100 && !refused; ++i) {
        std::this_thread::sleep_for(20ms);
        const int probe = TryConnect(receiver.Port());
        refused = probe < 0;
        if (probe >= 0)
            ::close(probe);
    }
    EXPECT_TRUE(refused);
    // Clearing the faults must make the same port accept connections again.
    receiver.SetFaults(TalkbackFaults{});
    EXPECT_TRUE(WaitForConnectable(receiver.Port()));
}

}  // namespace
}  // namespace camsim

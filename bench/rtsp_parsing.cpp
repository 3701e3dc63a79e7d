// Costs on the RTSP path: splitting interleaved RTP out of the connection's
// reads (per packet, the hot path when RTP travels inside RTSP), and parsing
// a DESCRIBE reply with its SDP (once per session).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/rtsp_response_parser.h"
#include "media/rtsp_stream_parser.h"

namespace {

class CountingUser : public norvane::IRTSPStreamParserUser {
public:
    void OnStreamPacket(const norvane::CRTPPacket& packet) override { bytes += packet.GetPayloadLength(); }
    void OnStreamBye() override {}
    std::uint64_t bytes = 0;
};

// 1400-byte RTP packets on channel 0, as a camera sends a 4 Mbit/s stream.
std::vector<std::uint8_t> InterleavedStream(std::size_t packets) {
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < packets; ++i) {
        const std::size_t length = 1400;
        stream.insert(stream.end(), {'$', 0, std::uint8_t(length >> 8), std::uint8_t(length)});
        stream.insert(stream.end(), {0x80, 96, std::uint8_t(i >> 8), std::uint8_t(i), 0, 0, 0, 0, 0, 0, 0, 1});
        stream.insert(stream.end(), length - 12, 0x5a);
    }
    return stream;
}

void BM_InterleavedFeed8K(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = InterleavedStream(1000);
    CountingUser user;
    for (auto _ : state) {
        norvane::CRTSPStreamParser parser(&user, 0);
        for (std::size_t offset = 0; offset < stream.size(); offset += 8192) {
            parser.Feed(stream.data() + offset, std::min<std::size_t>(8192, stream.size() - offset));
        }
    }
    benchmark::DoNotOptimize(user.bytes);
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * std::int64_t(stream.size()));
}
BENCHMARK(BM_InterleavedFeed8K);

void BM_DescribeReply(benchmark::State& state) {
    const std::string body =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camera\r\nt=0 0\r\na=control:*\r\n"
        "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z01AHtkAoC/5cBEAAAMAAQAAAwAyDxYuSA==,aOvMsg==\r\n"
        "a=control:track1\r\n";
    const std::string reply =
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
        "Content-Base: rtsp://127.0.0.1:554/live/\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        norvane::CRTSPResponseParser parser;
        benchmark::DoNotOptimize(parser.Parse(norvane::kRtspDescribe, reply));
    }
}
BENCHMARK(BM_DescribeReply);

}  // namespace

BENCHMARK_MAIN();

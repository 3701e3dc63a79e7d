// The bytes of one RTSP connection as the client reads them: replies framed
// one after another by their head and announced body length, each parsed
// for the method of its request, then, after a PLAY taken over TCP, the
// interleaved stream. The framing and the parser must agree on every body's
// length, or body bytes would be taken for the next reply; and what the
// client sends back (URLs, session) never carries a control character.
//
// Input: a byte (bit 7: media over TCP; the rest: where in a session's
// request order the first reply falls), then the connection's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/rtsp_response_parser.h"
#include "media/rtsp_stream_parser.h"
#include "media/rtsp_text.h"

namespace {

// OPTIONS, DESCRIBE refused then repeated, two SETUPs, PLAY, TEARDOWN.
constexpr std::uint32_t kSession[] = {norvane::kRtspOptions, norvane::kRtspDescribe, norvane::kRtspDescribe,
                                      norvane::kRtspSetup,   norvane::kRtspSetup,    norvane::kRtspPlay,
                                      norvane::kRtspTeardown};
constexpr std::size_t kSessionLength = sizeof(kSession) / sizeof(kSession[0]);
// The client's limits on a reply's head and body.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr std::uint32_t kMaxBodyBytes = 64 * 1024;

class Counter : public norvane::IRTSPStreamParserUser {
public:
    void OnStreamPacket(const norvane::CRTPPacket& packet) override {
        if (packet.GetPayloadLength() > 65535)
            __builtin_trap();
        ++packets;
    }
    void OnStreamBye() override {}
    std::size_t packets = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool tcp = (data[0] & 0x80) != 0;
    std::size_t step = (data[0] & 0x7F) % kSessionLength;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    norvane::CRTSPResponseParser parser;
    bool playing = false;
    for (int replies = 0; replies < 16; ++replies, ++step) {
        const std::size_t headEnd = stream.find("\r\n\r\n");
        if (headEnd == std::string_view::npos || headEnd >= kMaxHeadBytes)
            return 0;
        const auto length = norvane::ReplyContentLength(stream.substr(0, headEnd));
        if (!length || *length > kMaxBodyBytes || stream.size() - headEnd - 4 < *length)
            return 0;
        const std::string_view reply = stream.substr(0, headEnd + 4 + *length);
        stream.remove_prefix(reply.size());

        const std::uint32_t method = kSession[step % kSessionLength];
        if (!parser.Parse(method, reply))
            continue;
        if (parser.contentLength != *length)
            __builtin_trap();
        using norvane::rtsp_text::HasControlCharacter;
        if (HasControlCharacter(parser.contentBase) || HasControlCharacter(parser.session) ||
            HasControlCharacter(parser.description.Media(norvane::kMediaKindVideo)->control))
            __builtin_trap();
        if (method == norvane::kRtspPlay && tcp) {
            playing = true;
            break;
        }
    }
    if (!playing)
        return 0;
    Counter counter;
    norvane::CRTSPStreamParser interleaved(&counter, parser.interleavedChannel);
    interleaved.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    return 0;
}

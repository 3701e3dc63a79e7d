// The server's request reader and Transport header reader.

#include <gtest/gtest.h>

#include <random>

#include "camsim/media/rtsp_message.h"

namespace camsim {
namespace {

// The lower-case "transport" name tests case-insensitive lookup. Content-Length 4 covers exactly
// "body".
const std::string kSetup =
    "SETUP rtsp://127.0.0.1:554/ch0_unicast_firststream/track1 RTSP/1.0\r\n"
    "CSeq: 3\r\n"
    "transport: RTP/AVP/TCP;unicast\r\n"
    "Content-Length: 4\r\n"
    "\r\n"
    "body";

TEST(RtspRequestReader, CompleteOnlyOnceTheLastByteArrived) {
    // Every proper prefix must be Incomplete. That includes the one missing only the last body
    // byte, and the ones that end inside a CRLF.
    for (size_t cut = 0; cut < kSetup.size(); ++cut) {
        RtspRequest request;
        size_t consumed = 0;
        ASSERT_EQ(ParseRtspRequest(kSetup.substr(0, cut), request, consumed), RtspParse::Incomplete)
            << "cut at " << cut;
    }
    RtspRequest request;
    size_t consumed = 0;
    // A second request is placed directly behind the first, as a pipelining client would send it.
    const std::string pipelined = kSetup + "OPTIONS * RTSP/1.0\r\nCSeq: 4\r\n\r\n";
    ASSERT_EQ(ParseRtspRequest(pipelined, request, consumed), RtspParse::Complete);
    // consumed counts only the first request's bytes, so the caller can remove them and parse the
    // rest of the buffer.
    EXPECT_EQ(consumed, kSetup.size()) << "the next request stays in the buffer";
    EXPECT_EQ(request.method, "SETUP");
    EXPECT_EQ(request.uri, "rtsp://127.0.0.1:554/ch0_unicast_firststream/track1");
    EXPECT_EQ(request.Header("Transport"), "RTP/AVP/TCP;unicast") << "names match whatever their case";
    EXPECT_EQ(request.body, "body");
    // text keeps the raw bytes of the request exactly as they arrived.
    EXPECT_EQ(request.text, kSetup);
}

TEST(RtspRequestReader, RefusesMalformedAndOversizedRequests) {
    struct Case {
        std::string text;
        const char* why;
    };
    // Every row must be Malformed, never Incomplete. A head larger than kMaxRtspHeaderBytes is
    // refused even before a blank line ends it, so an endless head is not waited for.
    const std::vector<Case> cases = {
        {"DESCRIBE\r\n\r\n", "no URI"},
        {"DESCRIBE rtsp://h/x HTTP/1.1\r\n\r\n", "not RTSP"},
        {"DESCRIBE  RTSP/1.0\r\n\r\n", "empty URI"},
        {"DESCRIBE rtsp://h/x RTSP/1.0\r\nno colon here\r\n\r\n", "header without a colon"},
        {"DESCRIBE rtsp://h/x RTSP/1.0\r\nContent-Length: -1\r\n\r\n", "negative length"},
        {"DESCRIBE rtsp://h/x RTSP/1.0\r\nContent-Length: 12abc\r\n\r\n", "length with trailing text"},
        {"DESCRIBE rtsp://h/x RTSP/1.0\r\nContent-Length: 99999999\r\n\r\n", "body beyond the bound"},
        {"DESCRIBE rtsp://h/x RTSP/1.0\r\nX: " + std::string(kMaxRtspHeaderBytes, 'a') + "\r\n\r\n",
         "head beyond the bound"},
        {"DESCRIBE rtsp://h/x RTSP/1.0\r\nX: " + std::string(kMaxRtspHeaderBytes, 'a'),
         "unterminated head beyond the bound"},
    };
    for (const auto& c : cases) {
        RtspRequest request;
        size_t consumed = 0;
        EXPECT_EQ(ParseRtspRequest(c.text, request, consumed), RtspParse::Malformed) << c.why;
    }
}

TEST(RtspRequestReader, RandomBytesNeverReadPastTheInput) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        // Starting from the valid request, four random positions, possibly the same one, are
        // overwritten with random bytes. The text is then cut to a random length from 0 to its
        // full size.
        std::string text = kSetup;
        for (int flips = 0; flips < 4; ++flips)
            text[random() % text.size()] = static_cast<char>(random());
        text.resize(random() % (text.size() + 1));
        RtspRequest request;
        size_t consumed = 0;
        if (ParseRtspRequest(text, request, consumed) == RtspParse::Complete) {
            // Only Complete results are checked, and consumed must never exceed the input length.
            EXPECT_LE(consumed, text.size());
        }
    }
}

TEST(TransportHeader, FirstTransportTheDeviceServes) {
    // An empty mode means ParseTransport must refuse the value. rtp and rtcp are 0 when the
    // transport is not UDP, and interleaved is -1 when the client asked for no channels.
    struct Case {
        const char* value;
        std::optional<TransportRequest::Mode> mode;
        uint16_t rtp, rtcp;
        int interleaved;
        const char* why;
    };
    using Mode = TransportRequest::Mode;
    // Alternatives are separated by commas, and the first one the device serves wins, so RTP/SAVP
    // is passed over. A single client port puts RTCP one above it, 5000 and 5001. UDP without
    // ports, ports above 65535 and channels above 255 are all refused.
    const std::vector<Case> cases = {
        {"RTP/AVP;unicast;client_port=3556-3557", Mode::Udp, 3556, 3557, -1, "plain UDP"},
        {"RTP/AVP/UDP;unicast;client_port=3556-3557", Mode::Udp, 3556, 3557, -1, "the driver's UDP form"},
        {"RTP/AVP;unicast;client_port=5000", Mode::Udp, 5000, 5001, -1, "one port: RTCP above it"},
        {"RTP/AVP/TCP;unicast", Mode::Interleaved, 0, 0, -1, "interleaved, channels left to the device"},
        {"RTP/AVP/TCP;unicast;interleaved=2-3", Mode::Interleaved, 0, 0, 2, "interleaved, channels asked"},
        {"RTP/AVP;multicast", Mode::Multicast, 0, 0, -1, "multicast"},
        {"RTP/SAVP;unicast;client_port=1-2,RTP/AVP/TCP;unicast", Mode::Interleaved, 0, 0, -1, "second alternative"},
        {"RTP/AVP;unicast", std::nullopt, 0, 0, -1, "UDP without ports"},
        {"RTP/AVP;unicast;client_port=70000-70001", std::nullopt, 0, 0, -1, "port out of range"},
        {"RTP/AVP/TCP;interleaved=300-301", std::nullopt, 0, 0, -1, "channel out of range"},
        {"", std::nullopt, 0, 0, -1, "empty"},
    };
    for (const auto& c : cases) {
        const auto transport = ParseTransport(c.value);
        // Checking presence first keeps the test from dereferencing an empty optional in the lines
        // below.
        ASSERT_EQ(transport.has_value(), c.mode.has_value()) << c.why;
        if (!transport)
            continue;
        EXPECT_EQ(transport->mode, *c.mode) << c.why;
        EXPECT_EQ(transport->clientRtpPort, c.rtp) << c.why;
        EXPECT_EQ(transport->clientRtcpPort, c.rtcp) << c.why;
        EXPECT_EQ(transport->interleavedRtp, c.interleaved) << c.why;
    }
}

TEST(RequestUri, PathWithoutHostSlashesOrQuery) {
    // UriPath drops the scheme, user info, host, port, leading slashes and query. A trailing slash
    // is kept, and a URL with no path gives "".
    EXPECT_EQ(UriPath("rtsp://127.0.0.1:554/ch0_unicast_firststream/"), "ch0_unicast_firststream/");
    EXPECT_EQ(UriPath("rtsp://admin:pw@127.0.0.1:554//replay/rec-1?x=1"), "replay/rec-1");
    EXPECT_EQ(UriPath("rtsp://127.0.0.1:554"), "");
    EXPECT_EQ(UriPath("/a/b"), "a/b");
}

}  // namespace
}  // namespace camsim

/*
 * Tests CRTSPResponseParser, which parses one complete RTSP reply for a given request method into
 * public fields, and ReplyContentLength, which the client uses to frame a reply from its headers.
 * Parse succeeds for the 200 and 401 replies shown when status line, headers and any body are well
 * formed. A failed Parse can still leave fields it already set. One parser object keeps fields
 * across calls: a missing CSeq or session time-out leaves the earlier value, and a bad
 * Content-Base clears the stored one. Most inputs are replies captured from GStreamer's RTSP
 * server or built around them.
 */
#include "media/rtsp_response_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norvane {
namespace {

// Replies captured from GStreamer's RTSP server (Digest authentication).
constexpr char kGst401[] =
    "RTSP/1.0 401 Unauthorized\r\n"
    "CSeq: 1\r\n"
    "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"df7bf9148eaf39c8\"\r\n"
    "Server: GStreamer RTSP server\r\n"
    "Date: Sat, 12 Dec 2026 16:31:08 GMT\r\n"
    "\r\n";

// Its sprop-parameter-sets feed the description's sps and pps, and its control is stream=0.
constexpr char kSdp[] =
    "v=0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z01AHtkAoC/5cBEAAAMAAQAAAwAyDxYuSA==,aOvMsg==\r\n"
    "a=control:stream=0\r\n";

// announcedLength goes into Content-Length regardless of the body, so tests can announce more or
// fewer bytes than they send.
std::string DescribeReply(const std::string& body, std::size_t announcedLength) {
    return "RTSP/1.0 200 OK\r\n"
           "CSeq: 2\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Base: rtsp://127.0.0.1:44047/stream/\r\n"
           "Server: GStreamer RTSP server\r\n"
           "Content-Length: " +
           std::to_string(announcedLength) + "\r\n\r\n" + body;
}

// The Session header has no timeout parameter, and the interleaved channels are 0-1.
constexpr char kGstSetupTcp[] =
    "RTSP/1.0 200 OK\r\n"
    "CSeq: 3\r\n"
    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=761C94BF;mode=\"PLAY\"\r\n"
    "Server: GStreamer RTSP server\r\n"
    "Session: sk6oDVPkzpH9s2Vi\r\n"
    "Date: Sat, 12 Dec 2026 16:31:09 GMT\r\n"
    "\r\n";

TEST(RtspResponseParserTest, ReadsDigestChallenge) {
    CRTSPResponseParser parser;
    ASSERT_TRUE(parser.Parse(kRtspDescribe, kGst401));
    EXPECT_EQ(parser.version, "RTSP/1.0");
    EXPECT_EQ(parser.statusCode, 401u);
    EXPECT_EQ(parser.cseq, 1u);
    EXPECT_EQ(parser.authScheme, kAuthDigest);
    EXPECT_EQ(parser.realm, "GStreamer RTSP Server");
    EXPECT_EQ(parser.nonce, "df7bf9148eaf39c8");
    EXPECT_EQ(parser.description.Media(kMediaKindVideo)->payloadType, 255);  // no body: empty description
}

TEST(RtspResponseParserTest, ReadsDescribeReplyWithSdp) {
    const std::string body = kSdp;
    CRTSPResponseParser parser;
    ASSERT_TRUE(parser.Parse(kRtspDescribe, DescribeReply(body, body.size())));
    EXPECT_EQ(parser.statusCode, 200u);
    EXPECT_EQ(parser.cseq, 2u);
    EXPECT_EQ(parser.contentType, "application/sdp");
    EXPECT_EQ(parser.contentBase, "rtsp://127.0.0.1:44047/stream/");
    EXPECT_EQ(parser.contentLength, body.size());
    EXPECT_EQ(parser.description.Media(kMediaKindVideo)->control, "stream=0");
    EXPECT_EQ(parser.description.pps, (ByteString{0x68, 0xeb, 0xcc, 0xb2}));
}

TEST(RtspResponseParserTest, BodyBeyondContentLengthIsNotParsed) {
    const std::string body = kSdp;
    CRTSPResponseParser parser;
    // Text after the announced length stays out of the SDP, so the description matches the one
    // from the exact body.
    ASSERT_TRUE(parser.Parse(kRtspDescribe, DescribeReply(body + "c=IN IPX bad\r\n", body.size())));
    EXPECT_EQ(parser.description.Media(kMediaKindVideo)->control, "stream=0");
}

TEST(RtspResponseParserTest, ReadsSetupReply) {
    CRTSPResponseParser parser;
    ASSERT_TRUE(parser.Parse(kRtspSetup, kGstSetupTcp));
    EXPECT_EQ(parser.session, "sk6oDVPkzpH9s2Vi");
    // A fresh parser starts at 0, and with no timeout parameter it stays there.
    EXPECT_EQ(parser.sessionTimeout, 0u);
    EXPECT_EQ(parser.interleavedChannel, 0);

    const char twoTransports[] =
        "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\n"
        "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
        "transport: RTP/AVP/TCP;unicast;interleaved=6-7\r\n\r\n";
    // The same parser is reused; the Transport name matches in any case, unlike WWW-Authenticate,
    // and each Transport header overwrites the channel.
    ASSERT_TRUE(parser.Parse(kRtspSetup, twoTransports));
    EXPECT_EQ(parser.interleavedChannel, 6);  // the last Transport header wins
}

TEST(RtspResponseParserTest, SessionHeaderForms) {
    const struct {
        const char* header;
        bool ok;
        const char* session;
        std::uint32_t timeout;
        const char* reason;
    } cases[] = {
        {"Session: 4711;timeout=60", true, "4711", 60, "identifier and time-out"},
        {"Session: 4711;timeout=0", true, "4711", 30, "a zero time-out means 30 s"},
        {"Session: 4711;timeout=soon", true, "4711", 30, "a time-out that is no number means 30 s"},
        {"Session: 4711", true, "4711", 99, "no parameters leave the time-out as it was"},
        {"Session: 4711;mode=x", true, "4711", 99, "other parameters keep the identifier"},
        {"Session: 4711;timeout=99999999999", true, "4711", UINT32_MAX, "a huge time-out saturates"},
        {"Session:4711", false, "", 99, "the space after the colon is required"},
        {"Session: ", false, "", 99, "empty identifier"},
    };
    for (const auto& c : cases) {
        CRTSPResponseParser parser;
        // Presetting 99 shows which forms leave the time-out alone: no parameter or another one
        // keeps it, a zero or non-numeric timeout becomes 30, a value beyond 32 bits saturates,
        // and both failing forms leave the session empty and 99 in place.
        parser.sessionTimeout = 99;
        const std::string reply = std::string("RTSP/1.0 200 OK\r\nCSeq: 5\r\n") + c.header + "\r\n\r\n";
        EXPECT_EQ(parser.Parse(kRtspPlay, reply), c.ok) << c.reason;
        EXPECT_EQ(parser.session, c.session) << c.reason;
        EXPECT_EQ(parser.sessionTimeout, c.timeout) << c.reason;
    }
}

// A Digest challenge without a nonce fails but still records scheme and realm; a later challenge
// overrides an earlier one and empties its nonce; an unknown scheme passes as kAuthNone; the
// header name must match case exactly.
TEST(RtspResponseParserTest, AuthenticationChallenges) {
    const struct {
        const char* headers;
        bool ok;
        std::uint32_t scheme;
        const char* realm;
        const char* nonce;
        const char* reason;
    } cases[] = {
        {"WWW-Authenticate: Digest realm=\"a b\", nonce=\"x\"\r\n", true, kAuthDigest, "a b", "x",
         "quotes are removed, inner spaces kept"},
        {"WWW-Authenticate: Digest realm=\"a b\"\r\n", false, kAuthDigest, "a b", "", "Digest without nonce"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nWWW-Authenticate: Basic realm=\"b\"\r\n", true,
         kAuthBasic, "b", "", "the last challenge decides the scheme"},
        {"WWW-Authenticate: Basic realm=\"cam\"\r\n", true, kAuthBasic, "cam", "", "Basic"},
        {"WWW-Authenticate: Negotiate abc\r\n", true, kAuthNone, "", "", "unknown scheme is accepted and ignored"},
        {"www-authenticate: Basic realm=\"cam\"\r\n", false, kAuthNone, "", "", "the header text must match exactly"},
        {"WWW-Authenticate: \r\n", false, kAuthNone, "", "", "no scheme word"},
    };
    for (const auto& c : cases) {
        CRTSPResponseParser parser;
        const std::string reply = std::string("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n") + c.headers + "\r\n";
        EXPECT_EQ(parser.Parse(kRtspDescribe, reply), c.ok) << c.reason;
        EXPECT_EQ(parser.authScheme, c.scheme) << c.reason;
        EXPECT_EQ(parser.realm, c.realm) << c.reason;
        EXPECT_EQ(parser.nonce, c.nonce) << c.reason;
    }
}

// Every reply must make Parse return false: numbers must be digits and fit 32 bits, the version
// word may hold at most 127 characters, lengths must agree with each other and with the body
// present, interleaved 255 leaves no one-byte channel 256 for RTCP, and values that go back into
// requests must hold no control characters.
TEST(RtspResponseParserTest, FailsClosed) {
    const std::string sdp = kSdp;
    const struct {
        std::uint32_t method;
        std::string reply;
        const char* reason;
    } cases[] = {
        {kRtspOptions, "RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n", "status other than 200 and 401"},
        {kRtspOptions, "", "empty reply"},
        {kRtspOptions, "RTSP/1.0\r\n", "no status code"},
        {kRtspOptions, "RTSP/1.0 OK 200\r\n", "status code is no number"},
        {kRtspOptions, std::string(200, 'R') + " 200 OK\r\n\r\n", "version word beyond 127 characters"},
        {kRtspOptions, "RTSP/1.0 200 OK\r\nCSeq: x\r\n\r\n", "CSeq is no number"},
        {kRtspOptions, "RTSP/1.0 200 OK\r\nCSeq: 99999999999\r\n\r\n", "CSeq beyond 32 bits"},
        {kRtspOptions, "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", "negative length"},
        {kRtspOptions, "RTSP/1.0 200 OK\r\nContent-Base: http://x/\r\n\r\n", "Content-Base without rtsp://"},
        {kRtspOptions, "RTSP/1.0 200 OK\r\nContent-Type: \r\n\r\n", "empty Content-Type"},
        {kRtspDescribe, "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n", "length given but no end of headers"},
        {kRtspDescribe, DescribeReply(sdp, sdp.size() + 1), "body shorter than announced"},
        {kRtspDescribe, DescribeReply(sdp, 4294967295u), "absurd length"},
        {kRtspDescribe, "RTSP/1.0 200 OK\r\nContent-Length: 3\r\ncontent-length: 4\r\n\r\nv=0\r",
         "two different lengths"},
        {kRtspDescribe, DescribeReply("m=video 0 RTP/AVP 96\r\na=fmtp:96 x=1\r\n", 38), "SDP that fails"},
        {kRtspSetup, "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;interleaved=255-256\r\n\r\n",
         "channel leaves no room for RTCP"},
        {kRtspSetup, "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;interleaved=x\r\n\r\n", "channel is no number"},
        // Values the client sends back in its next requests.
        {kRtspOptions, "RTSP/1.0 200 OK\r\nContent-Base: rtsp://x/a\nX-Injected: 1\r\n\r\n",
         "Content-Base with a lone LF"},
        {kRtspSetup, std::string("RTSP/1.0 200 OK\r\nSession: 1234") + '\0' + "5678\r\n\r\n", "session with a NUL"},
        {kRtspDescribe,
         "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"ab\x01"
         "cd\"\r\n\r\n",
         "nonce with a control character"},
    };
    for (const auto& c : cases) {
        CRTSPResponseParser parser;
        EXPECT_FALSE(parser.Parse(c.method, c.reply)) << c.reason;
    }
}

TEST(RtspResponseParserTest, KeepsStatusOfRefusedReplyAndClearsBadContentBase) {
    CRTSPResponseParser parser;
    parser.contentBase = "rtsp://old/";
    EXPECT_FALSE(parser.Parse(kRtspOptions, "RTSP/1.0 200 OK\r\nContent-Base: x\r\n\r\n"));
    EXPECT_EQ(parser.contentBase, "");
    // The refused reply's status is still stored.
    EXPECT_FALSE(parser.Parse(kRtspOptions, "RTSP/1.0 404 Not Found\r\nCSeq: 9\r\n\r\n"));
    EXPECT_EQ(parser.statusCode, 404u);
    EXPECT_EQ(parser.cseq, 0u);  // headers of a refused reply are not read
}

TEST(RtspResponseParserTest, ReplyWithoutCSeqKeepsCounter) {
    CRTSPResponseParser parser;
    // A reply without CSeq leaves the preset 7 instead of zeroing it, which lets the client keep
    // counting.
    parser.cseq = 7;
    ASSERT_TRUE(parser.Parse(kRtspOptions, "RTSP/1.0 200 OK\r\nServer: x\r\n\r\n"));
    EXPECT_EQ(parser.cseq, 7u);
}

// A reply cut at any byte must never parse into values the whole reply did
// not carry: either it fails or every field it set is the whole reply's.
TEST(RtspResponseParserTest, TruncatedRepliesNeverYieldOtherValues) {
    const std::string body = kSdp;
    // A DESCRIBE reply with SDP, a SETUP reply and a 401 challenge, each parsed with the method it
    // answers.
    const std::string replies[] = {DescribeReply(body, body.size()), kGstSetupTcp, kGst401};
    const std::uint32_t methods[] = {kRtspDescribe, kRtspSetup, kRtspDescribe};
    for (int r = 0; r < 3; ++r) {
        const std::string& reply = replies[r];
        CRTSPResponseParser whole;
        ASSERT_TRUE(whole.Parse(methods[r], reply));
        // Each length from 0 to size - 1 gets a fresh parser; prefixes that fail are skipped, and
        // for those that pass the session and nonce may only be a prefix of the whole value while
        // sps and pps must match exactly.
        for (std::size_t length = 0; length < reply.size(); ++length) {
            CRTSPResponseParser cut;
            if (!cut.Parse(methods[r], std::string_view(reply).substr(0, length)))
                continue;
            const std::string where = "reply " + std::to_string(r) + " cut at " + std::to_string(length);
            EXPECT_TRUE(cut.session.empty() || whole.session.starts_with(cut.session)) << where;
            EXPECT_TRUE(cut.nonce.empty() || whole.nonce.starts_with(cut.nonce)) << where;
            EXPECT_TRUE(cut.description.sps.empty() || cut.description.sps == whole.description.sps) << where;
            EXPECT_TRUE(cut.description.pps.empty() || cut.description.pps == whole.description.pps) << where;
        }
    }
}

// The client frames a reply by ReplyContentLength and Parse reads the same
// header: where they disagree, body bytes are left over and taken for the
// start of the next reply (or of the interleaved stream).
TEST(RtspResponseParserTest, FramingLengthIsTheLengthParseReads) {
    struct Row {
        const char* head;  // status line and headers, without the blank line
        std::optional<std::uint32_t> length;
        const char* why;
    };
    // Each head lacks the final blank line; only header lines count, matched in any case with or
    // without a space after the colon, so the name inside a value or in the status line is
    // ignored.
    const Row rows[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 12", 12u, "plain"},
        {"RTSP/1.0 200 OK\r\nCSeq: 3", 0u, "no body"},
        {"RTSP/1.0 200 OK\r\ncontent-LENGTH:12\r\nCSeq: 3", 12u, "no space after the colon, a later header"},
        {"RTSP/1.0 200 OK\r\nX-Note: content-length: 0\r\nContent-Length: 12", 12u, "the name inside a value"},
        {"RTSP/1.0 200 OK content-length: 7\r\nContent-Length: 12", 12u, "the name in the status line"},
        {"RTSP/1.0 200 OK\r\nContent-Length: 12\r\nContent-Length: 12", 12u, "a repeat that agrees"},
        {"RTSP/1.0 200 OK\r\nContent-Length: 12\r\nContent-Length: 5", std::nullopt, "two lengths"},
        {"RTSP/1.0 200 OK\r\nContent-Length: twelve", std::nullopt, "not a number"},
        {"RTSP/1.0 200 OK\r\nContent-Length: 4294967296", std::nullopt, "beyond 32 bits"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // nullopt marks a head that cannot be framed (conflicting lengths, a non-number, a value
        // beyond 32 bits); a head without the header gives 0.
        EXPECT_EQ(ReplyContentLength(row.head), row.length);
        if (!row.length)
            continue;
        CRTSPResponseParser parser;
        // For each head that frames, Parse of head, blank line and that many body bytes must store
        // the same contentLength.
        const std::string reply = std::string(row.head) + "\r\n\r\n" + std::string(*row.length, 'x');
        ASSERT_TRUE(parser.Parse(kRtspPlay, reply));
        EXPECT_EQ(parser.contentLength, *row.length);
    }
}

}  // namespace
}  // namespace norvane

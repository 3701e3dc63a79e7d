/*
 * Checks that CSDPResponseParser::Parse turns an SDP body into an SdpDescription: one slot per
 * media kind (video, audio, data) holding port, profile, payload type, connection address, control
 * and encoding, plus session-wide sps, pps and config bytes taken from fmtp lines. Parse returns
 * false on any line it cannot read, and it resets the description before each run, so a slot no
 * section filled keeps payloadType 255.
 */
#include "media/sdp_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

// The body GStreamer's RTSP server sends for an H.264 clip.
constexpr char kGstreamerSdp[] =
    "v=0\r\n"
    "o=- 2161764415057292595 1 IN IP4 127.0.0.1\r\n"
    "s=Session streamed with GStreamer\r\n"
    "i=rtsp-server\r\n"
    "t=0 0\r\n"
    "a=tool:GStreamer\r\n"
    "a=type:broadcast\r\n"
    "a=control:*\r\n"
    "a=range:npt=now-\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=framerate:25\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z01AHtkAoC/5cBEAAAMAAQAAAwAyDxYuSA==,aOvMsg==;"
    "profile-level-id=4d401e;level-asymmetry-allowed=1\r\n"
    "a=control:stream=0\r\n"
    "a=ts-refclk:local\r\n"
    "a=mediaclk:sender\r\n"
    "a=ssrc:1981584575 cname:user3966320272@host-b68bfd6d\r\n";

// The session-level a=control:* is not what the video slot ends up with: its control comes from
// the a=control line after m=video.
TEST(SdpParserTest, ReadsGstreamerVideoSection) {
    CSDPResponseParser parser;
    ASSERT_TRUE(parser.Parse(kGstreamerSdp));
    const SdpDescription& sdp = parser.Description();
    // Media() is dereferenced without a check because every kind has a slot even when the body
    // never names it (see the audio slot below).
    const MediaDescription& video = *sdp.Media(kMediaKindVideo);
    EXPECT_EQ(video.port, 0);
    EXPECT_EQ(video.profile, "RTP/AVP");
    EXPECT_EQ(video.payloadType, 96);
    EXPECT_EQ(video.address, "0.0.0.0");
    EXPECT_EQ(video.control, "stream=0");
    EXPECT_EQ(video.encoding, "H264/90000");
    // The two comma-separated sprop-parameter-sets values fill sps and pps in that order; with no
    // config= in the fmtp line, config stays empty.
    ASSERT_EQ(sdp.sps.size(), 25u);
    EXPECT_EQ(sdp.sps[0], 0x67);  // NAL type 7
    EXPECT_EQ(sdp.pps, (ByteString{0x68, 0xeb, 0xcc, 0xb2}));
    EXPECT_TRUE(sdp.config.empty());
    // No m=audio line appears in the body, so this slot still holds the reset value.
    EXPECT_EQ(sdp.Media(kMediaKindAudio)->payloadType, 255);  // untouched slot
}

// Traces the per-section rules: the session c= line is not stored, the "/16" suffix is cut from
// the video address, an IN IP6 connection leaves the audio address empty, a non-video fmtp with no
// parameter sets still parses, m=application fills the data slot, and every line of the m=text
// section is skipped. That includes the final line, which has no CRLF.
TEST(SdpParserTest, ReadsSectionsOfEachKind) {
    const std::string body =
        "v=0\r\n"
        "c=IN IP4 10.0.0.9\r\n"  // session level: stored nowhere
        "m=video 5000 RTP/AVP 97\r\n"
        "c=IN IP4 239.1.1.1/16\r\n"
        "a=rtpmap:97 MP4V-ES/90000\r\n"
        "a=fmtp:97 profile-level-id=1;config=000001B001\r\n"
        "a=control:rtsp://cam/video\r\n"
        "m=audio 5002 RTP/AVP 8\r\n"
        "c=IN IP6 ff15::1\r\n"
        "a=rtpmap:8 PCMA/8000\r\n"
        "a=fmtp:8 anything\r\n"
        "a=control:audio\r\n"
        "m=application 5004 RTP/AVP 107\r\n"
        "a=control:meta\r\n"
        "m=text 6000 RTP/AVP 98\r\n"  // unknown kind: its lines are dropped
        "c=IN IP4 1.2.3.4\r\n"
        "a=control:dropped\r\n"
        "a=rtpmap:98 t140/1000";  // last line without CRLF
    CSDPResponseParser parser;
    ASSERT_TRUE(parser.Parse(body));
    const SdpDescription& sdp = parser.Description();
    EXPECT_EQ(sdp.Media(kMediaKindVideo)->port, 5000);
    EXPECT_EQ(sdp.Media(kMediaKindVideo)->address, "239.1.1.1");
    EXPECT_EQ(sdp.Media(kMediaKindVideo)->control, "rtsp://cam/video");
    // Without '=' padding, config is read as hex: "000001B001" gives 00 00 01 B0 01.
    EXPECT_EQ(sdp.config, (ByteString{0x00, 0x00, 0x01, 0xb0, 0x01}));
    EXPECT_EQ(sdp.Media(kMediaKindAudio)->payloadType, 8);
    EXPECT_EQ(sdp.Media(kMediaKindAudio)->address, "");
    EXPECT_EQ(sdp.Media(kMediaKindAudio)->encoding, "PCMA/8000");
    EXPECT_EQ(sdp.Media(kMediaKindData)->port, 5004);
    // The m=application line's 107 is not stored, so the data slot keeps 255.
    EXPECT_EQ(sdp.Media(kMediaKindData)->payloadType, 255);  // not kept for data sections
    EXPECT_EQ(sdp.Media(kMediaKindData)->control, "meta");
}

// Trailing '=' padding makes the parser read config as base64 instead of hex.
TEST(SdpParserTest, ConfigWithPaddingIsBase64) {
    CSDPResponseParser parser;
    ASSERT_TRUE(parser.Parse("m=video 0 RTP/AVP 96\r\na=fmtp:96 config=AAABsA==\r\n"));
    EXPECT_EQ(parser.Description().config, (ByteString{0x00, 0x00, 0x01, 0xb0}));
}

// Each body holds exactly one unreadable line, and any one of them fails the whole parse. A bare
// LF or a stray CR inside a line is rejected rather than taken as a line break.
TEST(SdpParserTest, FailsClosedOnLinesItCannotRead) {
    const struct {
        const char* body;
        const char* reason;
    } cases[] = {
        {"a=fmtp:96 packetization-mode=1\r\n", "fmtp before any m= line"},
        {"m=video 0 RTP/AVP 96\r\na=fmtp:96 packetization-mode=1\r\n", "video fmtp without parameter sets or config"},
        {"m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=Z01AHg==\r\n", "only one parameter set"},
        {"m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=Z01AHg==,!!!\r\n", "PPS decodes to nothing"},
        {"m=video 0 RTP/AVP 96\r\na=fmtp:96 config=\r\n", "empty config"},
        {"m=\r\n", "empty media line"},
        {"m= video 0 RTP/AVP 96\r\n", "empty media type"},
        {"m=video 70000 RTP/AVP 96\r\n", "port beyond 16 bits"},
        {"m=video 0 RTP/AVP 4294967296\r\n", "payload type beyond 7 bits"},
        {"m=video x RTP/AVP 96\r\n", "port is no number"},
        {"c=IN IP4\r\n", "connection line with two fields"},
        {"c=in IP4 1.2.3.4\r\n", "network type must be written IN"},
        {"c=IN IPX 1.2.3.4\r\n", "unknown address type"},
        {"c=IN IP4 /16\r\n", "empty IPv4 address"},
        {"a=control:\r\n", "empty control"},
        {"a=controlx\r\n", "control without ':'"},
        {"m=video 0 RTP/AVP 96\r\na=control:track1\nX-Injected: 1\r\n", "control with a lone LF"},
        {"m=video 0 RTP/AVP 96\r\na=control:track1\r\r\n", "control ending in a lone CR"},
        {"a=rtpmap:96\r\n", "rtpmap without encoding"},
    };
    // Each case gets a fresh parser, so no state carries over from an earlier body.
    for (const auto& c : cases) {
        CSDPResponseParser parser;
        EXPECT_FALSE(parser.Parse(c.body)) << c.reason;
    }
}

TEST(SdpParserTest, ClearsDescriptionBeforeEachParse) {
    CSDPResponseParser parser;
    ASSERT_TRUE(parser.Parse(kGstreamerSdp));
    // An empty body parses successfully and still wipes what the first parse stored.
    ASSERT_TRUE(parser.Parse(""));
    EXPECT_TRUE(parser.Description().sps.empty());
    EXPECT_EQ(parser.Description().Media(kMediaKindVideo)->payloadType, 255);
}

}  // namespace
}  // namespace norvane

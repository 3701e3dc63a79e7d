// The RTSP server end to end on loopback, driven by a hand-written client:
// what it describes, how it delivers, when sessions end, and its faults.

#include <gtest/gtest.h>

#include <thread>

#include "camsim/media/media_server.h"
#include "camsim/media/rtsp_auth.h"
#include "media_test_client.h"

namespace camsim {
namespace {

using namespace std::chrono_literals;
using test::RtspReply;
using test::RtspTestClient;
using test::UdpTestSocket;

// The fixed 12-byte RTP header. The payload is taken as everything after byte 12, with no handling
// of CSRC lists or extensions.
struct RtpView {
    bool marker;
    uint8_t payloadType;
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    std::vector<uint8_t> payload;
};

RtpView ParseRtp(const std::vector<uint8_t>& b) {
    // The marker is the top bit of byte 1 and the payload type its low seven bits. The sequence
    // number is in bytes 2 to 3, the timestamp in 4 to 7 and the SSRC in 8 to 11, all big-endian.
    return {(b[1] & 0x80) != 0,
            uint8_t(b[1] & 0x7F),
            uint16_t(b[2] << 8 | b[3]),
            uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7],
            uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11],
            std::vector<uint8_t>(b.begin() + 12, b.end())};
}

// Appends one RFC 6184 payload to an access unit in Annex B form (4-byte start codes).
void AppendH264(const std::vector<uint8_t>& p, std::vector<uint8_t>& unit) {
    const uint8_t type = p[0] & 0x1F;
    const std::vector<uint8_t> start{0, 0, 0, 1};
    // Each aggregated NAL unit gets its own start code, in the same walk that Depacketize uses.
    if (type == 24) {
        for (size_t at = 1; at + 2 <= p.size();) {
            const size_t size = p[at] << 8 | p[at + 1];
            unit.insert(unit.end(), start.begin(), start.end());
            unit.insert(unit.end(), p.begin() + at + 2, p.begin() + at + 2 + size);
            at += 2 + size;
        }
    } else if (type == 28) {
        // Only the start fragment writes a start code and the rebuilt NAL header. Every fragment
        // then appends the bytes after its two header bytes.
        if (p[1] & 0x80) {
            unit.insert(unit.end(), start.begin(), start.end());
            unit.push_back(uint8_t((p[0] & 0xE0) | (p[1] & 0x1F)));
        }
        unit.insert(unit.end(), p.begin() + 2, p.end());
    } else {
        // A single NAL unit gets a start code followed by the payload as it is.
        unit.insert(unit.end(), start.begin(), start.end());
        unit.insert(unit.end(), p.begin(), p.end());
    }
}

// The "live" mount loops the eight-unit 1080p H.264 clip. The "group" mount is a multicast JPEG
// and A-law pair. A 200 ms sender-report interval makes RTCP show up well within the UDP test's
// reads.
MediaServerOptions LiveOptions() {
    MediaServerOptions options;
    options.clipDirectory = FENNOCAP_TEST_DATA_DIR;
    options.senderReportInterval = 200ms;
    MediaMount live;
    live.tracks.push_back({MediaCodec::H264, "h264_1920x1080_high.h264", 25, {}});
    options.mounts["live"] = live;
    MediaMount group;
    group.tracks.push_back({MediaCodec::Jpeg, "mjpeg_320x240_422.mjpeg", 10, {}});
    group.tracks.push_back({MediaCodec::Pcma, "g711_alaw_8k.raw", 0, {}});
    group.multicast = true;
    group.group = "239.0.0.7";
    group.port = 5600;
    // The TTL of 2 appears as the "/2" suffix in the SDP connection lines.
    group.ttl = 2;
    options.mounts["group"] = group;
    return options;
}

// Returns the Session header's value up to any ";timeout=" parameter, so it can be sent back in
// later requests.
std::string SessionId(const RtspReply& reply) {
    const std::string value = reply.Header("session");
    return value.substr(0, value.find(';'));
}

TEST(MediaServer, InterleavedPlayDeliversTheClipByteForByteAcrossLoops) {
    MediaServer server(LiveOptions());
    ASSERT_TRUE(server.Start());
    RtspTestClient client(server.Port());
    const std::string url = server.Url("live");

    auto describe = client.Request("DESCRIBE", url, "Accept: application/sdp\r\n");
    ASSERT_TRUE(describe);
    EXPECT_EQ(describe->status, 200);
    // The default Content-Base is the request URL with a trailing slash, so "track1" resolves
    // under "live/".
    EXPECT_EQ(describe->Header("content-base"), url + "/");
    EXPECT_EQ(describe->Header("content-type"), "application/sdp");
    const Clip clip = LoadClip(std::string(FENNOCAP_TEST_DATA_DIR) + "/h264_1920x1080_high.h264", MediaCodec::H264, 25);
    // The SPS is base64-encoded into sprop-parameter-sets ahead of a comma, with the PPS after it.
    const std::string sps(clip.sps.begin(), clip.sps.end());
    EXPECT_NE(describe->body.find("sprop-parameter-sets=" + Base64Encode(sps) + ","), std::string::npos)
        << describe->body;
    // A unicast video track is described with port 0.
    EXPECT_NE(describe->body.find("m=video 0 RTP/AVP 96\r\n"), std::string::npos);
    EXPECT_NE(describe->body.find("a=rtpmap:96 H264/90000\r\n"), std::string::npos);
    EXPECT_NE(describe->body.find("a=control:track1\r\n"), std::string::npos);

    auto setup = client.Request("SETUP", url + "/track1", "Transport: RTP/AVP/TCP;unicast\r\n");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->status, 200);
    // With no channels requested, the server assigns 0 for RTP and 1 for RTCP. rfind with position
    // 0 is used as a prefix test.
    EXPECT_EQ(setup->Header("transport").rfind("RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=", 0), 0u)
        << setup->Header("transport");
    // The default session form advertises a 60 s timeout.
    EXPECT_NE(setup->Header("session").find(";timeout=60"), std::string::npos);
    auto play = client.Request("PLAY", url, "Session: " + SessionId(*setup) + "\r\n");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->status, 200);
    const std::string info = play->Header("rtp-info");
    ASSERT_NE(info.find(";seq="), std::string::npos) << info;
    // The sequence value from RTP-Info is the one the first RTP packet must carry. stoul stops at
    // the first character that is not a digit.
    const auto firstSequence = static_cast<uint16_t>(std::stoul(info.substr(info.find(";seq=") + 5)));

    // 12 units: the 8-unit clip plays once and goes on from its start.
    std::vector<std::vector<uint8_t>> units(1);
    std::vector<uint32_t> timestamps;
    std::optional<uint16_t> lastSequence;
    for (int packets = 0; packets < 2000 && units.size() <= 12; ++packets) {
        auto frame = client.ReadFrame(2s);
        ASSERT_TRUE(frame);
        // Channel 1 carries RTCP, so only channel 0 is read as RTP.
        if (frame->channel != 0)
            continue;
        const RtpView rtp = ParseRtp(frame->bytes);
        // Sequence numbers must rise by exactly one, wrapping at 16 bits, starting from the value
        // given in RTP-Info.
        EXPECT_EQ(rtp.sequence, lastSequence ? uint16_t(*lastSequence + 1) : firstSequence);
        lastSequence = rtp.sequence;
        AppendH264(rtp.payload, units.back());
        if (rtp.marker) {
            timestamps.push_back(rtp.timestamp);
            units.emplace_back();
        }
    }
    units.pop_back();
    // SentUnits records each unit the server produced for a mount, with its clip index and RTP
    // timestamp.
    const auto sent = server.SentUnits("live");
    ASSERT_GE(sent.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(units[i], sent[i].bytes) << "unit " << i;
        // The clip has eight units, so sent unit i came from clip index i % 8.
        EXPECT_EQ(sent[i].clipIndex, i % 8);
        EXPECT_EQ(timestamps[i], sent[i].rtpTimestamp);
        if (i > 0) {
            // The timestamp step stays 90000 / 25 = 3600, including the step from unit 7 to unit 8
            // where the clip starts over.
            EXPECT_EQ(timestamps[i] - timestamps[i - 1], 3600u) << "time stamps continue over the loop";
        }
    }
    EXPECT_EQ(client.Request("TEARDOWN", url, "Session: " + SessionId(*setup) + "\r\n")->status, 200);
    // TEARDOWN removes the session at once, without waiting for a timeout.
    EXPECT_EQ(server.SessionCount(), 0u);
}

TEST(MediaServer, UdpDeliverySenderReportsAndByeFromTheDeviceAddress) {
    MediaServer server(LiveOptions());
    ASSERT_TRUE(server.Start());
    RtspTestClient client(server.Port());
    // The two sockets give the client's RTP and RTCP ports.
    UdpTestSocket rtp, rtcp;
    const std::string url = server.Url("live");
    ASSERT_EQ(client.Request("DESCRIBE", url)->status, 200);
    auto setup = client.Request("SETUP", url + "/track1",
                                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(rtp.Port()) + "-" +
                                    std::to_string(rtcp.Port()) + "\r\n");
    ASSERT_EQ(setup->status, 200);
    const std::string transport = setup->Header("transport");
    const auto serverPorts = transport.find("server_port=");
    ASSERT_NE(serverPorts, std::string::npos) << transport;
    // stoi stops at the '-', so this reads only the server's RTP port.
    const int serverRtp = std::stoi(transport.substr(serverPorts + 12));
    EXPECT_EQ(serverRtp % 2, 0) << "RTP on an even port";
    const std::string session = "Session: " + SessionId(*setup) + "\r\n";
    ASSERT_EQ(client.Request("PLAY", url, session)->status, 200);

    std::string from;
    auto packet = rtp.Receive(2s, &from);
    ASSERT_TRUE(packet);
    // RTP must come from the loopback address the RTSP connection used.
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(ParseRtp(*packet).payloadType, 96);

    bool senderReport = false;
    // Up to 20 one-second reads are made. Any RTCP packet that does not match is skipped.
    for (int i = 0; i < 20 && !senderReport; ++i) {
        auto report = rtcp.Receive(1s, &from);
        ASSERT_TRUE(report);
        // Packet type 200 is a sender report. 28 bytes hold the 8-byte header with SSRC plus the
        // 20-byte sender info, with no report blocks.
        senderReport = (*report)[1] == 200 && report->size() == 28 && from == "127.0.0.1";
    }
    EXPECT_TRUE(senderReport);
    ASSERT_EQ(client.Request("TEARDOWN", url, session)->status, 200);
    bool bye = false;
    for (int i = 0; i < 20 && !bye; ++i) {
        auto report = rtcp.Receive(1s);
        ASSERT_TRUE(report);
        // Packet type 203 is BYE, sent on the RTCP port after TEARDOWN.
        bye = (*report)[1] == 203;
    }
    EXPECT_TRUE(bye);
}

TEST(MediaServer, CredentialsByScheme) {
    struct Case {
        AuthMode mode;
        const char* scheme;
        const char* why;
    };
    for (const Case& c :
         {Case{AuthMode::Basic, "Basic", "Basic"}, Case{AuthMode::Digest, "Digest", "RFC 2617 without qop"},
          Case{AuthMode::DigestQop, "Digest", "qop=auth"}}) {
        MediaServerOptions options = LiveOptions();
        options.auth = c.mode;
        options.user = "viewer";
        options.password = "s3cret";
        MediaServer server(options);
        ASSERT_TRUE(server.Start());
        RtspTestClient client(server.Port());
        const std::string url = server.Url("live");
        auto challenge = client.Request("DESCRIBE", url);
        ASSERT_EQ(challenge->status, 401) << c.why;
        const std::string offer = challenge->Header("www-authenticate");
        EXPECT_EQ(offer.rfind(c.scheme, 0), 0u) << offer;
        // OPTIONS is answered without credentials even when DESCRIBE is challenged.
        EXPECT_EQ(client.Request("OPTIONS", url)->status, 200) << "OPTIONS needs no credentials";

        // The lambda builds the Authorization line for a given password. For Digest, HA1 is
        // MD5(user:realm:password) and HA2 is MD5(method:uri). The response is MD5(HA1:nonce:HA2),
        // or MD5(HA1:nonce:nc:cnonce:qop:HA2) with qop.
        auto authorization = [&](const std::string& password) {
            if (c.mode == AuthMode::Basic)
                return "Authorization: Basic " + Base64Encode("viewer:" + password) + "\r\n";
            // substr(7) skips "Digest " in the offer. Basic has already returned by this point.
            auto p = ParseDigestParameters(offer.substr(7));
            const std::string ha1 = Md5Hex("viewer:" + p["realm"] + ":" + password);
            // HA2 is built with DESCRIBE because the lambda's lines are only sent with DESCRIBE.
            const std::string ha2 = Md5Hex("DESCRIBE:" + url);
            std::string line = "Authorization: Digest username=\"viewer\", realm=\"" + p["realm"] + "\", nonce=\"" +
                               p["nonce"] + "\", uri=\"" + url + "\", response=\"";
            if (c.mode == AuthMode::DigestQop) {
                EXPECT_EQ(p["qop"], "auth");
                return line + Md5Hex(ha1 + ":" + p["nonce"] + ":00000001:c0ffee:auth:" + ha2) +
                       "\", qop=auth, nc=00000001, cnonce=\"c0ffee\"\r\n";
            }
            return line + Md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2) + "\"\r\n";
        };
        // A wrong password is refused under each scheme, and the right one is accepted.
        EXPECT_EQ(client.Request("DESCRIBE", url, authorization("wrong"))->status, 401) << c.why;
        EXPECT_EQ(client.Request("DESCRIBE", url, authorization("s3cret"))->status, 200) << c.why;
    }
}

TEST(RtspAuthenticator, Rfc2617ExampleAndNonceBookkeeping) {
    // The user, password and realm of the RFC 2617 example, so the response in the header below
    // must verify.
    RtspAuthenticator auth(AuthMode::DigestQop, "Mufasa", "Circle Of Life", "testrealm@host.com");
    // The fixed nonce source makes Challenge issue the same nonce that the header already quotes.
    auth.SetNonceSource([] { return std::string("dcd98b7102dd2f0e8b11d0f600bfb0c093"); });
    RtspRequest request;
    request.method = "GET";
    const std::string fields =
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
        "response=\"6629fae49393a05397450978507c4ef1\"";
    request.headers = {{"Authorization", fields}};
    // Before any Challenge, the nonce is unknown to the authenticator, so Check rejects it.
    EXPECT_FALSE(auth.Check(request)) << "a nonce the device never issued";
    auth.Challenge();
    EXPECT_TRUE(auth.Check(request)) << "the RFC 2617 section 3.5 example";
    request.method = "POST";
    // Changing the method changes HA2, so the same response no longer matches.
    EXPECT_FALSE(auth.Check(request)) << "the method enters HA2";
}

TEST(MediaServer, ContentBaseAndSessionHeaderForms) {
    struct Case {
        ContentBaseForm base;
        SessionHeaderForm session;
        // The Case fields pair a Content-Base form with a Session form. The expected suffix is
        // appended to the server's base URL, and timeout says whether ";timeout=45" must appear.
        const char* expectedBaseSuffix;  // nullptr = no header
        bool timeout;
    };
    for (const Case& c : {Case{ContentBaseForm::WithSlash, SessionHeaderForm::WithTimeout, "/live/", true},
                          Case{ContentBaseForm::WithoutSlash, SessionHeaderForm::WithoutTimeout, "/live", false},
                          Case{ContentBaseForm::Absent, SessionHeaderForm::WithoutTimeout, nullptr, false}}) {
        MediaServerOptions options = LiveOptions();
        MediaServer server(options);
        ASSERT_TRUE(server.Start());
        // SetForms takes effect after Start, on later requests. 45 is the timeout the WithTimeout
        // form advertises.
        server.SetForms({c.base, c.session, 45, false, false});
        RtspTestClient client(server.Port());
        auto describe = client.Request("DESCRIBE", server.Url("live"));
        if (c.expectedBaseSuffix) {
            EXPECT_EQ(describe->Header("content-base"),
                      "rtsp://127.0.0.1:" + std::to_string(server.Port()) + c.expectedBaseSuffix);
        } else {
            EXPECT_EQ(describe->headers.count("content-base"), 0u);
        }
        auto setup =
            client.Request("SETUP", server.Url("live/track1"), "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
        ASSERT_EQ(setup->status, 200);
        // Channels the client asks for, 4 and 5, are kept rather than replaced by 0 and 1.
        EXPECT_NE(setup->Header("transport").find("interleaved=4-5"), std::string::npos)
            << "the client's channels are kept";
        const std::string session = setup->Header("session");
        EXPECT_EQ(session.find(";timeout=45") != std::string::npos, c.timeout) << session;
        // Without a timeout, the Session header is the bare id with no ';' at all.
        EXPECT_EQ(session.find(';') == std::string::npos, !c.timeout) << session;
    }
}

TEST(MediaServer, UdpSessionsExpireUnlessKeptAlive) {
    MediaServerOptions options = LiveOptions();
    // A 1 s timeout lets expiry be seen within a few seconds.
    options.forms.sessionTimeoutSeconds = 1;
    MediaServer server(options);
    ASSERT_TRUE(server.Start());
    UdpTestSocket rtp, rtcp;
    const std::string transport = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(rtp.Port()) + "-" +
                                  std::to_string(rtcp.Port()) + "\r\n";
    // Two connections each set up their own session on the same client ports.
    RtspTestClient kept(server.Port()), forgotten(server.Port());
    auto keptSetup = kept.Request("SETUP", server.Url("live/track1"), transport);
    auto forgottenSetup = forgotten.Request("SETUP", server.Url("live/track1"), transport);
    ASSERT_EQ(keptSetup->status, 200);
    ASSERT_EQ(forgottenSetup->status, 200);
    EXPECT_EQ(server.SessionCount(), 2u);
    const std::string keptSession = "Session: " + SessionId(*keptSetup) + "\r\n";
    // Ten requests 250 ms apart take 2.5 s, more than twice the timeout. Alternating OPTIONS and
    // GET_PARAMETER shows that either one refreshes the session.
    for (int i = 0; i < 10; ++i) {  // 2.5 s of keep-alives every 250 ms
        ASSERT_EQ(kept.Request(i % 2 ? "GET_PARAMETER" : "OPTIONS", server.Url("live"), keptSession)->status, 200);
        std::this_thread::sleep_for(250ms);
    }
    // Only the session that was never refreshed has expired.
    EXPECT_EQ(server.SessionCount(), 1u);
    // Its id is now unknown, so PLAY returns 454.
    EXPECT_EQ(forgotten.Request("PLAY", server.Url("live"), "Session: " + SessionId(*forgottenSetup) + "\r\n")->status,
              454);
    EXPECT_EQ(kept.Request("PLAY", server.Url("live"), keptSession)->status, 200);
}

TEST(MediaServer, ReceiverReportsKeepASessionAliveWhenTheDeviceCountsThem) {
    MediaServerOptions options = LiveOptions();
    options.forms.sessionTimeoutSeconds = 1;
    options.forms.rtcpKeepsAlive = true;
    MediaServer server(options);
    ASSERT_TRUE(server.Start());
    RtspTestClient client(server.Port());
    UdpTestSocket rtp, rtcp;
    auto setup = client.Request("SETUP", server.Url("live/track1"),
                                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(rtp.Port()) + "-" +
                                    std::to_string(rtcp.Port()) + "\r\n");
    ASSERT_EQ(setup->status, 200);
    const std::string transport = setup->Header("transport");
    // The server's RTCP port is its RTP port plus 1.
    const int serverRtcp = std::stoi(transport.substr(transport.find("server_port=") + 12)) + 1;
    ASSERT_EQ(client.Request("PLAY", server.Url("live"), "Session: " + SessionId(*setup) + "\r\n")->status, 200);
    // An empty receiver report (RFC 3550 6.4.2) to the device's RTCP port every 250 ms for 2.5 s.
    const std::vector<uint8_t> report{0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(serverRtcp));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The sending socket is unbound, so its reports leave from an ephemeral port rather than the
    // client's RTCP port.
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    for (int i = 0; i < 10; ++i) {
        ::sendto(sender, report.data(), report.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(250ms);
    }
    ::close(sender);
    // The session lasts 2.5 s without any RTSP request against a 1 s timeout, because
    // rtcpKeepsAlive counts the receiver reports.
    EXPECT_EQ(server.SessionCount(), 1u) << "no RTSP request for 2.5 s, but reports came";
}

TEST(MediaServer, MulticastMountsAnswerWithTheGroup) {
    MediaServer server(LiveOptions());
    ASSERT_TRUE(server.Start());
    RtspTestClient client(server.Port());
    auto describe = client.Request("DESCRIBE", server.Url("group"));
    ASSERT_EQ(describe->status, 200);
    // The video track uses the mount's port 5600. The audio track uses 5602, two higher, so each
    // track has an RTP and RTCP pair.
    EXPECT_NE(describe->body.find("m=video 5600 RTP/AVP 26\r\nc=IN IP4 239.0.0.7/2\r\n"), std::string::npos)
        << describe->body;
    EXPECT_NE(describe->body.find("m=audio 5602 RTP/AVP 8\r\nc=IN IP4 239.0.0.7/2\r\n"), std::string::npos);
    // A unicast request on a multicast path is answered with the group (the driver's multicast channel asks that way).
    auto setup =
        client.Request("SETUP", server.Url("group/track2"), "Transport: RTP/AVP;unicast;client_port=3556-3557\r\n");
    ASSERT_EQ(setup->status, 200);
    // Whatever client_port asks for, track2 gets the group, port pair and TTL from the mount.
    EXPECT_EQ(setup->Header("transport"), "RTP/AVP;multicast;destination=239.0.0.7;port=5602-5603;ttl=2");
    // No PLAY here: multicast is only ever sent inside a private network namespace.
}

TEST(MediaServer, ReplayRunsItsLengthFastThenSaysByeAndHangsUp) {
    MediaServerOptions options = LiveOptions();
    MediaMount recording;
    recording.tracks.push_back({MediaCodec::H264, "h264_640x360_25fps.h264", 25, {}});
    // durationSeconds caps the replay at 2 s, although the 640x360 clip holds 100 units.
    recording.durationSeconds = 2.0;
    options.mounts[ReplayPath("rec-1")] = recording;
    MediaServer server(options);
    // Replay is sent at eight times real speed.
    server.SetReplaySpeed(8);
    ASSERT_TRUE(server.Start());
    const std::string url = ReplayUri("127.0.0.1", server.Port(), "rec-1");
    RtspTestClient client(server.Port());
    auto describe = client.Request("DESCRIBE", url);
    ASSERT_EQ(describe->status, 200);
    EXPECT_NE(describe->body.find("a=range:npt=0-2.000"), std::string::npos);
    auto setup = client.Request("SETUP", url + "/track1", "Transport: RTP/AVP/TCP;unicast\r\n");
    ASSERT_TRUE(client.Request("PLAY", url, "Session: " + SessionId(*setup) + "\r\n"));

    std::vector<uint32_t> unitTimestamps;
    bool bye = false;
    const auto start = std::chrono::steady_clock::now();
    for (int frames = 0; frames < 5000 && !bye; ++frames) {
        auto frame = client.ReadFrame(3s);
        ASSERT_TRUE(frame);
        // Channel 1 carries RTCP, and byte 1 equal to 203 marks a BYE. Marker packets on channel 0
        // end a unit.
        if (frame->channel == 1) {
            bye = frame->bytes[1] == 203;
        } else if (ParseRtp(frame->bytes).marker) {
            unitTimestamps.push_back(ParseRtp(frame->bytes).timestamp);
        }
    }
    EXPECT_TRUE(bye);
    EXPECT_TRUE(client.WaitClosed(3s)) << "the device hangs up after the recording";
    // 2 s of media at 8x take about 250 ms. The 1900 ms bound leaves slack but stays below real
    // time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms) << "at 8x, 2 s of media take a quarter of that";
    // 2 s at 25 fps gives 50 units.
    ASSERT_EQ(unitTimestamps.size(), 50u) << "2 s at 25 fps";
    // Timestamps keep the real-time step of 3600 per unit whatever the speed: 49 gaps times 3600.
    EXPECT_EQ(unitTimestamps.back() - unitTimestamps.front(), 49u * 3600) << "time stamps of real speed";
}

TEST(MediaServer, FaultsOnDemand) {
    MediaServer server(LiveOptions());
    ASSERT_TRUE(server.Start());
    const std::string url = server.Url("live");
    {
        RtspTestClient client(server.Port());
        // The next SETUP fails once with 503, and the one after that is served normally.
        server.Faults().FailMethod("SETUP", 503, 1);
        EXPECT_EQ(client.Request("SETUP", url + "/track1", "Transport: RTP/AVP/TCP;unicast\r\n")->status, 503);
        EXPECT_EQ(client.Request("SETUP", url + "/track1", "Transport: RTP/AVP/TCP;unicast\r\n")->status, 200)
            << "one use only";
        server.Faults().SetMalformedSdp(true);
        // The malformed SDP contains an empty "m=" line.
        EXPECT_NE(client.Request("DESCRIBE", url)->body.find("\r\nm=\r\n"), std::string::npos);
        server.Faults().SetMalformedSdp(false);
        server.Faults().CloseOn("DESCRIBE");
        // With CloseOn, the server drops the connection without replying, so Request returns
        // nothing.
        EXPECT_FALSE(client.Request("DESCRIBE", url)) << "no reply";
        EXPECT_TRUE(client.WaitClosed(2s));
    }
    const auto log = server.Requests();
    // The log holds four entries: the failed SETUP, the good SETUP, the malformed DESCRIBE and the
    // DESCRIBE that was closed.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].status, 503);
    EXPECT_EQ(log[1].method, "SETUP");
    // The log records the session id given by the successful SETUP.
    EXPECT_FALSE(log[1].session.empty());
    EXPECT_EQ(log[3].status, 0) << "closed instead of answered";

    // RTP faults on a UDP stream.
    RtspTestClient client(server.Port());
    UdpTestSocket rtp, rtcp;
    auto setup = client.Request("SETUP", url + "/track1",
                                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(rtp.Port()) + "-" +
                                    std::to_string(rtcp.Port()) + "\r\n");
    const std::string session = "Session: " + SessionId(*setup) + "\r\n";
    RtpFaults faults;
    // At 100 percent every RTP packet is sent twice, and it is sent from the other loopback
    // address 127.0.0.2.
    faults.duplicatePercent = 100;
    faults.sourceAddress = "127.0.0.2";
    server.Faults().SetRtp(faults);
    ASSERT_EQ(client.Request("PLAY", url, session)->status, 200);
    std::string from;
    auto first = rtp.Receive(2s, &from);
    auto second = rtp.Receive(2s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(from, "127.0.0.2") << "RTP from another source address";
    EXPECT_EQ(*first, *second) << "every packet twice";

    faults = {};
    faults.stall = true;
    server.Faults().SetRtp(faults);
    // The pause lets the stall take effect. The loop then drains packets already queued until 50
    // ms pass without one.
    std::this_thread::sleep_for(100ms);
    while (rtp.Receive(50ms)) {
    }
    // 400 ms of silence shows the stall holds.
    EXPECT_FALSE(rtp.Receive(400ms)) << "stalled: no RTP";
    EXPECT_EQ(client.Request("OPTIONS", url, session)->status, 200) << "while RTSP answers";
    server.Faults().SetRtp({});
    // Clearing the faults resumes RTP on the same session.
    EXPECT_TRUE(rtp.Receive(2s)) << "and RTP comes back";

    std::string error;
    // Restart drops the connections and sessions but binds the same port again.
    ASSERT_TRUE(server.Restart(&error)) << error;
    EXPECT_TRUE(client.WaitClosed(2s)) << "a restart drops the connections";
    EXPECT_EQ(server.SessionCount(), 0u);
    RtspTestClient again(server.Port());
    EXPECT_EQ(again.Request("DESCRIBE", url)->status, 200) << "same port after the restart";
}

TEST(MediaServer, PacketFaultsShapeTheUdpStream) {
    struct Case {
        RtpFaults faults;
        const char* why;
    };
    // With reorder at 100 percent, each packet is held behind the next one, so they arrive in
    // swapped pairs.
    RtpFaults drop, reorder;
    drop.dropPercent = 100;
    reorder.reorderPercent = 100;
    for (const Case& c :
         {Case{drop, "every packet dropped"}, Case{reorder, "every packet held behind its successor"}}) {
        MediaServer server(LiveOptions());
        ASSERT_TRUE(server.Start());
        server.Faults().SetRtp(c.faults);
        RtspTestClient client(server.Port());
        UdpTestSocket rtp, rtcp;
        auto setup = client.Request("SETUP", server.Url("live/track1"),
                                    "Transport: RTP/AVP;unicast;client_port=" + std::to_string(rtp.Port()) + "-" +
                                        std::to_string(rtcp.Port()) + "\r\n");
        ASSERT_EQ(client.Request("PLAY", server.Url("live"), "Session: " + SessionId(*setup) + "\r\n")->status, 200);
        std::vector<uint16_t> sequences;
        while (sequences.size() < 8) {
            auto packet = rtp.Receive(500ms);
            if (!packet)
                break;
            sequences.push_back(ParseRtp(*packet).sequence);
        }
        // When every packet is dropped, none arrive, yet SentUnits still lists the units the
        // server produced.
        if (c.faults.dropPercent == 100) {
            EXPECT_TRUE(sequences.empty()) << c.why;
            EXPECT_FALSE(server.SentUnits("live").empty()) << "the units were still produced";
            continue;
        }
        ASSERT_EQ(sequences.size(), 8u) << c.why;
        for (size_t i = 0; i + 1 < sequences.size(); i += 2) {
            // In each pair the first packet carries the higher sequence number, for example 11
            // then 10.
            EXPECT_EQ(uint16_t(sequences[i] - 1), sequences[i + 1]) << c.why << " at " << i;
        }
    }
}

TEST(MediaServer, RefusesWhatItCannotServe) {
    MediaServer server(LiveOptions());
    ASSERT_TRUE(server.Start());
    RtspTestClient client(server.Port());
    const std::string url = server.Url("live");
    struct Case {
        const char* method;
        std::string uri;
        std::string headers;
        int status;
        const char* why;
    };
    // 404 is returned for an unknown path or track, 461 for a missing or unusable Transport, 454
    // for an unknown or missing session, and 501 for an unimplemented method.
    const std::vector<Case> cases = {
        {"DESCRIBE", server.Url("nothing"), "", 404, "unknown path"},
        {"SETUP", url + "/track2", "Transport: RTP/AVP/TCP;unicast\r\n", 404, "no second track"},
        {"SETUP", url + "/track1", "Transport: RAW/RAW/UDP;unicast\r\n", 461, "transport it cannot serve"},
        {"SETUP", url + "/track1", "", 461, "no Transport header"},
        {"PLAY", url, "Session: 0BADF00D\r\n", 454, "unknown session"},
        {"TEARDOWN", url, "", 454, "no session"},
        {"RECORD", url, "", 501, "method it does not implement"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client.Request(c.method, c.uri, c.headers)->status, c.status) << c.why;
    // A header block that never ends is cut off rather than buffered.
    RtspTestClient flooder(server.Port());
    // The header line alone is longer than kMaxRtspHeaderBytes, so the server closes the
    // connection instead of replying.
    flooder.Request("DESCRIBE", url, "X-Long: " + std::string(kMaxRtspHeaderBytes, 'a') + "\r\n");
    EXPECT_TRUE(flooder.WaitClosed(2s));
}

}  // namespace
}  // namespace camsim

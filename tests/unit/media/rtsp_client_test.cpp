/*
 * Drives CBaseRTSPClient against a ScriptedRtspServer on loopback, whose script maps each request
 * and its index to a reply. The tests check the exact requests the client sends, its CSeq and
 * authentication handling, interleaved packet delivery and how sessions end. Each test opens a
 * client with settings from SettingsFor and waits on the server's request count or on
 * RecordingUser's condition variable. It then calls Close before reading the recorded requests.
 * RecordingUser collects the callbacks made from the client's thread under a mutex; the fixture's
 * TearDown fails a test for any line the fake driver logged, and StuckUser holds that thread
 * inside a callback past Close.
 */
#include "media/rtsp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "../../support/fake_driver.h"
#include "media/md5.h"
#include "rtsp_scripted_server.h"

namespace norvane {
namespace {

using fennocap::test::ScriptedRtspServer;
using Action = ScriptedRtspServer::Action;
using namespace std::chrono_literals;

// SDP with a single video medium whose control attribute is track1; the tests expect that value in
// SdpInfoReceived and appended to the base URL in SETUP.
constexpr char kSdp[] =
    "v=0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z01AHtkAoC/5cBEAAAMAAQAAAwAyDxYuSA==,aOvMsg==\r\n"
    "a=control:track1\r\n";

// Returns the text between "CSeq: " and the next CRLF, or an empty string when the request has
// none; for "CSeq: 12\r\n" at offset 0 the length is 8 - 0 - 6 = 2, giving "12".
std::string CSeqOf(const std::string& request) {
    const std::size_t at = request.find("CSeq: ");
    return at == std::string::npos ? "" : request.substr(at + 6, request.find("\r\n", at) - at - 6);
}

// Echoes the request's CSeq so the client can match the reply; extra headers must already end in
// CRLF, and Content-Length is added only for a non-empty body, so a bodiless reply ends right
// after the blank line.
std::string Ok(const std::string& request, const std::string& headers = "", const std::string& body = "") {
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + CSeqOf(request) + "\r\n" + headers;
    if (!body.empty())
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return reply + "\r\n" + body;
}

// rfind starting at position 0 can only match at the very start, so this is a prefix test on the
// request line.
bool Is(const std::string& request, const char* method) {
    return request.rfind(method, 0) == 0;
}

// A server that plays along: DESCRIBE with the SDP, SETUP with a session, 200
// for everything else.
Action FriendlyServer(const std::string& request, std::size_t) {
    if (Is(request, "DESCRIBE"))
        return {Ok(request, "Content-Type: application/sdp\r\n", kSdp)};
    if (Is(request, "SETUP"))
        return {Ok(request, "Session: 12345678;timeout=60\r\nTransport: RTP/AVP;unicast\r\n")};
    return {Ok(request, "Session: 12345678\r\n")};
}

// Records what the client reports to its owner; every callback locks mutex_, and the two that
// tests wait on, packets and session end, also wake changed_.
class RecordingUser : public IRTSPClientUser {
public:
    bool SdpInfoReceived(const SdpDescription& description) override {
        std::lock_guard<std::mutex> guard(mutex_);
        control = description.Media(kMediaKindVideo)->control;
        ++sdpCount;
        // Returning false refuses the SDP; RefusedSdpTearsDown sets acceptSdp to false and expects
        // a TEARDOWN straight after DESCRIBE.
        return acceptSdp;
    }
    void OnInterleavedPacket(const CRTPPacket& packet) override {
        std::lock_guard<std::mutex> guard(mutex_);
        sequences.push_back(packet.GetSequenceNumber());
        changed_.notify_all();
    }
    void OnRemoteBye() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++byes;
    }
    void OnSessionEnded() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++ended;
        changed_.notify_all();
    }
    // The predicate form counts a callback that fired before the wait began and ignores spurious
    // wake-ups; each wait returns false when the limit passes first.
    bool WaitEnded(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return ended > 0; });
    }
    bool WaitPackets(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return sequences.size() >= count; });
    }

    // Public so tests can set acceptSdp before Open and read the counts and values after Close.
    bool acceptSdp = true;
    int sdpCount = 0;
    std::string control;
    std::vector<std::uint16_t> sequences;
    int byes = 0;
    int ended = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

class RtspClientTest : public ::testing::Test {
protected:
    // The client writes no log lines of its own; any line would be its thread
    // failing to stop in time.
    void TearDown() override {
        for (const auto& line : driver_.Lines())
            ADD_FAILURE() << line.text;
    }

    // Loopback settings with credentials admin and secret, client ports 5000-5001 that appear in
    // the UDP and TCP Transport lines, and a 2 s receive time-out that some tests change.
    RtspClientSettings SettingsFor(const ScriptedRtspServer& server) {
        RtspClientSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server.Port();
        settings.path = "/live/ch1";
        settings.user = "admin";
        settings.password = "secret";
        settings.clientRtpPort = 5000;
        settings.clientRtcpPort = 5001;
        settings.receiveTimeoutMs = 2000;
        return settings;
    }

    // Given to every client the fixture's tests create; whatever it logs is what TearDown reports.
    fennocap::test::FakeDriver driver_;
    RecordingUser user_;
};

TEST_F(RtspClientTest, DigestSessionSendsExactRequests) {
    const std::string digestChallenge = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\"\r\n";
    // The first request gets a 401 with CSeq 7 whatever it sent, so the retried DESCRIBE must
    // carry 8 and SETUP, PLAY and TEARDOWN 9, 10 and 11.
    ScriptedRtspServer server([&](const std::string& request, std::size_t index) -> Action {
        if (index == 0) {
            // 401 echoing a CSeq of its own: the retry must continue from it.
            return {"RTSP/1.0 401 Unauthorized\r\nCSeq: 7\r\n" + digestChallenge + "\r\n"};
        }
        if (Is(request, "DESCRIBE")) {
            // A Content-Base with port 0, unlike the real server port, so the expected SETUP, PLAY
            // and TEARDOWN URLs prove the client takes their base from Content-Base and not from
            // its settings.
            return {Ok(request, "Content-Base: rtsp://127.0.0.1:" + std::to_string(0) + "/base/\r\n", kSdp)};
        }
        return FriendlyServer(request, index);
    });
    CBaseRTSPClient client(&driver_, "cam1");
    ASSERT_TRUE(client.Open(SettingsFor(server), &user_, kRtpOverUdp));
    // Open returns before the exchange is over, so the test waits for the four requests before
    // closing.
    ASSERT_TRUE(server.WaitForRequests(4, 5s));  // DESCRIBE, DESCRIBE, SETUP, PLAY
    client.Close();
    ASSERT_TRUE(user_.WaitEnded(1s));
    // The server may record the TEARDOWN after the client gave up on its reply.
    server.WaitForRequests(5, 2s);

    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live/ch1";
    // Recomputes the expected header: HA1 is MD5 of user:realm:password, the response is MD5 of
    // HA1, the nonce and MD5 of method:uri, with no qop, so any wrong field or URI changes the
    // response.
    auto digest = [](const char* method, const std::string& uri) {
        const std::string ha1 = CMd5::HexHash("admin:cam:secret");
        const std::string response = CMd5::HexHash(ha1 + ":n0nce:" + CMd5::HexHash(std::string(method) + ":" + uri));
        return "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"n0nce\", uri=\"" + uri +
               "\", response=\"" + response + "\"\r\n";
    };
    const std::string contentBase = "rtsp://127.0.0.1:0/base/";
    // The first DESCRIBE has no Authorization; after the challenge every request carries a Digest
    // line computed for its own method.
    const std::vector<std::string> expected = {
        "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Norvane\r\nAccept: application/sdp\r\n\r\n",
        "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 8\r\n" + digest("DESCRIBE", base) +
            "User-Agent: Norvane\r\nAccept: application/sdp\r\n\r\n",
        // The track URL names the track; the Digest URI stays the base URL.
        "SETUP " + contentBase + "track1 RTSP/1.0\r\nCSeq: 9\r\n" + digest("SETUP", contentBase) +
            "User-Agent: Norvane\r\nTransport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n",
        "PLAY " + contentBase + " RTSP/1.0\r\nCSeq: 10\r\n" + digest("PLAY", contentBase) +
            "User-Agent: Norvane\r\nSession: 12345678\r\nRange: npt=0.000-\r\n\r\n",
        "TEARDOWN " + contentBase + " RTSP/1.0\r\nCSeq: 11\r\n" + digest("TEARDOWN", contentBase) +
            "User-Agent: Norvane\r\nSession: 12345678\r\n\r\n",
    };
    // Comparing whole texts also pins the header order and the User-Agent line on every request.
    EXPECT_EQ(server.Requests(), expected);
    EXPECT_EQ(user_.control, "track1");
}

TEST_F(RtspClientTest, ReplyWithoutCSeqKeepsCounter) {
    ScriptedRtspServer server([](const std::string& request, std::size_t index) -> Action {
        // Keeps FriendlyServer's replies but drops CSeq from the SETUP reply; PLAY must still
        // carry 3, one past SETUP's 2.
        Action action = FriendlyServer(request, index);
        if (Is(request, "SETUP"))
            action.reply = "RTSP/1.0 200 OK\r\nSession: 1\r\n\r\n";
        return action;
    });
    CBaseRTSPClient client(&driver_, "cam1");
    RtspClientSettings settings = SettingsFor(server);
    // The custom range must reach PLAY's Range header unchanged in place of npt=0.000-.
    settings.range = "clock=20260101T000000Z-";
    ASSERT_TRUE(client.Open(settings, &user_, kRtpOverTcp));
    ASSERT_TRUE(server.WaitForRequests(3, 5s));
    client.Close();
    server.WaitForRequests(4, 2s);
    const auto requests = server.Requests();
    // DESCRIBE, SETUP, PLAY and the TEARDOWN sent by Close.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(CSeqOf(requests[1]), "2");
    EXPECT_EQ(CSeqOf(requests[2]), "3");  // the SETUP reply carried none
    // kRtpOverTcp still announces client ports, unlike kRtpInterleaved.
    EXPECT_NE(requests[1].find("Transport: RTP/AVP/TCP;unicast;client_port=5000-5001\r\n"), std::string::npos);
    EXPECT_NE(requests[2].find("Range: clock=20260101T000000Z-\r\n"), std::string::npos);
}

TEST_F(RtspClientTest, UnauthorizedForeverFailsAfterOneRetry) {
    // Every request, including the one with credentials, gets a Basic challenge.
    ScriptedRtspServer server([](const std::string& request, std::size_t) -> Action {
        return {"RTSP/1.0 401 Unauthorized\r\nCSeq: " + CSeqOf(request) +
                "\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"};
    });
    CBaseRTSPClient client(&driver_, "cam1");
    ASSERT_TRUE(client.Open(SettingsFor(server), &user_, kRtpOverUdp));
    ASSERT_TRUE(user_.WaitEnded(5s));
    client.Close();
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);  // no TEARDOWN after a failed DESCRIBE
    // The second request is the single retry with Basic credentials built from the settings.
    EXPECT_EQ(requests[1].find("Authorization: Basic YWRtaW46c2VjcmV0\r\n") != std::string::npos, true);
    EXPECT_EQ(user_.sdpCount, 0);
}

TEST_F(RtspClientTest, APathWithAControlCharacterNeverReachesTheDevice) {
    // Each path holds a control character other than CR or LF: vertical tab, 0x01 and DEL. Open
    // still succeeds, but the session must end before any request reaches the server.
    for (const char* path : {"/live\vX-Injected: 1", "/live\x01", "/live\x7f"}) {
        SCOPED_TRACE(path);
        ScriptedRtspServer server([](const std::string& request, std::size_t) -> Action {
            return {"RTSP/1.0 404 Not Found\r\nCSeq: " + CSeqOf(request) + "\r\n\r\n"};
        });
        // A fresh user per path; with the fixture's user_, WaitEnded would return at once from the
        // second path on.
        RecordingUser user;
        CBaseRTSPClient client(&driver_, "cam1");
        RtspClientSettings settings = SettingsFor(server);
        settings.path = path;
        ASSERT_TRUE(client.Open(settings, &user, kRtpOverUdp));
        ASSERT_TRUE(user.WaitEnded(5s));
        client.Close();
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST_F(RtspClientTest, NoDowngradeFromDigestToBasic) {
    ScriptedRtspServer server([](const std::string& request, std::size_t) -> Action {
        return {"RTSP/1.0 401 Unauthorized\r\nCSeq: " + CSeqOf(request) +
                "\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"};
    });
    CBaseRTSPClient client(&driver_, "cam1");
    RtspClientSettings settings = SettingsFor(server);
    // Settings demand Digest, so a server offering only Basic must get no credentials and the
    // client stops after the first DESCRIBE.
    settings.authScheme = kAuthDigest;
    ASSERT_TRUE(client.Open(settings, &user_, kRtpOverUdp));
    ASSERT_TRUE(user_.WaitEnded(5s));
    client.Close();
    ASSERT_EQ(server.Requests().size(), 1u);
}

TEST_F(RtspClientTest, RefusedSdpTearsDown) {
    // SdpInfoReceived will return false, so the client must send TEARDOWN after DESCRIBE instead
    // of SETUP.
    user_.acceptSdp = false;
    ScriptedRtspServer server(FriendlyServer);
    CBaseRTSPClient client(&driver_, "cam1");
    RtspClientSettings settings = SettingsFor(server);
    settings.receiveTimeoutMs = 0;  // no time-out, as for the socket option
    ASSERT_TRUE(client.Open(settings, &user_, kRtpOverUdp));
    ASSERT_TRUE(user_.WaitEnded(5s));
    client.Close();
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(Is(requests[1], "TEARDOWN"));
}

TEST_F(RtspClientTest, KeepAliveAfterPlay) {
    ScriptedRtspServer server(FriendlyServer);
    CBaseRTSPClient client(&driver_, "cam1");
    ASSERT_TRUE(client.Open(SettingsFor(server), &user_, kRtpOverUdp));
    // The fourth request, arriving within 6 s of Open, must be an OPTIONS carrying the session
    // from SETUP; Close then sends TEARDOWN last.
    ASSERT_TRUE(server.WaitForRequests(4, 6s));
    client.Close();
    server.WaitForRequests(5, 2s);
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_TRUE(Is(requests[3], "OPTIONS")) << requests[3];
    EXPECT_NE(requests[3].find("Session: 12345678\r\n"), std::string::npos);
    EXPECT_TRUE(Is(requests.back(), "TEARDOWN")) << requests.back();
}

// Faults of the peer: each must end the session (or let Close end it) within
// generous bounds instead of hanging or reporting success.
TEST_F(RtspClientTest, SurvivesMisbehavingServers) {
    // More than 40000 bytes of headers with no blank line to end them.
    const std::string endlessHeaders = [] {
        std::string text = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n";
        while (text.size() < 40000)
            text += "X-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
        return text;
    }();
    // Each script answers every request the same way; the second Action member is true in the
    // cases whose reason says the server closes.
    const struct {
        ScriptedRtspServer::Script script;
        const char* reason;
    } cases[] = {
        {[](const std::string&, std::size_t) {
             return Action{"", true};
         },
         "closes instead of answering"},
        {[](const std::string&, std::size_t) { return Action{"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Le"}; },
         "stalls in the middle of the headers"},
        {[](const std::string&, std::size_t) {
             return Action{"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 500\r\n\r\nv=0\r\n"};
         },
         "stalls in the middle of the body"},
        {[](const std::string&, std::size_t) {
             return Action{"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 500\r\n\r\nv=0\r\n", true};
         },
         "closes in the middle of the body"},
        {[&](const std::string&, std::size_t) { return Action{endlessHeaders}; }, "headers that never end"},
        {[](const std::string&, std::size_t) {
             // Announces a 100000000-byte body, beyond what the client accepts, so it must give up
             // rather than wait for it.
             return Action{"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 100000000\r\n\r\nv=0\r\n"};
         },
         "a body beyond the bound"},
        {[](const std::string&, std::size_t) { return Action{"HTTP/1.1 500 Oops\r\n\r\n"}; }, "an error status"},
    };
    // A fresh server, client and user per case; with a 500 ms receive time-out the session must
    // end within 3 s and the case within 4 s, with no SDP delivered and OnSessionEnded called
    // exactly once.
    for (const auto& c : cases) {
        RecordingUser user;
        ScriptedRtspServer server(c.script);
        CBaseRTSPClient client(&driver_, "cam1");
        RtspClientSettings settings = SettingsFor(server);
        settings.receiveTimeoutMs = 500;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Open(settings, &user, kRtpOverUdp)) << c.reason;
        EXPECT_TRUE(user.WaitEnded(3s)) << c.reason;
        client.Close();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.reason;
        EXPECT_EQ(user.sdpCount, 0) << c.reason;
        EXPECT_EQ(user.ended, 1) << c.reason;
    }
}

TEST_F(RtspClientTest, CloseInterruptsStalledReply) {
    // The reply stops after the status code and the connection stays open, leaving the client in a
    // read that its 5 s receive time-out would not end before the 2 s limit checked below.
    ScriptedRtspServer server([](const std::string&, std::size_t) { return Action{"RTSP/1.0 200"}; });
    CBaseRTSPClient client(&driver_, "cam1");
    RtspClientSettings settings = SettingsFor(server);
    settings.receiveTimeoutMs = 5000;
    ASSERT_TRUE(client.Open(settings, &user_, kRtpOverUdp));
    ASSERT_TRUE(server.WaitForRequests(1, 2s));
    const auto start = std::chrono::steady_clock::now();
    // Close must cut the pending read short and still report the end to the owner once.
    client.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(user_.ended, 1);
}

TEST_F(RtspClientTest, InterleavedSessionDeliversPacketsUntilBye) {
    ScriptedRtspServer* serverPointer = nullptr;
    ScriptedRtspServer server([&](const std::string& request, std::size_t index) -> Action {
        if (Is(request, "SETUP")) {
            // The reply assigns channels 4-5, so "$" frames on channel 4 carry RTP and channel 5
            // RTCP.
            return {Ok(request, "Session: 77\r\nTransport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n")};
        }
        if (Is(request, "PLAY")) {
            // A 13-byte packet the test expects as sequence 42; setting byte 3 to 43 gives the
            // second packet the 43 checked at the end. Each frame header below is '$', a channel
            // byte and the two-byte length 13.
            std::string rtp = {char(0x80), 96, 0, 42, 0, 0, 0, 0, 0, 0, 0, 1, 0x65};
            std::string other = rtp;
            other[3] = 43;
            // The reply, then a frame on the RTP channel, one on a channel
            // nobody set up, and one split by the test into two sends.
            return {Ok(request, "Session: 77\r\n") + "$\x04" + std::string("\0\x0d", 2) + rtp + "$\x09" +
                    std::string("\0\x0d", 2) + rtp + "$\x04" + std::string("\0\x0d", 2) + other.substr(0, 5)};
        }
        return FriendlyServer(request, index);
    });
    serverPointer = &server;
    CBaseRTSPClient client(&driver_, "cam1");
    ASSERT_TRUE(client.Open(SettingsFor(server), &user_, kRtpInterleaved));
    // The first channel-4 frame comes with the PLAY reply; the channel-9 copy must be dropped, or
    // 42 would be recorded twice.
    ASSERT_TRUE(user_.WaitPackets(1, 5s));
    const std::string rest = std::string("\x00\x00\x00\x00\x00\x00\x00\x01\x65", 9);
    // An 8-byte frame on channel 5, which the client must report through OnRemoteBye and which
    // ends the session.
    const std::string bye = std::string("$\x05\x00\x08", 4) + std::string("\x81\xcb\x00\x01\x00\x00\x00\x01", 8);
    // Completes the frame whose first five bytes came with the PLAY reply, so the client has to
    // hold a partial frame between reads.
    ASSERT_TRUE(serverPointer->SendRaw(std::string("\x00\x2b\x00\x00", 4) + rest.substr(4)));
    ASSERT_TRUE(user_.WaitPackets(2, 5s));
    ASSERT_TRUE(serverPointer->SendRaw(bye));
    ASSERT_TRUE(user_.WaitEnded(5s));
    client.Close();

    EXPECT_EQ(user_.sequences, (std::vector<std::uint16_t>{42, 43}));
    EXPECT_EQ(user_.byes, 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // The interleaved SETUP names no client ports; the channels used come from the server's reply.
    EXPECT_NE(requests[1].find("Transport: RTP/AVP/TCP;unicast\r\n"), std::string::npos);
    EXPECT_TRUE(Is(requests[2], "PLAY"));
    EXPECT_TRUE(Is(requests[3], "TEARDOWN"));
}

TEST_F(RtspClientTest, OpenFailsWithoutServer) {
    CBaseRTSPClient client(&driver_, "cam1");
    // Each Open must fail before a session starts: an empty host, a null user, then a port no
    // longer listening; none of them may call OnSessionEnded.
    RtspClientSettings settings;
    settings.host = "";
    EXPECT_FALSE(client.Open(settings, &user_, kRtpOverUdp));
    settings.host = "127.0.0.1";
    EXPECT_FALSE(client.Open(settings, nullptr, kRtpOverUdp));
    settings.port = [] {
        ScriptedRtspServer gone([](const std::string&, std::size_t) { return Action{}; });
        return gone.Port();
    }();  // a port that just stopped listening
    EXPECT_FALSE(client.Open(settings, &user_, kRtpOverUdp));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(user_.ended, 0);
}

// However TCP cuts a reply, the client must read exactly that reply: the
// pieces straddle the first read (256 bytes) and the 512-byte chunks.
TEST_F(RtspClientTest, RepliesArrivingInPieces) {
    for (std::size_t chunk : {1u, 7u, 255u, 256u, 257u, 511u, 512u, 513u}) {
        RecordingUser user;
        // chunk is captured by reference, and the server sends each reply in pieces of that many
        // bytes.
        ScriptedRtspServer server([&](const std::string& request, std::size_t index) {
            Action action = FriendlyServer(request, index);
            // Long headers push the SDP past the first 512 bytes.
            if (Is(request, "DESCRIBE")) {
                action.reply = Ok(request, "X-Filler: " + std::string(600, 'f') + "\r\n", kSdp);
            }
            action.chunk = chunk;
            return action;
        });
        CBaseRTSPClient client(&driver_, "cam1");
        RtspClientSettings settings = SettingsFor(server);
        settings.receiveTimeoutMs = 10000;  // a reply sent a byte a millisecond takes a while
        ASSERT_TRUE(client.Open(settings, &user, kRtpOverUdp));
        EXPECT_TRUE(server.WaitForRequests(3, 15s)) << "chunk " << chunk;
        client.Close();
        // track1 shows the SDP behind the filler was read whole.
        EXPECT_EQ(user.control, "track1") << "chunk " << chunk;
        const auto requests = server.Requests();
        ASSERT_GE(requests.size(), 3u) << "chunk " << chunk;
        // CSeq 3 on PLAY shows the SETUP reply was framed exactly, with no byte left over or
        // swallowed.
        EXPECT_EQ(CSeqOf(requests[2]), "3") << "chunk " << chunk;
    }
}

// A loopback connect never completes inside the call, so it shows whether the
// connect is polled at all.
TEST_F(RtspClientTest, ConnectTimeoutBelowOnePollFails) {
    // The script sends nothing, so only the connect matters here.
    ScriptedRtspServer server([](const std::string&, std::size_t) { return Action{}; });
    RtspClientSettings settings = SettingsFor(server);
    CBaseRTSPClient client(&driver_, "cam1");
    // The same client must fail at 99 ms and succeed at 100 ms, and the failed Open must not stop
    // the next one.
    settings.connectTimeoutMs = 99;
    EXPECT_FALSE(client.Open(settings, &user_, kRtpOverUdp));
    settings.connectTimeoutMs = 100;
    EXPECT_TRUE(client.Open(settings, &user_, kRtpOverUdp));
    client.Close();
}

}  // namespace
}  // namespace norvane

namespace norvane {
namespace {

// An owner whose SDP callback hangs past the client's stop limit.
class StuckUser : public IRTSPClientUser {
public:
    // Entered before Close; only calls that start after it returns count.
    bool SdpInfoReceived(const SdpDescription&) override {
        Count();
        entered = true;
        // Holds the client's thread for up to 10000 x 1 ms, far past the 1100 ms stop limit, until
        // the test sets release.
        for (int i = 0; i < 10000 && !release; ++i)
            std::this_thread::sleep_for(1ms);
        return true;
    }
    void OnInterleavedPacket(const CRTPPacket&) override { Count(); }
    void OnRemoteBye() override { Count(); }
    void OnSessionEnded() override { Count(); }
    // Counts only callbacks made after the test has marked Close as returned; any count above zero
    // means the owner was called after Close.
    void Count() {
        if (closeReturned)
            ++callsAfterClose;
    }
    // Atomics, since the client's thread and the test thread share them without a lock.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> closeReturned{false};
    std::atomic<int> callsAfterClose{0};
};

// A plain TEST without the fixture, because the driver is expected to log the stop warning that
// the fixture's TearDown would count as a failure.
TEST(RtspClientLifetimeTest, OwnerIsNotCalledAfterCloseReturnedEvenWhenCloseGaveUpOnTheThread) {
    ScriptedRtspServer server(FriendlyServer);
    fennocap::test::FakeDriver driver;
    StuckUser user;
    CBaseRTSPClient client(&driver, "cam1");
    RtspClientSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.Port();
    settings.sendTimeoutMs = 50;
    settings.receiveTimeoutMs = 50;  // stop limit: 2 x 50 + 1000 ms
    ASSERT_TRUE(client.Open(settings, &user, kRtpOverUdp));
    // Polls for up to about 5 s so that Close starts while the callback is blocked.
    for (int i = 0; i < 5000 && !user.entered; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(user.entered);

    const auto start = std::chrono::steady_clock::now();
    client.Close();
    // Set only after Close returns, so callbacks made during Close are not counted.
    user.closeReturned = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Close gives up after 1100 ms, logs the warning exactly once and returns with the thread
    // still in the callback.
    EXPECT_EQ(driver.CountContaining("was not stopped during 1100 milliseconds and will be terminated!"), 1u);
    EXPECT_TRUE(client.IsRunning());
    EXPECT_FALSE(client.Open(settings, &user, kRtpOverUdp)) << "not while the old session's thread runs";

    user.release = true;  // the callback returns; the thread tears down and ends
    for (int i = 0; i < 5000 && client.IsRunning(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(client.IsRunning());
    // Not even the teardown's OnSessionEnded after release may reach the owner, since Close had
    // already returned.
    EXPECT_EQ(user.callsAfterClose, 0);
}

}  // namespace
}  // namespace norvane

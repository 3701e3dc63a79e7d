#include "media/rtsp_transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "../../support/fake_driver.h"
#include "base/log_levels.h"
#include "media/md5.h"
#include "media/rtsp_client.h"
#include "rtsp_scripted_server.h"

namespace norvane {
namespace {

using fennocap::test::ScriptedRtspServer;
using Action = ScriptedRtspServer::Action;
using namespace std::chrono_literals;

// Keeps the level-4 lines a host that asked for debug lines would receive.
class DebugDriver : public fennocap::test::FakeDriver {
public:
    void Log(uint32_t level, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        std::string text = FormatLogText(format, arguments);
        va_end(arguments);
        std::lock_guard<std::mutex> guard(mutex_);
        if (level == kLogSuppressed)
            debug_.push_back(text);
        else
            other_.push_back(text);
        changed_.notify_all();
    }
    std::vector<std::string> Debug() {
        std::lock_guard<std::mutex> guard(mutex_);
        return debug_;
    }
    std::vector<std::string> Other() {
        std::lock_guard<std::mutex> guard(mutex_);
        return other_;
    }
    // The transcript lines ("first failed ..."), waiting for the first.
    std::vector<std::string> Transcripts(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(mutex_);
        std::vector<std::string> found;
        changed_.wait_for(guard, limit, [&] {
            found.clear();
            for (const std::string& line : debug_)
                if (line.find(": first failed ") != std::string::npos)
                    found.push_back(line);
            return !found.empty();
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> debug_;
    std::vector<std::string> other_;
};

class SilentUser : public IRTSPClientUser {
public:
    bool SdpInfoReceived(const SdpDescription&) override { return true; }
    void OnInterleavedPacket(const CRTPPacket&) override {}
    void OnRemoteBye() override {}
    void OnSessionEnded() override {}
};

std::string CSeqOf(const std::string& request) {
    const std::size_t at = request.find("CSeq: ");
    return at == std::string::npos ? "" : request.substr(at + 6, request.find("\r\n", at) - at - 6);
}

std::string Reply(const std::string& request, const std::string& status, const std::string& headers = "",
                  const std::string& body = "") {
    std::string reply = "RTSP/1.0 " + status + "\r\nCSeq: " + CSeqOf(request) + "\r\n" + headers;
    if (!body.empty())
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return reply + "\r\n" + body;
}

constexpr char kSdp[] =
    "v=0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=control:track1\r\n";

TEST(RtspTranscriptCredentials, AreRemovedFromEveryKindOfLine) {
    struct Case {
        const char* line;
        const char* kept;
        const char* reason;
    };
    const Case cases[] = {
        {"Authorization: Basic YWRtaW46c2VjcmV0", "Authorization: Basic (credentials removed)", "Basic value"},
        {"authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"n\", uri=\"rtsp://h/\", response=\"0f\"",
         "authorization: Digest (credentials removed)", "Digest with its user and response"},
        {"Proxy-Authorization: Basic YWRtaW46c2VjcmV0", "Proxy-Authorization: Basic (credentials removed)", "proxy"},
        {"DESCRIBE rtsp://admin:secret@10.0.0.1:554/live RTSP/1.0", "DESCRIBE rtsp://***@10.0.0.1:554/live RTSP/1.0",
         "user and password in the URL"},
        {"rtsp://admin@h/x", "rtsp://***@h/x", "user alone"},
        {"rtsp://admin:secret@h", "rtsp://***@h", "URL without a path"},
        {"rtsp://u:p@h/a rtsp://v:q@k/b", "rtsp://***@h/a rtsp://***@k/b", "two URLs"},
        {"rtsp://h/x?user=admin&password=secret&fps=5", "rtsp://h/x?user=***&password=***&fps=5", "query"},
        {"rtsp://h/x;PWD=secret;token=t0k", "rtsp://h/x;PWD=***;token=***", "path parameters, any case"},
        {"rtsp://u:p/q@h/x", "rtsp://***@h/x", "an unencoded / in the password"},
        {"x://rtsp://u:pw@h/", "x://rtsp://***@h/", "a URL inside another"},
        {"rtsp://h:554/a@b", "rtsp://***@b", "an @ in the path hides the host rather than risk a password"},
        {"me@example.com rtsp://h/", "me@example.com rtsp://h/", "an @ outside a URL"},
        {"RTSP/1.0 404 Not Found", "RTSP/1.0 404 Not Found", "status line"},
        {"Transport: RTP/AVP;unicast;client_port=5000-5001", "Transport: RTP/AVP;unicast;client_port=5000-5001",
         "transport"},
        {"password=", "password=", "no value"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtsp_transcript::RemoveCredentials(c.line), c.kept) << c.reason;
}

// A session that fails: the first failure is logged once at level 4 with the
// requests and status lines, and no credential of any scheme appears in any
// line the transcript writes.
TEST(RtspTranscriptSession, FirstFailureIsLoggedWithoutCredentials) {
    const std::string digestChallenge = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\"\r\n";
    const std::string basicChallenge = "WWW-Authenticate: Basic realm=\"cam\"\r\n";
    struct Case {
        const char* name;
        ScriptedRtspServer::Script script;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"Basic, then a Digest challenge",
         [&](const std::string& request, std::size_t index) -> Action {
             return {Reply(request, "401 Unauthorized", index == 0 ? basicChallenge : digestChallenge)};
         },
         {"(DESCRIBE failed), transcript:", "< RTSP/1.0 401 Unauthorized (offers Basic)",
          "> Authorization: Basic (credentials removed)", "< RTSP/1.0 401 Unauthorized (offers Digest)"}},
        {"Digest, then not found",
         [&](const std::string& request, std::size_t index) -> Action {
             return {index == 0 ? Reply(request, "401 Unauthorized", digestChallenge)
                                : Reply(request, "404 Stream Not Found")};
         },
         {"> Authorization: Digest (credentials removed)", "< RTSP/1.0 404 Stream Not Found"}},
        {"SETUP refused under a Content-Base with user information",
         [&](const std::string& request, std::size_t) -> Action {
             if (request.rfind("DESCRIBE", 0) == 0)
                 return {Reply(request, "200 OK",
                               "Content-Base: rtsp://admin:secret@127.0.0.1:1/base/\r\n"
                               "Content-Type: application/sdp\r\n",
                               kSdp)};
             return {Reply(request, "461 Unsupported Transport")};
         },
         {"(SETUP failed)", "> SETUP rtsp://***@127.0.0.1:1/base/track1 RTSP/1.0",
          "> Transport: RTP/AVP/UDP;unicast;client_port=5000-5001", "< RTSP/1.0 461 Unsupported Transport"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRtspServer server(c.script);
        DebugDriver driver;
        SilentUser user;
        CBaseRTSPClient client(&driver, "cam1");
        RtspClientSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server.Port();
        settings.path = "/live/ch1?user=admin&password=secret";
        settings.user = "admin";
        settings.password = "secret";
        settings.clientRtpPort = 5000;
        settings.clientRtcpPort = 5001;
        settings.receiveTimeoutMs = 2000;
        ASSERT_TRUE(client.Open(settings, &user, kRtpOverUdp));
        const std::vector<std::string> transcripts = driver.Transcripts(5s);
        client.Close();
        ASSERT_EQ(transcripts.size(), 1u);
        const std::string& transcript = transcripts[0];
        const std::string port = std::to_string(server.Port());
        EXPECT_EQ(
            transcript.rfind("norvane::CBaseRTSPClient::Run: first failed cam1 session with device 127.0.0.1:80", 0),
            0u)
            << transcript;
        EXPECT_NE(transcript.find("\n  * connect 127.0.0.1:" + port + ": connected\n  > DESCRIBE rtsp://127.0.0.1:" +
                                  port + "/live/ch1?user=***&password=*** RTSP/1.0\n"),
                  std::string::npos)
            << transcript;
        for (const std::string& part : c.expected)
            EXPECT_NE(transcript.find(part), std::string::npos) << part << "\n" << transcript;
        const std::vector<std::string> debug = driver.Debug();
        ASSERT_FALSE(debug.empty());
        EXPECT_EQ(debug[0], "norvane::CBaseRTSPClient::Open: cam1 session to rtsp://127.0.0.1:" + port +
                                "/live/ch1?user=***&password=***, RTP over UDP to client ports 5000-5001, device "
                                "127.0.0.1:80");
        const std::string digestHa1 = CMd5::HexHash("admin:cam:secret");
        for (const std::string& line : debug) {
            for (const std::string& secret :
                 {std::string("secret"), std::string("YWRtaW46c2VjcmV0"), std::string("admin"), digestHa1.substr(0, 8)})
                EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in\n" << line;
        }
        EXPECT_TRUE(driver.Other().empty()) << "the transcript writes only debug lines";
    }
}

TEST(RtspTranscriptSession, RefusedConnectionIsTheFailureAndOnlyTheFirstIsLogged) {
    const uint16_t gone = [] {
        ScriptedRtspServer server([](const std::string&, std::size_t) { return Action{}; });
        return server.Port();
    }();  // a port that just stopped listening
    DebugDriver driver;
    SilentUser user;
    CBaseRTSPClient client(&driver, "video");
    RtspClientSettings settings;
    settings.host = "127.0.0.1";
    settings.port = gone;
    settings.path = "/x";
    EXPECT_FALSE(client.Open(settings, &user, kRtpInterleaved));
    EXPECT_FALSE(client.Open(settings, &user, kRtpInterleaved));  // the channel retrying
    const std::vector<std::string> debug = driver.Debug();
    const std::string target = "127.0.0.1:" + std::to_string(gone);
    ASSERT_EQ(debug.size(), 2u) << "where it goes once, the failure once";
    EXPECT_EQ(debug[0], "norvane::CBaseRTSPClient::Open: video session to rtsp://" + target +
                            "/x, RTP interleaved in the RTSP connection, device 127.0.0.1:80");
    EXPECT_EQ(debug[1].rfind("norvane::CBaseRTSPClient::Run: first failed video session with device 127.0.0.1:80 (no "
                             "connection), transcript:\n  * connect " +
                                 target + ": failed after ",
                             0),
              0u)
        << debug[1];
    EXPECT_NE(debug[1].find(" ms (refused or unreachable)"), std::string::npos) << debug[1];
}

TEST(RtspTranscriptBounds, LongSessionsKeepTheirFirstAndLatestLines) {
    DebugDriver driver;
    CRtspTranscript transcript(&driver, "video");
    RtspClientSettings settings;
    settings.host = "127.0.0.1";
    transcript.Begin(settings, kRtpOverUdp);
    transcript.Connected(true, 5000);
    for (int i = 0; i < 1000; ++i)
        transcript.Sent("OPTIONS rtsp://127.0.0.1:554/" + std::to_string(i) + std::string(500, 'x') +
                        " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    transcript.Received("");
    transcript.Failed("keep-alive");
    transcript.Failed("again");
    const std::vector<std::string> debug = driver.Debug();
    ASSERT_EQ(debug.size(), 2u);
    const std::string& text = debug[1];
    std::size_t lines = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        const std::size_t end = text.find('\n', at + 1);
        EXPECT_LE((end == std::string::npos ? text.size() : end) - at - 1, CRtspTranscript::kMaxEntryBytes + 5);
        ++lines;
    }
    EXPECT_EQ(lines, CRtspTranscript::kMaxEntries + 1) << text;
    EXPECT_NE(text.find("\n  > OPTIONS rtsp://127.0.0.1:554/6xxx"), std::string::npos) << "head kept";
    EXPECT_NE(text.find("\n  ... 978 line(s) left out\n  > OPTIONS rtsp://127.0.0.1:554/985x"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  < (no reply"), std::string::npos) << "the latest kept";
}

}  // namespace
}  // namespace norvane

// The RTSP client against an independent server: GStreamer's RTSP server
// (tests/interop/gst_rtsp_server.py) serving an H.264 clip with Digest
// authentication. Each session must describe, set up, play, keep alive (UDP)
// and tear down, receive RTP, and (UDP) answer the server's sender reports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "media/rtcp_handler.h"
#include "media/rtp_receiver.h"
#include "media/rtsp_client.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

constexpr char kServerScript[] = FENNOCAP_TEST_DATA_DIR "/../interop/gst_rtsp_server.py";
constexpr char kClip[] = FENNOCAP_TEST_DATA_DIR "/h264_640x360_25fps.h264";

// Runs the server script; closing its stdin (destructor) makes it quit.
class GstreamerServer {
public:
    explicit GstreamerServer(const std::string& requestLog) {
        int input[2], output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            close(input[1]);
            close(output[0]);
            execl("/usr/bin/python3", "python3", kServerScript, "--clip", kClip, "--user", "admin", "--password",
                  "secret", "--request-log", requestLog.c_str(), "--lifetime", "90", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        stdin_ = input[1];
        // Wait (bounded) for "READY <port>".
        std::string line;
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < giveUp && line.find('\n') == std::string::npos) {
            pollfd entry{output[0], POLLIN, 0};
            if (poll(&entry, 1, 200) <= 0)
                continue;
            char c;
            if (read(output[0], &c, 1) != 1)
                break;
            line.push_back(c);
        }
        close(output[0]);
        if (line.rfind("READY ", 0) == 0)
            port_ = std::uint16_t(std::stoi(line.substr(6)));
    }
    ~GstreamerServer() {
        if (stdin_ >= 0)
            close(stdin_);
        if (pid_ > 0) {
            for (int i = 0; i < 50; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                    return;
                std::this_thread::sleep_for(100ms);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::uint16_t port_ = 0;
};

class SessionUser : public IRTSPClientUser, public IRTPReceiverUser {
public:
    explicit SessionUser(CRTCPHandler* rtcp) : rtcp_(rtcp) {}
    bool SdpInfoReceived(const SdpDescription& description) override {
        spsBytes = description.sps.size();
        encoding = description.Media(kMediaKindVideo)->encoding;
        return true;
    }
    void OnInterleavedPacket(const CRTPPacket&) override { ++packets; }
    void OnRemoteBye() override { ++byes; }
    void OnSessionEnded() override { ended = true; }
    void OnRTPPacket(const platform::SocketAddress&, const CRTPPacket& packet) override {
        ++packets;
        if (rtcp_ != nullptr)
            rtcp_->OnRtpSequence(packet.GetSequenceNumber());
    }
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

    std::atomic<std::size_t> spsBytes{0};
    std::string encoding;
    std::atomic<int> packets{0};
    std::atomic<int> byes{0};
    std::atomic<bool> ended{false};

private:
    CRTCPHandler* rtcp_;
};

using fennocap::test::WaitFor;

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool GstreamerAvailable() {
    return access("/usr/bin/python3", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', '1.0')\" 2>/dev/null") ==
               0;
}

RtspClientSettings SettingsFor(std::uint16_t port) {
    RtspClientSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.path = "/stream";
    settings.user = "admin";
    settings.password = "secret";
    return settings;
}

// The request texts go to the test's output so they can be shown.
void PrintRequests(const char* title, const std::string& log) {
    std::printf("---- %s: requests the server received ----\n%s---- end ----\n", title, log.c_str());
}

TEST(RtspGstreamerInterop, UdpSessionWithDigestKeepAliveAndReceiverReports) {
    if (!GstreamerAvailable())
        GTEST_SKIP() << "GStreamer's RTSP server (python3-gi) is not installed";
    const std::string log = FENNOCAP_BINARY_DIR "/rtsp_gst_udp_requests.log";
    std::remove(log.c_str());
    GstreamerServer server(log);
    ASSERT_NE(server.Port(), 0) << "server did not start";

    CRTCPHandler rtcp;
    CRTPReceiver receiver;
    SessionUser user(&rtcp);
    receiver.SetUser(&user);
    std::uint16_t rtpPort = 0;
    for (std::uint16_t candidate = 41000 + (getpid() % 1000) * 2, tries = 0; tries < 50; ++tries, candidate += 2) {
        if (!receiver.Open(candidate))
            continue;
        if (rtcp.Start(inet_addr("127.0.0.1"), std::uint16_t(candidate + 1))) {
            rtpPort = candidate;
            break;
        }
        receiver.Close();
    }
    ASSERT_NE(rtpPort, 0);

    CBaseRTSPClient client(nullptr, "interop-udp");
    RtspClientSettings settings = SettingsFor(server.Port());
    settings.clientRtpPort = rtpPort;
    settings.clientRtcpPort = std::uint16_t(rtpPort + 1);
    ASSERT_TRUE(client.Open(settings, &user, kRtpOverUdp));

    EXPECT_TRUE(WaitFor([&] { return user.packets > 20; }, 10s)) << "packets: " << user.packets;
    EXPECT_TRUE(WaitFor([&] { return rtcp.GetReportsSent() > 0; }, 10s)) << "no receiver report sent";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("OPTIONS ") != std::string::npos; }, 6s));
    client.Close();
    rtcp.Stop();
    receiver.Close();

    EXPECT_TRUE(user.ended);
    EXPECT_EQ(user.encoding, "H264/90000");
    EXPECT_GT(user.spsBytes, 0u);
    const std::string requests = ReadFile(log);
    PrintRequests("UDP", requests);
    std::size_t at = 0;
    for (const char* step :
         {"DESCRIBE ", "DESCRIBE ", "Authorization: Digest", "SETUP ", "PLAY ", "OPTIONS ", "TEARDOWN "}) {
        at = requests.find(step, at);
        ASSERT_NE(at, std::string::npos) << "missing " << step;
        ++at;
    }
}

TEST(RtspGstreamerInterop, InterleavedSessionWithDigest) {
    if (!GstreamerAvailable())
        GTEST_SKIP() << "GStreamer's RTSP server (python3-gi) is not installed";
    const std::string log = FENNOCAP_BINARY_DIR "/rtsp_gst_tcp_requests.log";
    std::remove(log.c_str());
    GstreamerServer server(log);
    ASSERT_NE(server.Port(), 0) << "server did not start";

    SessionUser user(nullptr);
    CBaseRTSPClient client(nullptr, "interop-tcp");
    ASSERT_TRUE(client.Open(SettingsFor(server.Port()), &user, kRtpInterleaved));
    EXPECT_TRUE(WaitFor([&] { return user.packets > 20; }, 10s)) << "packets: " << user.packets;
    // The clip lasts 4 s; at its end the server says BYE on the interleaved
    // RTCP channel, which must end the session without the owner's help.
    EXPECT_TRUE(WaitFor([&] { return user.ended.load(); }, 15s));
    EXPECT_EQ(user.byes, 1);
    client.Close();
    EXPECT_TRUE(user.ended);

    const std::string requests = ReadFile(log);
    PrintRequests("interleaved", requests);
    std::size_t at = 0;
    for (const char* step :
         {"DESCRIBE ", "DESCRIBE ", "SETUP ", "Transport: RTP/AVP/TCP;unicast\r\n", "PLAY ", "TEARDOWN "}) {
        at = requests.find(step, at);
        ASSERT_NE(at, std::string::npos) << "missing " << step;
        ++at;
    }
}

}  // namespace
}  // namespace norvane

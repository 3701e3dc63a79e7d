// Recovery from device faults against the emulator: a restart that moves the
// RTSP port, a parameter reply cut short, a device that stays down, and the
// reference host's probe when the first answer is bad.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_driver.h"
#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/media_server.h"
#include "host/host_frames.h"
#include "host/host_sinks.h"
#include "media/h264_channel_rtsp.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using fennocap::test::FakeDriver;
using fennocap::test::WaitFor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Path of every parameter request; CountBodies, the request-log lookups and the fault rules of the
// second test all filter on it.
constexpr char kParamPost[] = "/nvc-cgi/admin/param.fcgi";

// Elapsed steady-clock time in whole milliseconds; duration_cast truncates, so 1999.9 ms reads as
// 1999.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The default port of 0 is what every caller but one passes; the down-device test passes the old
// HTTP port so that the restarted device answers where the driver still connects.
std::unique_ptr<camsim::Device> StartDevice(std::uint16_t httpPort = 0) {
    camsim::DeviceOptions options;
    options.httpPort = httpPort;
    // Basic credentials go with every request, so each request the driver
    // makes is one exchange in the device's log.
    options.auth = camsim::AuthMode::Basic;
    options.user = "admin";
    options.password = "camsim-pass";
    auto device = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed("single-h264"), options);
    std::string error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void; on failure the device is still returned and the test goes on.
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
}

// One live H.264 channel of the driver on a device, with a short reconnect
// time so that the faults play out in seconds.
struct Rig {
    // The credentials match StartDevice's, and the default reconnect time of 2000 ms is the value
    // the down-device test expects RetryInterval to return to.
    explicit Rig(camsim::Device& device, std::uint32_t reconnectMs = 2000) {
        DEVICE_INFO info;
        info.address = "127.0.0.1";
        info.port = device.HttpPort();
        info.userName = "admin";
        info.password = "camsim-pass";
        info.timeout = 2000;
        info.reconnectTime = reconnectMs;
        driver.SetDeviceInfo(info);
        driver.SetFrameFactory(&factory);
        // Built on channel index 0 after the driver has its device info and frame factory; frames
        // go to sink, which FramesGrowBy reads.
        channel = std::make_unique<CH264ChannelRTSP>(&driver, 0, &sink);
    }
    ~Rig() { channel->Stop(); }

    bool Start() {
        // Kept in a member rather than a local, so the address handed to Start stays valid for the
        // whole life of the Rig.
        settings = STREAM_SETTINGS{0x7000 | 25, 50, 640, 360, 3, kStreamLive};
        return channel->Start(&settings);
    }
    // Takes its baseline at the call, so only frames after it count: with 40 accepted and count
    // 10, it waits until 50 or the limit.
    bool FramesGrowBy(std::uint64_t count, std::chrono::milliseconds limit) {
        const std::uint64_t before = sink.FramesAccepted();
        return WaitFor([&] { return sink.FramesAccepted() >= before + count; }, limit);
    }

    FakeDriver driver;
    fennocap::host::RecordingFrameFactory factory;
    fennocap::host::RecordingVideoSink sink;
    STREAM_SETTINGS settings{};
    // Declared last, so it is destroyed first, while the driver and sink it points to still exist.
    std::unique_ptr<CH264ChannelRTSP> channel;
};

// rfind(prefix, 0) can match only at position 0, so this counts the parameter POSTs whose body
// starts with prefix.
std::size_t CountBodies(camsim::Device& device, const std::string& prefix) {
    const auto requests = device.Requests().WithPath(kParamPost);
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [&](const auto& request) { return request.body.rfind(prefix, 0) == 0; }));
}

// Stands in for a device that is down: every connection is accepted, counted
// and closed at once, so each attempt of the driver is seen.
class ConnectionCounter {
public:
    // SO_REUSEADDR lets it bind the HTTP port the stopped device has just released. When bind or
    // listen fails, listening_ stays false and no thread starts.
    explicit ConnectionCounter(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 64) == 0;
        if (listening_)
            thread_ = std::thread([this] { Serve(); });
    }
    // stop_ is set before the join, and Serve checks it at least every 50 ms, so the join is
    // bounded. The socket is closed only after Serve can no longer poll it.
    ~ConnectionCounter() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    bool Listening() const { return listening_; }
    std::size_t Count() const { return count_.load(); }

private:
    // Each accepted connection is closed without reading, so every attempt of the driver fails at
    // once and counts exactly one.
    void Serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            // Timeouts and poll errors alike just go round again to recheck stop_.
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept(fd_, nullptr, nullptr);
            if (connection >= 0) {
                ++count_;
                ::close(connection);
            }
        }
    }

    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> count_{0};
    std::thread thread_;
};

TEST(Recovery, VideoReturnsAfterARestartThatMovesTheRtspPort) {
    auto device = StartDevice();
    Rig rig(*device);
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.FramesGrowBy(10, 15s));
    // Read before the restart so that it can be compared with the new port afterwards.
    const std::uint16_t oldPort = device->RtspPort();

    const auto restarted = Clock::now();
    device->RestartOnNewRtspPort();
    ASSERT_TRUE(device->WaitRestarted(10s));
    ASSERT_NE(device->RtspPort(), oldPort);
    // The device's own parameter already names the new port, so the driver can find it by listing
    // Server.RTSP.
    ASSERT_EQ(device->GetParameter("Server.RTSP.S0.port"), std::to_string(device->RtspPort()));

    ASSERT_TRUE(rig.FramesGrowBy(10, 20s))
        << "video never came back from port " << oldPort << " to " << device->RtspPort();
    std::printf("video back %lld ms after the restart began (outage 1500 ms, reconnect time 2000 ms)\n",
                MillisecondsSince(restarted));
    // Looking for the stream again costs at most one request per restart,
    // each of which lists the stream's codec group anyway.
    EXPECT_GE(CountBodies(*device, "action=list&group=Server.RTSP"), 2u);
    EXPECT_LE(CountBodies(*device, "action=list&group=Server.RTSP"),
              CountBodies(*device, "action=list&group=VideoCodec.Ch0.St1"));
    // The channel ends up using the port the device now serves on.
    EXPECT_EQ(rig.channel->RtspPort(), device->RtspPort());
}

TEST(Recovery, AParameterReplyCutShortIsNeverUsed) {
    auto device = StartDevice();
    // The first parameter request (Server.RTSP) is answered whole; the second
    // (the stream's codec group) is cut in the middle of its body.
    camsim::FaultRule whole{camsim::FaultKind::Delay, kParamPost, 0, 0ms, 1};
    camsim::FaultRule cut{camsim::FaultKind::CloseMidBody, kParamPost, 0, 0ms, 1};
    // Rules are added in order, so the zero-delay rule takes the first request and the cut lands
    // on the second.
    device->GetFaults().Add(whole);
    device->GetFaults().Add(cut);
    Rig rig(*device);
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.FramesGrowBy(10, 15s));

    const auto requests = device->Requests().WithPath(kParamPost);
    // The test takes status 0 to mark the exchange that was cut off.
    const auto broken = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.status == 0; });
    ASSERT_NE(broken, requests.end());
    EXPECT_EQ(broken->body.rfind("action=list&group=VideoCodec.Ch0.St1", 0), 0u) << broken->body;
    // A request must follow the cut one, and it must be another list rather than an update.
    ASSERT_NE(broken + 1, requests.end());
    EXPECT_EQ((broken + 1)->body.rfind("action=list&group=", 0), 0u)
        << "the next request must ask again, not send an update built from half a reply: " << (broken + 1)->body;
    // Any update of the H.264 group must carry maxbitrate, which an update built from half a reply
    // could lack.
    for (auto request = requests.begin(); request != requests.end(); ++request) {
        if (request->body.rfind("action=update&group=VideoCodec.Ch0.St1.h264", 0) == 0) {
            EXPECT_NE(request->body.find("&maxbitrate="), std::string::npos) << request->body;
        }
    }
    // The driver logs the broken reply exactly once.
    EXPECT_EQ(rig.driver.CountContaining("broke off the response to \"action=list&group=VideoCodec.Ch0.St1"), 1u);
}

TEST(Recovery, ADeviceThatIsDownIsAskedLessOftenAndFoundWhenItReturns) {
    auto device = StartDevice();
    // Saved before Stop so that the counter, and later the new device, take the same port.
    const std::uint16_t httpPort = device->HttpPort();
    Rig rig(*device);
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.FramesGrowBy(10, 15s));

    device->Stop();
    std::size_t early = 0;
    std::size_t late = 0;
    {
        ConnectionCounter counter(httpPort);
        ASSERT_TRUE(counter.Listening());
        // The stream goes silent, the channel gives up on it after 1 s and
        // starts asking the device; by 3 s the pauses have grown.
        std::this_thread::sleep_for(3s);
        // early covers the first 3 s after the device stopped, and late only the 3 s after that.
        early = counter.Count();
        std::this_thread::sleep_for(3s);
        // Leaving the block destroys the counter, which frees the port before the device is
        // started on it again.
        late = counter.Count() - early;
    }
    std::printf("connections while down: %zu in the first 3 s, %zu in the next 3 s\n", early, late);
    EXPECT_GE(early + late, 4u) << "the channel keeps trying";
    // Two connections (HTTP, then HTTPS) every 2 s at most, with room for
    // timing; a 100 ms pause would make about sixty.
    EXPECT_LE(late, 10u);

    const auto back = Clock::now();
    // The new device is built and started before the stopped old one is destroyed by the
    // assignment.
    device = StartDevice(httpPort);
    // The device's first logged request marks the driver finding it again.
    ASSERT_TRUE(WaitFor([&] { return device->Requests().Count() > 0; }, 10s));
    const long long firstRequest = MillisecondsSince(back);
    ASSERT_TRUE(rig.FramesGrowBy(10, 20s));
    std::printf("device back: first request after %lld ms, video after %lld ms\n", firstRequest,
                MillisecondsSince(back));
    EXPECT_LT(firstRequest, 4000) << "a device that returns is found within the longest pause";
    EXPECT_EQ(rig.channel->RetryInterval(), 2000u) << "after a success the usual pacing holds again";
}

// ---------------------------------------------------------------------------

std::pair<std::string, int> RunCommand(const std::string& command) {
    // stderr is merged into the pipe, so the host's messages go into output too.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::string output;
    std::array<char, 512> buffer{};
    // Reading stops once 256 KiB have been gathered, plus up to one more 511-byte chunk.
    while (output.size() < 262144 && fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    const int status = pclose(pipe);
    // -1 when the program did not exit normally, for example when it was ended by a signal.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Recovery, TheHostsProbeIsTriedAgainAfterABadAnswer) {
    // succeeds chooses the expected exit code, 0 or 1, and expected is a fragment the output must
    // contain.
    struct Case {
        const char* reason;
        std::vector<camsim::FaultRule> faults;
        const char* password;
        bool succeeds;
        const char* expected;
    };
    const Case cases[] = {
        {"one server error",
         {{camsim::FaultKind::Status, "/nvc-cgi/admin/param.cgi", 500, 0ms, 1}},
         "camsim-pass",
         true,
         "trying again in 1 s (attempt 2 of 4)"},
        {"one reply cut short",
         {{camsim::FaultKind::CloseMidBody, "/nvc-cgi/admin/param.cgi", 0, 0ms, 1}},
         "camsim-pass",
         true,
         "trying again in 1 s (attempt 2 of 4)"},
        {"a device that keeps failing is given up after four tries",
         {{camsim::FaultKind::Status, "/nvc-cgi/admin/param.cgi", 500, 0ms, -1}},
         "camsim-pass",
         false,
         "probe: giving up after 4 attempts"},
        {"refused credentials are not tried again", {}, "wrong", false, "probe failed: 1 "},
    };
    // Each case runs against a fresh device, so one case's fault rules never reach another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        auto device = StartDevice();
        for (const camsim::FaultRule& fault : c.faults)
            device->GetFaults().Add(fault);
        // The password goes unquoted into a shell command, which is fine for these plain words.
        const auto [output, code] = RunCommand(
            std::string(FENNOCAP_HOST_PROGRAM) + " capture --address 127.0.0.1 --port " +
            std::to_string(device->HttpPort()) + " --user admin --password " + c.password + " --seconds 2 --discard");
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        EXPECT_EQ(code, c.succeeds ? 0 : 1) << output;
        // Refused credentials must end the probe with no retry message at all.
        if (std::string(c.password) == "wrong") {
            EXPECT_EQ(output.find("trying again"), std::string::npos) << output;
        }
    }
}

}  // namespace
}  // namespace norvane

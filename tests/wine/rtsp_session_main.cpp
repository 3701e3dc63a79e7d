// One RTSP session of the driver's own client against a device, for the
// Windows build under Wine: the RTP packets of the first video section,
// interleaved in the RTSP connection, for a number of seconds. (Capture over
// UDP goes through the driver library and the host program.)
//
//   wine_rtsp_session HOST PORT PATH USER PASSWORD SECONDS
//
// Prints what arrived; exit code 0 when packets kept arriving to the end and
// the session was torn down cleanly.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "media/rtsp_client.h"

namespace {

using namespace std::chrono_literals;

class SessionUser : public norvane::IRTSPClientUser {
public:
    bool SdpInfoReceived(const norvane::SdpDescription& description) override {
        spsBytes = description.sps.size();
        return true;
    }
    void OnInterleavedPacket(const norvane::CRTPPacket& packet) override { Count(packet); }
    void OnRemoteBye() override {}
    void OnSessionEnded() override { ended = true; }

    std::atomic<std::size_t> spsBytes{0};
    std::atomic<long> packets{0};
    std::atomic<long> payloadBytes{0};
    std::atomic<bool> ended{false};

private:
    void Count(const norvane::CRTPPacket& packet) {
        ++packets;
        payloadBytes += static_cast<long>(packet.GetPayloadLength());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT PATH USER PASSWORD SECONDS\n", argv[0]);
        return 2;
    }
    norvane::RtspClientSettings settings;
    settings.host = argv[1];
    settings.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    settings.path = argv[3];
    settings.user = argv[4];
    settings.password = argv[5];
    const int seconds = std::atoi(argv[6]);

    SessionUser user;
    norvane::CBaseRTSPClient client(nullptr, "wine-rtsp");
    if (!client.Open(settings, &user, norvane::kRtpInterleaved)) {
        std::printf("rtsp session: could not open %s:%u%s\n", settings.host.c_str(), settings.port,
                    settings.path.c_str());
        return 1;
    }
    long lastSecond = 0;
    int silentSeconds = 0;
    for (int second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(1s);
        const long now = user.packets.load();
        std::printf("  %2ds packets %ld (+%ld)\n", second, now, now - lastSecond);
        silentSeconds = now == lastSecond ? silentSeconds + 1 : 0;
        lastSecond = now;
    }
    client.Close();
    std::printf("rtsp session (interleaved): SPS %zu bytes, %ld RTP packets, %ld payload bytes, torn down: %s\n",
                user.spsBytes.load(), user.packets.load(), user.payloadBytes.load(), user.ended.load() ? "yes" : "no");
    return user.spsBytes.load() > 0 && user.packets.load() > 20L * seconds && silentSeconds == 0 && user.ended.load()
               ? 0
               : 1;
}

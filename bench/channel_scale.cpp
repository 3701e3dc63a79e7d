// The device side of bench/channel_scale.sh: several emulated devices in one
// process, on consecutive HTTP ports, that report at the end how many access
// units they sent, so that the script can set them against the frames one
// host process received on all its channels.
//
//   bench_channel_scale --profile FILE.json --devices K --http-port P [--seconds S]
//
// Prints "ready" once every device listens, runs until SIGINT/SIGTERM or S
// seconds (default 600), then prints "sent <device> <path#track> <units>" per
// track and "sent-total <units>" for the video tracks.
//
// SIGUSR1 stops the live RTP of every device (RTSP keeps answering) and
// prints "cut-sent-total <units>": the video units sent before the cut. A
// host that stops its channels only once the units in flight have arrived
// has then received them all, unless some were really lost.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/media_server.h"
#include "camsim/profile.h"

namespace {

constexpr long kMaxDevices = 64;

bool ParseNumber(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && value >= low && value <= high;
}

int Usage() {
    std::fprintf(stderr, "usage: bench_channel_scale --profile FILE.json --devices K --http-port P [--seconds S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string profilePath;
    long devices = 1;
    long firstPort = 0;
    long seconds = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--profile") {
            profilePath = value;
        } else if (name == "--devices") {
            if (!ParseNumber(value, 1, kMaxDevices, devices))
                return Usage();
        } else if (name == "--http-port") {
            if (!ParseNumber(value, 1, 65535 - kMaxDevices, firstPort))
                return Usage();
        } else if (name == "--seconds") {
            if (!ParseNumber(value, 1, 86400, seconds))
                return Usage();
        } else {
            return Usage();
        }
    }
    if (profilePath.empty() || argc % 2 == 0)
        return Usage();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        const camsim::Profile profile = camsim::Profile::Load(profilePath);
        std::vector<std::unique_ptr<camsim::Device>> fleet;
        for (long i = 0; i < devices; ++i) {
            camsim::DeviceOptions options;
            options.httpPort = static_cast<std::uint16_t>(firstPort + i);
            options.auth = camsim::AuthMode::None;
            auto device = std::make_unique<camsim::Device>(profile, options);
            std::string error;
            if (!device->Start(&error)) {
                std::fprintf(stderr, "bench_channel_scale: device on port %ld: %s\n", firstPort + i, error.c_str());
                return 1;
            }
            fleet.push_back(std::move(device));
        }
        std::printf("ready %ld devices from port %ld\n", devices, firstPort);
        std::fflush(stdout);

        auto videoTotal = [&](bool print) {
            unsigned long long videoUnits = 0;
            for (std::size_t i = 0; i < fleet.size(); ++i) {
                for (const auto& [key, units] : fleet[i]->Media().Server().SentTotals()) {
                    if (print)
                        std::printf("sent %zu %s %llu\n", i, key.c_str(), static_cast<unsigned long long>(units));
                    if (key.ends_with("#0"))
                        videoUnits += units;
                }
            }
            return videoUnits;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (bool cut = false;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
            const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
            if (signal == SIGUSR1 && !cut) {
                cut = true;
                for (auto& device : fleet)
                    device->Media().Server().Faults().SetLiveCut(true);
                // A unit is counted as its sending starts: by now every
                // stream has finished the unit it was sending at the cut.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                std::printf("cut-sent-total %llu\n", videoTotal(false));
                std::fflush(stdout);
                continue;
            }
            if (signal == SIGINT || signal == SIGTERM || (signal < 0 && errno == EAGAIN))
                break;
        }

        // Counted before the devices stop, so that the BYEs of expiring sessions
        // add nothing.
        std::printf("sent-total %llu\n", videoTotal(true));
        std::fflush(stdout);
        for (auto& device : fleet)
            device->Stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_channel_scale: %s\n", error.what());
        return 1;
    }
    return 0;
}

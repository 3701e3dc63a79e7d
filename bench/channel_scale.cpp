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

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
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

        timespec wait{seconds, 0};
        sigtimedwait(&stopSignals, nullptr, &wait);

        // Counted before the devices stop, so that the BYEs of expiring sessions
        // add nothing.
        unsigned long long videoUnits = 0;
        for (std::size_t i = 0; i < fleet.size(); ++i) {
            for (const auto& [key, units] : fleet[i]->Media().Server().SentTotals()) {
                std::printf("sent %zu %s %llu\n", i, key.c_str(), static_cast<unsigned long long>(units));
                if (key.ends_with("#0"))
                    videoUnits += units;
            }
        }
        std::printf("sent-total %llu\n", videoUnits);
        std::fflush(stdout);
        for (auto& device : fleet)
            device->Stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_channel_scale: %s\n", error.what());
        return 1;
    }
    return 0;
}

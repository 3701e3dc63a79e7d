// fennocap-host capture: behaves as a recorder would for one channel: probes
// the device, hands the driver the custom parameters a host keeps for it,
// opens the driver and the channel, and writes every frame it receives to a
// file players open, with a frame index, a progress line a second and a
// summary at the end.

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/capability_results.h"
#include "host/capture_file.h"
#include "host/command_line.h"
#include "host/host_frames.h"
#include "host/host_session.h"

namespace fennocap::host {
namespace {

std::atomic<bool> interrupted{false};

void OnInterrupt(int) { interrupted.store(true); }

const char* StateName(uint32_t state) {
    switch (state) {
    case 0:
        return "streaming";
    case 2:
        return "connecting";
    case 3:
        return "stopped";
    default:
        return "unknown";
    }
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct CaptureRequest {
    uint32_t channel = 0;
    uint32_t stream = 0;
    uint32_t codec = 0;  // 0: the device's default as probed
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t frameRate = 0;
    uint16_t quality = 50;
    uint64_t seconds = 10;
    std::string directory = ".";
    bool json = false;
    bool discard = false;
};

bool ReadCaptureOptions(const CommandLine& options, CaptureRequest& request, std::string& error) {
    if (auto channel = options.GetNumber("channel", 0, 255, error)) request.channel = static_cast<uint32_t>(*channel);
    const std::string stream = options.GetOr("stream", "rec");
    if (stream == "rec") {
        request.stream = 0;
    } else if (stream == "live") {
        request.stream = 1;
    } else if (stream == "remote") {
        request.stream = 2;
    } else {
        error = "--stream takes rec, live or remote";
    }
    const std::string codec = options.GetOr("codec", "");
    if (codec == "h264") {
        request.codec = 3;
    } else if (codec == "mjpeg") {
        request.codec = 1;
    } else if (codec == "mpeg4") {
        request.codec = 2;
    } else if (!codec.empty()) {
        error = "--codec takes h264, mjpeg or mpeg4";
    }
    if (auto size = options.Get("size")) {
        unsigned width = 0;
        unsigned height = 0;
        char extra = 0;
        if (std::sscanf(size->c_str(), "%ux%u%c", &width, &height, &extra) != 2 || width == 0 || height == 0 ||
            width > 65535 || height > 65535) {
            error = "--size takes WxH";
        }
        request.width = static_cast<uint16_t>(width);
        request.height = static_cast<uint16_t>(height);
    }
    if (auto fps = options.GetNumber("fps", 1, 0xFFF, error)) request.frameRate = static_cast<uint16_t>(0x7000 | *fps);
    if (auto quality = options.GetNumber("quality", 1, 100, error)) request.quality = static_cast<uint16_t>(*quality);
    if (auto seconds = options.GetNumber("seconds", 1, 86400 * 7, error)) request.seconds = *seconds;
    request.directory = options.GetOr("out", ".");
    request.json = options.Has("json");
    request.discard = options.Has("discard");
    return error.empty();
}

int RunCapture(int argc, char** argv) {
    CommandLine options;
    std::string error;
    if (!options.Parse(argc, argv,
                       {"address", "port", "user", "password", "channel", "stream", "codec", "size", "fps",
                        "quality", "seconds", "out", "json", "discard", "library", "host-version", "quiet"},
                       {"json", "discard", "quiet"}, error)) {
        std::fprintf(stderr, "fennocap-host capture: %s\n", error.c_str());
        return 2;
    }
    CaptureRequest request;
    DeviceSpec spec;
    spec.address = options.GetOr("address", "");
    spec.user = options.GetOr("user", "");
    spec.password = options.GetOr("password", "");
    if (auto port = options.GetNumber("port", 1, 65535, error)) spec.port = static_cast<uint16_t>(*port);
    if (spec.address.empty()) error = "--address is required";
    if (!error.empty() || !ReadCaptureOptions(options, request, error)) {
        std::fprintf(stderr, "fennocap-host capture: %s\n", error.c_str());
        return 2;
    }
    if (!request.discard) {
        ::mkdir(request.directory.c_str(), 0755);
    }
    const bool quiet = options.Has("quiet");
    std::unique_ptr<DriverLibrary> library = PrepareHost(options);
    if (library == nullptr) {
        return 1;
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // A recorder probes a device once before adding it.
    CapabilityQueryRequest probe;
    probe.address = spec.address;
    probe.port = spec.port;
    probe.user = spec.user;
    probe.password = spec.password;
    probe.timeoutMilliseconds = 60000;
    RecordingCapabilityResults results;
    CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, probe, results, &interrupted);
    if (outcome.outcome != RecordingCapabilityListener::Outcome::kSucceeded) {
        std::fprintf(stderr, "probe failed: %u %s\n", outcome.errorCode, outcome.message.c_str());
        return 1;
    }
    spec.driverParameters = CustomParametersFromProbe(results, request.stream);
    spec.driverParameters[1] = std::to_string(request.channel);
    spec.model = results.Property("model").value_or(results.deviceName);
    spec.name = results.deviceName;
    const uint32_t probedChannels = results.Feature(0).value_or(1);
    spec.channelCount = std::max<uint32_t>(probedChannels, request.channel + 1);
    if (results.Feature(8).value_or(0) != 0) {
        spec.defaultCodec = 3;
    } else if (results.Feature(6).value_or(0) != 0) {
        spec.defaultCodec = 2;
    } else if (results.Feature(7).value_or(0) != 0) {
        spec.defaultCodec = 1;
    }
    if (!quiet) {
        std::printf("probed: %s, %u channel(s)\n", results.deviceName.c_str(), probedChannels);
    }

    DriverHandle driver(*library, library->CreateDriver("CreateIPCaptureEx5"));
    if (!driver) {
        std::fprintf(stderr, "fennocap-host capture: %s created no driver\n", library->Path().c_str());
        return 1;
    }
    RecordingLogSink logSink;
    logSink.SetEcho(PrintLogLine);
    RecordingFrameFactory frameFactory;
    HostDeviceParameters parameters(spec);
    if (!driver->Open(&logSink, &frameFactory, &parameters)) {
        std::fprintf(stderr, "fennocap-host capture: the driver did not open\n");
        driver->Close();
        return 1;
    }
    auto* video = driver->GetVideoCaptureEx2();
    if (video == nullptr) {
        std::fprintf(stderr, "fennocap-host capture: the driver offers no video\n");
        driver->Close();
        return 1;
    }

    static const char* kStreamNames[] = {"rec", "live", "remote"};
    CaptureFileSink sink(request.discard ? std::string() : request.directory,
                         "channel" + std::to_string(request.channel) + "-" + kStreamNames[request.stream]);
    ChannelSpec channelSpec;
    channelSpec.width = request.width;
    channelSpec.height = request.height;
    channelSpec.codec = request.codec;
    channelSpec.frameRate = request.frameRate;
    channelSpec.quality = request.quality;
    HostChannelParameters channelParameters(channelSpec);

    const double cpuBefore = CpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    const bool opened = video->OpenStream(request.channel, request.stream, &sink, &channelParameters);
    if (!opened) {
        std::fprintf(stderr, "fennocap-host capture: the channel did not start\n");
    }
    CaptureCounters last;
    for (uint64_t second = 0; opened && second < request.seconds && !interrupted.load(); ++second) {
        const auto due = begin + std::chrono::seconds(second + 1);
        while (!interrupted.load() && std::chrono::steady_clock::now() < due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const CaptureCounters now = sink.Counters();
        uint32_t state = 3;
        uint32_t detail = 0;
        // The host's state query covers the recording stream only.
        const char* stateName = request.stream == 0 && video->GetChannelState(request.channel, &state, &detail,
                                                                                 nullptr, 0)
                                    ? StateName(state)
                                    : (now.frames > last.frames ? "streaming" : "waiting");
        if (!quiet) {
            std::printf("%3llus %-10s frames %llu (+%llu/s) %.0f kbit/s key frames %llu\n",
                        static_cast<unsigned long long>(second + 1), stateName,
                        static_cast<unsigned long long>(now.frames),
                        static_cast<unsigned long long>(now.frames - last.frames),
                        static_cast<double>(now.bytes - last.bytes) * 8 / 1000,
                        static_cast<unsigned long long>(now.keyFrames));
            std::fflush(stdout);
        }
        last = now;
    }
    video->CloseStream(request.channel, request.stream);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = CpuSeconds() - cpuBefore;
    driver->Close();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    const CaptureCounters total = sink.Counters();
    if (request.json) {
        std::printf("{\"frames\": %llu, \"keyFrames\": %llu, \"bytes\": %llu, \"seconds\": %.3f, "
                    "\"width\": %u, \"height\": %u, \"file\": \"%s\", \"index\": \"%s\", "
                    "\"cpuSeconds\": %.3f, \"peakMemoryKiB\": %ld, \"interrupted\": %s}\n",
                    static_cast<unsigned long long>(total.frames), static_cast<unsigned long long>(total.keyFrames),
                    static_cast<unsigned long long>(total.bytes), elapsed, total.width, total.height,
                    sink.MediaPath().c_str(), sink.IndexPath().c_str(), cpu, PeakMemoryKiB(),
                    interrupted.load() ? "true" : "false");
    } else {
        std::printf("captured %llu frames (%llu key) in %.1f s, %.1f frames/s, %.0f kbit/s, %ux%u\n",
                    static_cast<unsigned long long>(total.frames), static_cast<unsigned long long>(total.keyFrames),
                    elapsed, elapsed > 0 ? static_cast<double>(total.frames) / elapsed : 0.0,
                    elapsed > 0 ? static_cast<double>(total.bytes) * 8 / 1000 / elapsed : 0.0, total.width,
                    total.height);
        if (!sink.MediaPath().empty()) {
            std::printf("file: %s\nindex: %s\n", sink.MediaPath().c_str(), sink.IndexPath().c_str());
        }
        std::printf("cpu: %.3f s, peak memory: %ld KiB\n", cpu, PeakMemoryKiB());
    }
    if (total.writeFailed) {
        std::fprintf(stderr, "fennocap-host capture: writing the capture failed\n");
        return 1;
    }
    return total.frames == 0 ? 1 : 0;
}

}  // namespace

FENNOCAP_HOST_COMMAND(capture, "capture",
                      "--address A --port P --user U --password W [--channel N] [--stream rec|live|remote] "
                      "[--codec h264|mjpeg|mpeg4] [--size WxH] [--fps N] [--quality Q] [--seconds S] [--out DIR] "
                      "[--json] [--discard] [--quiet] [--library PATH] [--host-version X.Y]",
                      RunCapture);

}  // namespace fennocap::host

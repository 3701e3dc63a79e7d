// fennocap-host open: opens a driver for one device, prints the driver's log
// lines with their levels and what the driver offers, and closes it again.

#include <cstdio>
#include <string>

#include "host/command_line.h"
#include "host/host_frames.h"
#include "host/host_session.h"
#include "host/json_text.h"

namespace fennocap::host {
namespace {

// Text-mode wording for whether the driver returned an interface; null means the feature is not
// offered.
const char* Offered(const void* object) {
    return object != nullptr ? "yes" : "none";
}

// Parses the options, opens the driver against the described device with recording log and frame
// sinks, reports the result and the offered interfaces, then closes in every path after creation;
// returns 2 for bad options and 1 when the library, the driver or Open fails.
int RunOpen(int argc, char** argv) {
    CommandLine options;
    std::string error;
    // The device options plus "json"; "json" is also passed in the second list, and the code only
    // asks whether it is present.
    std::vector<std::string> known = DeviceOptionNames();
    known.push_back("json");
    if (!options.Parse(argc, argv, known, {"json"}, error)) {
        std::fprintf(stderr, "fennocap-host open: %s\n", error.c_str());
        return 2;
    }
    DeviceDescription description;
    if (!ReadDeviceOptions(options, description, error)) {
        std::fprintf(stderr, "fennocap-host open: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<DriverLibrary> library = PrepareHost(options);
    if (library == nullptr) {
        return 1;
    }
    // The driver comes from the library's factory export named here; a null result is caught by
    // the bool test below.
    DriverHandle driver(*library, library->CreateDriver("CreateIPCaptureEx5"));
    if (!driver) {
        std::fprintf(stderr, "fennocap-host open: %s created no driver\n", library->Path().c_str());
        return 1;
    }
    const bool json = options.Has("json");
    RecordingLogSink logSink;
    // In text mode each log line is printed as the driver emits it; in JSON mode nothing is
    // echoed, so stdout carries one JSON object only.
    if (!json)
        logSink.SetEcho([](const HostLogLine& line) { PrintLogLine(line); });
    RecordingFrameFactory frameFactory;
    HostDeviceParameters parameters(description);

    bool opened = driver->Open(&logSink, &frameFactory, &parameters);
    // Capability fields appear only when Open succeeded; a failed open prints just {"opened":
    // false, "log": [...]}.
    if (json) {
        // One object: what Open said and what the driver offers.
        std::string text = std::string("{\"opened\": ") + (opened ? "true" : "false");
        if (opened) {
            auto* video = driver->GetVideoCaptureEx2();
            auto flag = [](const void* object) {
                return object != nullptr ? "true" : "false";
            };
            // videoChannels is 0 when there is no video interface, matching the text mode's "none
            // (0 channels)".
            text += std::string(", \"videoCapture\": ") + flag(video) +
                    ", \"videoChannels\": " + std::to_string(video != nullptr ? video->GetChannelCount() : 0) +
                    ", \"digitalIO\": " + flag(driver->GetIOApi()) + ", \"ptz\": " + flag(driver->GetPTZApiEx()) +
                    ", \"audioCapture\": " + flag(driver->GetAudioCapture()) +
                    ", \"audioSender\": " + flag(driver->GetAudioSender());
        }
        // Close runs before the log is read, so lines the driver logs while closing are part of
        // the "log" array.
        driver->Close();
        text += ", \"log\": [";
        const std::vector<HostLogLine> lines = logSink.Lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += std::string(i == 0 ? "" : ", ") + "{\"level\": " + std::to_string(lines[i].level) +
                    ", \"text\": " + JsonString(lines[i].text) + "}";
        // The closing bracket and brace are added here, after the last log entry.
        std::printf("%s]}\n", text.c_str());
        return opened ? 0 : 1;
    }
    std::printf("open: %s\n", opened ? "succeeded" : "failed");
    if (opened) {
        auto* video = driver->GetVideoCaptureEx2();
        std::printf("video capture: %s (%u channels)\n", Offered(video),
                    video != nullptr ? video->GetChannelCount() : 0);
        std::printf("digital I/O: %s\n", Offered(driver->GetIOApi()));
        std::printf("PTZ: %s\n", Offered(driver->GetPTZApiEx()));
        std::printf("audio capture: %s\n", Offered(driver->GetAudioCapture()));
        std::printf("audio sender: %s\n", Offered(driver->GetAudioSender()));
    }
    driver->Close();
    std::printf("closed\n");
    return opened ? 0 : 1;
}

}  // namespace

FENNOCAP_HOST_COMMAND(open, "open",
                      "--address A [--port P] [--user U] [--password W] [--model M] [--channels N] [--codec C] "
                      "[--param N=TEXT ...] [--json] [--library PATH] [--host-version X.Y]",
                      RunOpen);

}  // namespace fennocap::host

// fennocap-host probe: runs the driver's capability query against one device
// and prints what it reported, as a readable summary or as JSON.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "host/capability_results.h"
#include "host/command_line.h"
#include "host/host_session.h"
#include "host/json_text.h"

namespace fennocap::host {
namespace {

// Set by the signal handler and read by the capability query, which receives its address; atomic
// so the handler's store is seen by the query.
std::atomic<bool> interrupted{false};

void OnInterrupt(int) {
    interrupted.store(true);
}

// Names for the feature numbers this host knows; nullptr for any other number, which callers then
// print as "feature N".
const char* FeatureName(uint32_t feature) {
    switch (feature) {
        case 0:
            return "video channels";
        case 1:
            return "PTZ";
        case 2:
            return "digital inputs";
        case 3:
            return "digital outputs";
        case 4:
            return "audio inputs";
        case 6:
            return "MPEG-4";
        case 7:
            return "MJPEG";
        case 8:
            return "H.264";
        case 11:
            return "detected";
        case 12:
            return "feature 12";
        case 27:
            return "extra streams";
        case 28:
            return "edge storage";
        default:
            return nullptr;
    }
}

// Text report, printed only after a successful query, built from what the listener recorded.
void PrintSummary(const RecordingCapabilityResults& results) {
    std::printf("device: %s\n", results.deviceName.c_str());
    // connection holds address, port, user and password in that order; the password is never
    // printed, only whether it is empty.
    std::printf("connection: %s:%s user \"%s\" password %s\n", results.connection[0].c_str(),
                results.connection[1].c_str(), results.connection[2].c_str(),
                results.connection[3].empty() ? "(none)" : "(set)");
    std::string codecs;
    for (const auto& [feature, value] : results.features) {
        // The codec line lists features 6, 7 and 8 reported with a nonzero value, comma-separated
        // in report order, such as "MJPEG, H.264"; it is empty when none was.
        if ((feature == 6 || feature == 7 || feature == 8) && value != 0) {
            codecs += codecs.empty() ? "" : ", ";
            codecs += FeatureName(feature);
        }
    }
    std::printf("codecs: %s\n", codecs.c_str());
    std::printf("resolutions (%zu):\n", results.resolutions.size());
    for (const auto& resolution : results.resolutions) {
        std::printf("  %-11s frame interval %s\n", resolution.text.c_str(),
                    DescribeFrameInterval(resolution.frameInterval).c_str());
    }
    std::string rates;
    for (uint32_t interval : results.frameRates) {
        rates += rates.empty() ? "" : " ";
        rates += std::to_string(interval);
    }
    std::printf("frame intervals (%zu): %s\n", results.frameRates.size(), rates.c_str());
    if (results.defaultFrameRate) {
        std::printf("default frame interval: %s\n", DescribeFrameInterval(*results.defaultFrameRate).c_str());
    }
    std::printf("features:\n");
    for (const auto& [feature, value] : results.features) {
        const char* name = FeatureName(feature);
        if (name != nullptr) {
            // Known names are padded to 15 columns, and "feature " plus a 7-wide number also makes
            // 15, so the values line up.
            std::printf("  %-15s %u\n", name, value);
        } else {
            std::printf("  feature %-7u %u\n", feature, value);
        }
    }
    std::printf("properties:\n");
    for (const auto& [name, value] : results.properties) {
        std::printf("  %s: %s\n", name.c_str(), value.c_str());
    }
}

// Printed whether or not the query succeeded; errorCode and message appear only on failure, and
// the password is left out of connection.
void PrintJson(const RecordingCapabilityResults& results, const CapabilityQueryOutcome& outcome) {
    bool succeeded = outcome.outcome == RecordingCapabilityListener::Outcome::kSucceeded;
    std::printf("{\n  \"succeeded\": %s,\n", succeeded ? "true" : "false");
    if (!succeeded) {
        std::printf("  \"errorCode\": %u,\n  \"message\": %s,\n", outcome.errorCode,
                    JsonString(outcome.message).c_str());
    }
    std::printf("  \"device\": %s,\n", JsonString(results.deviceName).c_str());
    std::printf("  \"connection\": {\"address\": %s, \"port\": %s, \"user\": %s},\n",
                JsonString(results.connection[0]).c_str(), JsonString(results.connection[1]).c_str(),
                JsonString(results.connection[2]).c_str());
    std::printf("  \"features\": [");
    for (size_t i = 0; i < results.features.size(); ++i) {
        std::printf("%s{\"feature\": %u, \"value\": %u}", i == 0 ? "" : ", ", results.features[i].first,
                    results.features[i].second);
    }
    std::printf("],\n  \"resolutions\": [");
    for (size_t i = 0; i < results.resolutions.size(); ++i) {
        const auto& resolution = results.resolutions[i];
        std::printf("%s{\"text\": %s, \"width\": %u, \"height\": %u, \"frameInterval\": %u}", i == 0 ? "" : ", ",
                    JsonString(resolution.text).c_str(), resolution.width, resolution.height, resolution.frameInterval);
    }
    std::printf("],\n  \"frameIntervals\": [");
    for (size_t i = 0; i < results.frameRates.size(); ++i) {
        std::printf("%s%u", i == 0 ? "" : ", ", results.frameRates[i]);
    }
    // A missing default interval is written as 0.
    std::printf("],\n  \"defaultFrameInterval\": %u,\n", results.defaultFrameRate.value_or(0));
    std::printf("  \"properties\": {");
    for (size_t i = 0; i < results.properties.size(); ++i) {
        std::printf("%s\n    %s: %s", i == 0 ? "" : ",", JsonString(results.properties[i].first).c_str(),
                    JsonString(results.properties[i].second).c_str());
    }
    // An empty property set closes as {}; a filled one puts the brace on its own indented line
    // after the last entry.
    std::printf("%s}\n}\n", results.properties.empty() ? "" : "\n  ");
}

// Validates every option before the library loads, so bad arguments exit with 2 without touching
// the driver; a failure of the library or of the query exits with 1.
int RunProbe(int argc, char** argv) {
    CommandLine options;
    std::string error;
    if (!options.Parse(argc, argv,
                       {"address", "port", "user", "password", "library", "host-version", "standard", "timeout", "json",
                        "independent"},
                       {"json", "independent"}, error)) {
        std::fprintf(stderr, "fennocap-host probe: %s\n", error.c_str());
        return 2;
    }
    // Problems with port, timeout and standard are gathered in error and checked together below,
    // so any of them ends the command with 2 before the library loads.
    CapabilityQueryRequest request;
    request.address = options.GetOr("address", "");
    request.user = options.GetOr("user", "");
    request.password = options.GetOr("password", "");
    request.independent = options.Has("independent");
    if (request.address.empty()) {
        std::fprintf(stderr, "fennocap-host probe: --address is required\n");
        return 2;
    }
    // The field is set only when GetNumber returns a value, within 1 to 65535; otherwise the
    // request keeps its default port.
    if (auto port = options.GetNumber("port", 1, 65535, error)) {
        request.port = static_cast<uint16_t>(*port);
    }
    if (auto timeout = options.GetNumber("timeout", 1, 3600, error)) {
        // Seconds become milliseconds; the 3600 maximum gives 3,600,000, well within uint32_t.
        request.timeoutMilliseconds = static_cast<uint32_t>(*timeout * 1000);
    }
    std::string standard = options.GetOr("standard", "pal");
    if (standard != "pal" && standard != "ntsc") {
        error = "--standard takes pal or ntsc";
    }
    // pal maps to 0 and ntsc to 1; an invalid value also yields 0 here, but the error check below
    // stops the command first.
    request.initialVideoStandard = standard == "ntsc" ? 1 : 0;
    if (!error.empty()) {
        std::fprintf(stderr, "fennocap-host probe: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<DriverLibrary> library = PrepareHost(options);
    if (library == nullptr) {
        return 1;
    }

    // The handlers are installed only around the query, so SIGINT or SIGTERM sets the flag passed
    // to it instead of ending the process mid-query; the defaults come back afterwards, so the
    // printing can be interrupted as usual.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    RecordingCapabilityResults results;
    CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, request, results, &interrupted);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    bool succeeded = outcome.outcome == RecordingCapabilityListener::Outcome::kSucceeded;
    // JSON is printed on failure too; the text summary only on success.
    if (options.Has("json")) {
        PrintJson(results, outcome);
    } else if (succeeded) {
        PrintSummary(results);
    }
    if (!succeeded) {
        // Only a kFailed outcome has its error code printed; any other failure prints the message
        // alone.
        if (outcome.outcome == RecordingCapabilityListener::Outcome::kFailed) {
            std::fprintf(stderr, "probe failed: error %u: %s\n", outcome.errorCode, outcome.message.c_str());
        } else {
            std::fprintf(stderr, "probe failed: %s\n", outcome.message.c_str());
        }
        if (interrupted.load()) {
            std::fprintf(stderr, "probe interrupted\n");
        }
        return 1;
    }
    return 0;
}

}  // namespace

// The listed options match the names RunProbe passes to Parse, so the usage text covers every
// option the command accepts.
FENNOCAP_HOST_COMMAND(probe, "probe",
                      "--address A [--port P] [--user U] [--password W] [--json] [--independent] "
                      "[--standard pal|ntsc] [--timeout SECONDS] [--library PATH] [--host-version X.Y]",
                      RunProbe);

}  // namespace fennocap::host

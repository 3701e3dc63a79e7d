#pragma once
// The host's side of the capability query: a results object that records
// everything the driver reports, a listener that waits for the outcome, and
// a runner that drives the exported query of a loaded driver library.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fennocap/capability_query.h"
#include "host/driver_library.h"

namespace fennocap::host {

struct ReportedResolution {
    std::string text;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameInterval = 0;
};

// Frame intervals as the driver reports them: milliseconds, or
// 0x70000000 | frames per second.
std::string DescribeFrameInterval(uint32_t interval);

class RecordingCapabilityResults : public norvane::ipcapture::ICapabilityResults {
public:
    RecordingCapabilityResults();
    ~RecordingCapabilityResults() override;

    bool SetFeature(uint32_t feature, uint32_t value) override;
    bool SetDeviceName(const char* name) override;
    norvane::ipcapture::ICapabilityField* GetConnectionField(uint32_t index) override;
    bool AddProperty(const char* name, const char* value) override;
    norvane::ipcapture::ICapabilityResolutionList* GetResolutionList() override;
    norvane::ipcapture::ICapabilityFrameRateList* GetFrameRateList(uint32_t which) override;

    // What was reported, in order.
    std::string deviceName;
    std::string connection[4];  // address, port, user name, password
    std::vector<std::pair<uint32_t, uint32_t>> features;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<ReportedResolution> resolutions;
    std::vector<uint32_t> frameRates;
    std::optional<uint32_t> defaultFrameRate;

    // The last value reported for a feature or property.
    std::optional<uint32_t> Feature(uint32_t feature) const;
    std::optional<std::string> Property(const std::string& name) const;

    // When set, the call of that kind ("feature", "name", "field",
    // "property", "resolution", "framerate") answers false: tests use it.
    std::string refuse;

private:
    class Field;
    class ResolutionList;
    class FrameRateList;
    std::vector<std::unique_ptr<Field>> fields_;
    std::unique_ptr<ResolutionList> resolutionList_;
    std::unique_ptr<FrameRateList> frameRateList_;
};

class RecordingCapabilityListener : public norvane::ipcapture::ICapabilityQueryListener {
public:
    void OnQuerySucceeded() override;
    void OnQueryFailed(uint32_t errorCode, const char* message) override;
    void OnQueryAbandoned() override;

    enum class Outcome { kNone, kSucceeded, kFailed, kAbandoned };

    // Waits up to `milliseconds` for an outcome; kNone on time-out.
    Outcome Wait(uint32_t milliseconds);
    Outcome Current();
    uint32_t ErrorCode();
    std::string Message();
    int Calls();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Outcome outcome_ = Outcome::kNone;
    uint32_t errorCode_ = 0;
    std::string message_;
    int calls_ = 0;
};

struct CapabilityQueryRequest {
    std::string address;
    uint16_t port = 80;
    std::string user;
    std::string password;
    uint32_t initialVideoStandard = 0;
    // CreateCapabilityQueryModule instead of the module-wide exports.
    bool independent = false;
    uint32_t timeoutMilliseconds = 120000;
};

struct CapabilityQueryOutcome {
    bool started = false;
    RecordingCapabilityListener::Outcome outcome = RecordingCapabilityListener::Outcome::kNone;
    uint32_t errorCode = 0;
    std::string message;
};

// Runs one capability query through the library's exports and waits for it.
// `cancel`, when given, is polled: once it turns true the query is
// terminated (and still waited for).
CapabilityQueryOutcome RunCapabilityQuery(const DriverLibrary& library, const CapabilityQueryRequest& request,
                                          RecordingCapabilityResults& results,
                                          const std::atomic<bool>* cancel = nullptr);

// The host's custom driver parameters for a probed device: 2 firmware,
// 3 preset storage file, 4 edge storage (1 when supported), 5 the asterisk
// flag (the driver then lists groups with wildcards), 7/8/9 the stream
// capability text of `stream` (0 recording, 1 live, 2 remote) for H.264,
// MJPEG and MPEG-4 channels.
std::map<uint32_t, std::string> CustomParametersFromProbe(const RecordingCapabilityResults& results, uint32_t stream);

}  // namespace fennocap::host

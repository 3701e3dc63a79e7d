/*
 * Records what a driver's capability query reports and runs such a query to its end.
 * RunCapabilityQuery resolves the query exports from a DriverLibrary, starts the query with a
 * RecordingCapabilityListener and a RecordingCapabilityResults, then polls the listener until an
 * outcome arrives, terminating the query on time-out or cancel, and tears the query down before it
 * reads the outcome. The results object hands the driver small helper objects (fields, a
 * resolution list, a frame-rate list) that write straight into its public members, and every
 * report checks the `refuse` switch so that a test can make one kind of call fail. The listener
 * guards its outcome with a mutex and wakes waiters through a condition variable.
 * CustomParametersFromProbe turns the recorded properties into numbered driver parameters.
 */
#include "host/capability_results.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace fennocap::host {

// The top four bits choose the unit: 0x7 marks a rate held in the low 28 bits, so 0x7000001E gives
// "30 fps", while any other value, such as 40, is printed whole as "40 ms".
std::string DescribeFrameInterval(uint32_t interval) {
    char text[48];
    if ((interval & 0xF0000000u) == 0x70000000u) {
        std::snprintf(text, sizeof(text), "%u fps", interval & 0x0FFFFFFFu);
    } else {
        std::snprintf(text, sizeof(text), "%u ms", interval);
    }
    return text;
}

class RecordingCapabilityResults::Field : public norvane::ipcapture::ICapabilityField {
public:
    // Holds a reference into one slot of the owner's connection array, so a value the driver sets
    // lands in that slot directly; the owner must outlive the field, which holds because the owner
    // keeps every field it makes.
    Field(RecordingCapabilityResults& owner, std::string& target) : owner_(owner), target_(target) {}
    bool SetValue(const char* text) override {
        if (owner_.refuse == "field") {
            return false;
        }
        // A null text from the driver is recorded as an empty string rather than left unset.
        target_ = text != nullptr ? text : "";
        return true;
    }

private:
    RecordingCapabilityResults& owner_;
    std::string& target_;
};

class RecordingCapabilityResults::ResolutionList : public norvane::ipcapture::ICapabilityResolutionList {
public:
    explicit ResolutionList(RecordingCapabilityResults& owner) : owner_(owner) {}
    bool AddResolution(const char* text, uint32_t width, uint32_t height, uint32_t frameInterval) override {
        if (owner_.refuse == "resolution") {
            return false;
        }
        // Each call appends, so resolutions stay in the order the driver reported them, duplicates
        // included.
        owner_.resolutions.push_back({text != nullptr ? text : "", width, height, frameInterval});
        return true;
    }

private:
    RecordingCapabilityResults& owner_;
};

class RecordingCapabilityResults::FrameRateList : public norvane::ipcapture::ICapabilityFrameRateList {
public:
    explicit FrameRateList(RecordingCapabilityResults& owner) : owner_(owner) {}
    // SetDefault and AddFrameRate share the one "framerate" refusal, so a test cannot fail one
    // without the other.
    bool SetDefault(uint32_t frameInterval) override {
        if (owner_.refuse == "framerate") {
            return false;
        }
        owner_.defaultFrameRate = frameInterval;
        return true;
    }
    bool AddFrameRate(uint32_t frameInterval) override {
        if (owner_.refuse == "framerate") {
            return false;
        }
        owner_.frameRates.push_back(frameInterval);
        return true;
    }

private:
    RecordingCapabilityResults& owner_;
};

// Builds one Field per slot of `connection`, four in all, in slot order, so GetConnectionField can
// index them by slot.
RecordingCapabilityResults::RecordingCapabilityResults()
    : resolutionList_(std::make_unique<ResolutionList>(*this)), frameRateList_(std::make_unique<FrameRateList>(*this)) {
    for (auto& field : connection) {
        fields_.push_back(std::make_unique<Field>(*this, field));
    }
}

RecordingCapabilityResults::~RecordingCapabilityResults() = default;

bool RecordingCapabilityResults::SetFeature(uint32_t feature, uint32_t value) {
    if (refuse == "feature") {
        return false;
    }
    features.emplace_back(feature, value);
    return true;
}

bool RecordingCapabilityResults::SetDeviceName(const char* name) {
    if (refuse == "name") {
        return false;
    }
    deviceName = name != nullptr ? name : "";
    return true;
}

// Connection fields are numbered from 1: index 1 returns the field for connection[0] and index 4
// the one for connection[3]; 0 and anything above 4 get null.
norvane::ipcapture::ICapabilityField* RecordingCapabilityResults::GetConnectionField(uint32_t index) {
    if (index < 1 || index > 4) {
        return nullptr;
    }
    return fields_[index - 1].get();
}

bool RecordingCapabilityResults::AddProperty(const char* name, const char* value) {
    if (refuse == "property") {
        return false;
    }
    properties.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
    return true;
}

norvane::ipcapture::ICapabilityResolutionList* RecordingCapabilityResults::GetResolutionList() {
    return resolutionList_.get();
}

// Only list 1 exists; the driver gets null for any other number and so has nowhere to report it.
norvane::ipcapture::ICapabilityFrameRateList* RecordingCapabilityResults::GetFrameRateList(uint32_t which) {
    return which == 1 ? frameRateList_.get() : nullptr;
}

// The loop does not stop at the first match, so when a feature is reported twice the later value
// wins; no report at all gives an empty optional.
std::optional<uint32_t> RecordingCapabilityResults::Feature(uint32_t feature) const {
    std::optional<uint32_t> value;
    for (const auto& [number, reported] : features) {
        if (number == feature) {
            value = reported;
        }
    }
    return value;
}

std::optional<std::string> RecordingCapabilityResults::Property(const std::string& name) const {
    std::optional<std::string> value;
    for (const auto& [reportedName, reported] : properties) {
        if (reportedName == name) {
            value = reported;
        }
    }
    return value;
}

// Each callback sets the outcome under the mutex and wakes every waiter; a later callback
// overwrites an earlier outcome, and Calls counts all of them.
void RecordingCapabilityListener::OnQuerySucceeded() {
    std::lock_guard<std::mutex> guard(mutex_);
    outcome_ = Outcome::kSucceeded;
    ++calls_;
    changed_.notify_all();
}

void RecordingCapabilityListener::OnQueryFailed(uint32_t errorCode, const char* message) {
    std::lock_guard<std::mutex> guard(mutex_);
    outcome_ = Outcome::kFailed;
    errorCode_ = errorCode;
    message_ = message != nullptr ? message : "";
    ++calls_;
    changed_.notify_all();
}

void RecordingCapabilityListener::OnQueryAbandoned() {
    std::lock_guard<std::mutex> guard(mutex_);
    outcome_ = Outcome::kAbandoned;
    ++calls_;
    changed_.notify_all();
}

RecordingCapabilityListener::Outcome RecordingCapabilityListener::Wait(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wake-ups and also returns at once when an outcome was
    // already set before the wait began.
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return outcome_ != Outcome::kNone; });
    return outcome_;
}

RecordingCapabilityListener::Outcome RecordingCapabilityListener::Current() {
    std::lock_guard<std::mutex> guard(mutex_);
    return outcome_;
}

uint32_t RecordingCapabilityListener::ErrorCode() {
    std::lock_guard<std::mutex> guard(mutex_);
    return errorCode_;
}

std::string RecordingCapabilityListener::Message() {
    std::lock_guard<std::mutex> guard(mutex_);
    return message_;
}

int RecordingCapabilityListener::Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

// The module-wide exports are resolved even on the independent path, but only the non-independent
// path needs all four of them.
CapabilityQueryOutcome RunCapabilityQuery(const DriverLibrary& library, const CapabilityQueryRequest& request,
                                          RecordingCapabilityResults& results, const std::atomic<bool>* cancel) {
    using namespace norvane::ipcapture;
    CapabilityQueryOutcome outcome;
    RecordingCapabilityListener listener;

    IIPCapabilityQuery* independent = nullptr;
    auto init = library.Resolve<InitCapabilityQueryFunction>("InitCapabilityQuery");
    auto start = library.Resolve<StartCapabilityQueryFunction>("StartCapabilityQuery");
    auto terminate = library.Resolve<TerminateCapabilityQueryFunction>("TerminateCapabilityQuery");
    auto uninit = library.Resolve<UninitCapabilityQueryFunction>("UninitCapabilityQuery");
    if (request.independent) {
        auto create = library.Resolve<CreateCapabilityQueryModuleFunction>("CreateCapabilityQueryModule");
        // The module is created with the listener, so outcomes of an independent query arrive
        // through the same listener as those of the module-wide one.
        if (create == nullptr || (independent = create(&listener, request.initialVideoStandard)) == nullptr) {
            outcome.message = "the library offers no independent capability query";
            return outcome;
        }
        outcome.started = independent->Start(request.address.c_str(), request.port, request.user.c_str(),
                                             request.password.c_str(), &results) != 0;
    } else {
        if (init == nullptr || start == nullptr || terminate == nullptr || uninit == nullptr) {
            outcome.message = "the library offers no capability query";
            return outcome;
        }
        // Zero from the init export means refusal; the early return skips uninit, since nothing
        // was initialised.
        if (init(&listener, request.initialVideoStandard) == 0) {
            outcome.message = "InitCapabilityQuery refused (a query is already initialised)";
            return outcome;
        }
        outcome.started =
            start(request.address.c_str(), request.port, request.user.c_str(), request.password.c_str(), &results) != 0;
    }

    // Polls in 100 ms steps so that the cancel flag and the deadline are checked between waits.
    if (outcome.started) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeoutMilliseconds);
        bool terminated = false;
        while (listener.Wait(100) == RecordingCapabilityListener::Outcome::kNone) {
            bool expired = std::chrono::steady_clock::now() >= deadline;
            // Terminates only once; after that the loop keeps waiting for the driver to report,
            // since terminating does not by itself end the query.
            if (!terminated && (expired || (cancel != nullptr && cancel->load()))) {
                terminated = true;
                if (independent != nullptr) {
                    independent->Terminate();
                } else {
                    terminate();
                }
            }
            // Waits at most 20 s past the deadline; with a 120 s time-out, a query that never
            // answers is left at about 140 s.
            if (expired && std::chrono::steady_clock::now() >= deadline + std::chrono::seconds(20)) {
                break;  // teardown below gives the worker up and says so
            }
        }
    } else if (outcome.message.empty()) {
        outcome.message = "the capability query did not start";
    }

    // Teardown runs whether or not the query started, because init or create has succeeded by this
    // point.
    if (independent != nullptr) {
        library.Destroy(independent, "DeleteCapabilityQueryModule");
    } else {
        uninit();
    }
    // The outcome is read after teardown, so a callback the driver makes while it shuts down is
    // counted too.
    outcome.outcome = listener.Current();
    if (outcome.outcome == RecordingCapabilityListener::Outcome::kFailed) {
        outcome.errorCode = listener.ErrorCode();
        outcome.message = listener.Message();
    } else if (outcome.outcome == RecordingCapabilityListener::Outcome::kAbandoned) {
        outcome.message = "the query did not end and was given up";
    } else if (outcome.outcome == RecordingCapabilityListener::Outcome::kNone && outcome.started) {
        outcome.message = "the query did not report an outcome";
    }
    return outcome;
}

// Builds the numbered parameters a host keeps for a probed device from the recorded properties.
std::map<uint32_t, std::string> CustomParametersFromProbe(const RecordingCapabilityResults& results, uint32_t stream) {
    std::map<uint32_t, std::string> parameters;
    parameters[2] = results.Property("Firmware version").value_or("(none)");
    std::string preset = results.Property("File name of Preset XML Storage").value_or("");
    parameters[3] = preset.empty() ? "(none)" : preset;
    // Only an exact "1" counts: an absent edge-storage property gives "0", while an absent
    // asterisk property gives "1".
    parameters[4] = results.Property("Edge-Storage Support").value_or("0") == "1" ? "1" : "0";
    parameters[5] = results.Property("Use asterisk symbol in URI").value_or("1") == "1" ? "1" : "0";
    static const char* const kStreamNames[3] = {"Capabilities of Recording Stream", "Capabilities of Live Stream",
                                                "Capabilities of Remote Stream"};
    // A stream number of 3 or more falls back to the recording stream's name; when the chosen
    // stream reports no text, the recording stream's text is used instead.
    std::string capabilities = results.Property(kStreamNames[stream < 3 ? stream : 0]).value_or("");
    if (capabilities.empty()) {
        capabilities = results.Property(kStreamNames[0]).value_or("");
    }
    // Parameters 7, 8 and 9 all get the same capability text.
    for (uint32_t index : {7u, 8u, 9u}) {
        parameters[index] = capabilities.empty() ? "(none)" : capabilities;
    }
    return parameters;
}

}  // namespace fennocap::host

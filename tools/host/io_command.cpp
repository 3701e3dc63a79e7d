// fennocap-host io: opens a driver for one device as a recorder would (after
// a probe that gives the input and output counts), prints the input changes
// the driver reports, switches outputs and prints what became of each switch.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fennocap/io_api.h"
#include "host/capability_results.h"
#include "host/command_line.h"
#include "host/host_frames.h"
#include "host/host_session.h"
#include "host/json_text.h"
#include "host/os_services.h"

namespace fennocap::host {
namespace {

// Set by the signal handler and read by every wait loop, and by the capability probe through the
// pointer handed to it. It is cleared at the start of each run.
std::atomic<bool> interrupted{false};

// Only stores the flag; the polling loops notice it and do the work.
void OnInterrupt(int) {
    interrupted.store(true);
}

// "on" switches map to kIOStateClosed and "off" to kIOStateOpen (see ParseSwitch). Any other value
// prints as "unknown".
const char* StateName(uint32_t state) {
    switch (state) {
        case norvane::ipcapture::kIOStateOpen:
            return "open";
        case norvane::ipcapture::kIOStateClosed:
            return "closed";
        default:
            return "unknown";
    }
}

// Local wall-clock time as "HH:MM:SS.mmm". strftime writes the first 8 characters and snprintf
// appends the milliseconds right after them.
std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long milliseconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm parts{};
    LocalParts(seconds, parts);
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03ld", milliseconds);
    return text;
}

// Prints every line at once: the driver calls the sink on its own threads.
class Printer {
public:
    explicit Printer(bool json) : json_(json) {}

    // Counts under the same mutex used for printing, so a count read by RunIO never runs ahead of
    // the lines already printed.
    void Input(uint32_t input, uint32_t state) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++changes_;
        if (json_) {
            std::printf("{\"event\":\"input\",\"time\":\"%s\",\"index\":%u,\"state\":\"%s\"}\n", Now().c_str(), input,
                        StateName(state));
        } else {
            std::printf("%s input %u %s\n", Now().c_str(), input, StateName(state));
        }
        std::fflush(stdout);
    }
    // RunIO compares this count before and after each output switch to decide whether the switch
    // failed.
    void Reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        ++resets_;
        if (json_) {
            std::printf("{\"event\":\"reset\",\"time\":\"%s\"}\n", Now().c_str());
        } else {
            std::printf("%s states reset (connection lost or an output failed)\n", Now().c_str());
        }
        std::fflush(stdout);
    }
    void Log(const HostLogLine& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (json_) {
            std::printf("{\"event\":\"log\",\"level\":%u,\"text\":%s}\n", line.level, JsonString(line.text).c_str());
        } else {
            std::printf("[level %u] %s\n", line.level, line.text.c_str());
        }
        std::fflush(stdout);
    }
    // Prints one of two prebuilt forms, so callers build the text and JSON versions side by side.
    void Line(const std::string& text, const std::string& json) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::printf("%s\n", json_ ? json.c_str() : text.c_str());
        std::fflush(stdout);
    }
    unsigned Changes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return changes_;
    }
    unsigned Resets() {
        std::lock_guard<std::mutex> guard(mutex_);
        return resets_;
    }

private:
    std::mutex mutex_;
    bool json_;
    unsigned changes_ = 0;
    unsigned resets_ = 0;
};

// Forwards the driver's I/O callbacks to the printer, which serialises them across driver threads.
class PrintingIOSink : public norvane::ipcapture::IIOSink {
public:
    explicit PrintingIOSink(Printer& printer) : printer_(printer) {}
    void OnInputChanged(uint32_t input, uint32_t state) override { printer_.Input(input, state); }
    void OnStatesReset() override { printer_.Reset(); }

private:
    Printer& printer_;
};

struct OutputSwitch {
    uint32_t index;
    uint32_t state;
};

// Accepts "N=on" or "N=off" with N of 1 to 3 digits (0 to 999). For example, "2=on" gives index 2
// and kIOStateClosed. Anything else, such as "2=ON" or "1234=on", is rejected.
bool ParseSwitch(const std::string& text, OutputSwitch& result) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals > 3 ||
        text.substr(0, equals).find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::string state = text.substr(equals + 1);
    if (state != "on" && state != "off") {
        return false;
    }
    result.index = static_cast<uint32_t>(std::stoul(text.substr(0, equals)));
    result.state = state == "on" ? norvane::ipcapture::kIOStateClosed : norvane::ipcapture::kIOStateOpen;
    return true;
}

// Waits up to `seconds` (or until Ctrl-C) while the driver reports.
void Watch(double seconds) {
    // Checks every 50 ms, so Ctrl-C ends the wait within about that time; a zero duration returns
    // at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!interrupted.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int RunIO(int argc, char** argv) {
    CommandLine options;
    std::string error;
    std::vector<std::string> known = DeviceOptionNames();
    // io adds its own options to the shared device options; of these, only --json is a flag
    // without a value.
    known.insert(known.end(), {"watch", "set-output", "json", "inputs", "outputs"});
    if (!options.Parse(argc, argv, known, {"json"}, error)) {
        std::fprintf(stderr, "fennocap-host io: %s\n", error.c_str());
        return 2;
    }
    DeviceDescription description;
    if (!ReadDeviceOptions(options, description, error)) {
        std::fprintf(stderr, "fennocap-host io: %s\n", error.c_str());
        return 2;
    }
    const auto watch = options.GetNumber("watch", 0, 86400, error);
    const auto inputs = options.GetNumber("inputs", 0, 256, error);
    const auto outputs = options.GetNumber("outputs", 0, 256, error);
    std::vector<OutputSwitch> switches;
    // Stops at the first malformed --set-output, so any later ones are not parsed.
    for (const std::string& text : options.GetAll("set-output")) {
        OutputSwitch parsed{};
        if (!ParseSwitch(text, parsed)) {
            error = "--set-output needs N=on or N=off, got \"" + text + "\"";
            break;
        }
        switches.push_back(parsed);
    }
    // A missing --address replaces any earlier message. Usage errors exit with 2, while failures
    // after this point exit with 1.
    if (!options.Has("address")) {
        error = "--address is required";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "fennocap-host io: %s\n", error.c_str());
        return 2;
    }
    const bool json = options.Has("json");
    std::unique_ptr<DriverLibrary> library = PrepareHost(options);
    if (library == nullptr) {
        return 1;
    }
    interrupted.store(false);
    // Installed only after the options are checked, so Ctrl-C during parsing keeps its default
    // effect.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    Printer printer(json);

    // A recorder knows the counts from its probe of the device.
    if (!inputs || !outputs) {
        // The probe runs unless both --inputs and --outputs are given, and it is bounded at 60
        // seconds.
        CapabilityQueryRequest probe;
        probe.address = description.address;
        probe.port = description.port;
        probe.user = description.user;
        probe.password = description.password;
        probe.timeoutMilliseconds = 60000;
        RecordingCapabilityResults results;
        CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, probe, results, &interrupted);
        if (outcome.outcome != RecordingCapabilityListener::Outcome::kSucceeded) {
            std::fprintf(stderr, "fennocap-host io: probe failed: %u %s\n", outcome.errorCode, outcome.message.c_str());
            return 1;
        }
        // The probe sets the driver parameters, the model (falling back to the device name) and
        // hostValue5 and hostValue6. Those two come from features 2 and 3, or 0 when a feature is
        // absent.
        description.driverParameters = CustomParametersFromProbe(results, 0);
        description.model = results.Property("model").value_or(results.deviceName);
        description.hostValue5 = results.Feature(2).value_or(0);
        description.hostValue6 = results.Feature(3).value_or(0);
    }
    // Explicit counts override the values the probe set.
    if (inputs) {
        description.hostValue5 = static_cast<uint32_t>(*inputs);
    }
    if (outputs) {
        description.hostValue6 = static_cast<uint32_t>(*outputs);
    }
    // Parameter 1 defaults to "0" when neither --param nor the probe set it.
    if (description.driverParameters.count(1) == 0) {
        description.driverParameters[1] = "0";
    }

    DriverHandle driver(*library, library->CreateDriver("CreateIPCaptureEx5"));
    if (!driver) {
        std::fprintf(stderr, "fennocap-host io: %s created no driver\n", library->Path().c_str());
        return 1;
    }
    RecordingLogSink logSink;
    // Log lines go through the same printer as I/O events, so the two kinds interleave whole, line
    // by line.
    logSink.SetEcho([&printer](const HostLogLine& line) { printer.Log(line); });
    RecordingFrameFactory frameFactory;
    HostDeviceParameters parameters(description);
    if (!driver->Open(&logSink, &frameFactory, &parameters)) {
        std::fprintf(stderr, "fennocap-host io: the driver did not open\n");
        return 1;
    }
    norvane::ipcapture::ICaptureIOApi* io = driver->GetIOApi();
    if (io == nullptr) {
        std::fprintf(stderr, "fennocap-host io: the driver offers no digital I/O\n");
        driver->Close();
        return 1;
    }
    // These counts come from the opened driver and can differ from the probe's; switches are
    // checked against outputCount.
    const uint32_t inputCount = io->GetInputCount();
    const uint32_t outputCount = io->GetOutputCount();
    printer.Line("inputs " + std::to_string(inputCount) + ", outputs " + std::to_string(outputCount),
                 "{\"event\":\"counts\",\"inputs\":" + std::to_string(inputCount) +
                     ",\"outputs\":" + std::to_string(outputCount) + "}");
    PrintingIOSink sink(printer);
    // The callback is set before StartIO, so reports that come right after the start are not
    // missed.
    io->SetIOCallback(&sink);
    if (!io->StartIO()) {
        std::fprintf(stderr, "fennocap-host io: StartIO failed\n");
        driver->Close();
        return 1;
    }
    // The first poll reports every input from unknown.
    const auto firstPoll = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 s for the first poll. With 4 inputs, it waits until 4 changes are printed, a
    // reset arrives or Ctrl-C is pressed. With 0 inputs, it does not wait at all.
    while (!interrupted.load() && printer.Changes() < inputCount && printer.Resets() == 0 &&
           std::chrono::steady_clock::now() < firstPoll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    int result = 0;
    for (const OutputSwitch& wanted : switches) {
        if (interrupted.load()) {
            break;
        }
        const char* stateText = wanted.state == norvane::ipcapture::kIOStateClosed ? "on" : "off";
        const std::string index = std::to_string(wanted.index);
        // The cursor is taken before the switch, so only log lines that arrive after it are
        // searched.
        std::uint64_t logCursor = logSink.LinesReceived();
        bool failureLogged = false;
        const auto takeFailureLines = [&] {
            for (const HostLogLine& line : logSink.LinesSince(logCursor)) {
                // Sticky once set, so later calls keep returning true.
                failureLogged |= line.text.find("Unable to change output state") != std::string::npos;
            }
            return failureLogged;
        };
        const unsigned resetsBefore = printer.Resets();
        std::string outcome;
        // An index past the driver's output count is never sent: with 4 outputs, index 4 is
        // refused here.
        if (wanted.index >= outputCount) {
            outcome = "not sent: the device has " + std::to_string(outputCount) + " outputs";
            // A failed switch sets exit code 1, but the remaining switches are still tried.
            result = 1;
        } else if (!io->SetOutputState(wanted.index, wanted.state)) {
            outcome = "refused by the driver (not queued)";
            result = 1;
        } else {
            // A switch that fails is reported through a states reset (and a
            // log line the first time); silence means it went through.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            // Polls every 20 ms for up to 1.5 s, and stops early on a new reset or a matching log
            // line.
            while (std::chrono::steady_clock::now() < until && printer.Resets() == resetsBefore &&
                   !takeFailureLines()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The outcome is decided only by whether a reset arrived during the wait.
            if (printer.Resets() != resetsBefore) {
                outcome = "failed (the driver reset the states)";
                result = 1;
            } else {
                outcome = "switched";
            }
        }
        printer.Line(Now() + " output " + index + " " + stateText + ": " + outcome,
                     "{\"event\":\"output\",\"time\":\"" + Now() + "\",\"index\":" + index + ",\"state\":\"" +
                         stateText + "\",\"result\":" + JsonString(outcome) + "}");
    }
    // The optional final watch keeps input changes printing for --watch seconds.
    if (watch) {
        Watch(static_cast<double>(*watch));
    }
    // I/O is stopped before the driver is closed, the reverse of the order in which they were
    // started.
    io->StopIO();
    driver->Close();
    printer.Line(
        "input changes " + std::to_string(printer.Changes()) + ", state resets " + std::to_string(printer.Resets()),
        "{\"event\":\"summary\",\"changes\":" + std::to_string(printer.Changes()) +
            ",\"resets\":" + std::to_string(printer.Resets()) + "}");
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return result;
}

}  // namespace

FENNOCAP_HOST_COMMAND(io, "io",
                      "--address A [--port P] [--user U] [--password W] [--watch SECONDS] [--set-output N=on|off]... "
                      "[--inputs N --outputs N] [--json] [--library PATH] [--host-version X.Y]",
                      RunIO);

}  // namespace fennocap::host

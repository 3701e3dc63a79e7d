// fennocap-host clock: lets the driver's time provider synchronise one
// device as it would for a recorder, and shows what happened: the device
// clock it read, how far that was from the host clock, the zone it chose and
// every request it sent, pass by pass, until the device is in step.
//
// Each pass is one driver object opened and closed again: a newly
// registered device is synchronised at once, so the host needs nothing but
// the driver's own interface and its log lines.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/command_line.h"
#include "host/host_frames.h"
#include "host/host_session.h"
#include "host/json_text.h"
#include "host/os_services.h"

namespace fennocap::host {
namespace {

// Prefix of the driver's synchronisation log lines. The echo filter and ReadLine both match it at
// the start of a line.
constexpr const char kItem[] = "norvane::CToviSynchroItem::Synchronize: ";

// Set by the SIGINT/SIGTERM handler. The wait loop in RunPass and the pass loop in RunClock both
// poll it, so Ctrl-C ends the current pass early and stops further passes.
std::atomic<bool> interrupted{false};

void OnInterrupt(int) {
    interrupted.store(true);
}

// Host local time with its zone abbreviation. It is printed once at the start and again at each
// pass, so the output shows which host clock each device reading is compared against.
std::string HostClock() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    LocalParts(now, parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts);
    return text;
}

// kNone means no conclusive line has been seen yet. RunPass keeps waiting until ReadLine sets any
// other value or the timeout passes.
enum class PassEnd { kNone, kInStep, kClockSet, kZoneChanged, kRefused };

// Filled by ReadLine from inside the log echo callback while RunPass waits, and read by RunClock
// only after RunPass returns.
struct Pass {
    PassEnd end = PassEnd::kNone;
    std::string reading;  // "2026-12-13 05:10:00 (time zone "UTC"), -10800123 ms from the host clock"
    std::vector<std::string> requests;
    std::string zone;  // chosen, when a zone change was sent
};

// What one synchronisation line of the driver says.
void ReadLine(const std::string& text, const std::string& device, Pass& pass) {
    // Only lines about this device, written as "address:port", count, so lines about other devices
    // are ignored.
    const std::string prefix = std::string(kItem) + "Device " + device;
    if (text.rfind(prefix, 0) != 0) {
        return;
    }
    const std::string rest = text.substr(prefix.size());
    // " clock reads " is 13 characters long, so the rest is the reading itself. A reading implies
    // that the parameter list request was answered, so that request is recorded as well.
    if (rest.rfind(" clock reads ", 0) == 0) {
        pass.reading = rest.substr(13);
        pass.requests.push_back("GET /nvc-cgi/admin/param.fcgi?action=list&group=System.DateTime.* (answered)");
    } else if (rest.rfind(": \"", 0) == 0) {
        const size_t close = rest.find('"', 3);
        const std::string target = rest.substr(3, close == std::string::npos ? std::string::npos : close - 3);
        const std::string outcome = close == std::string::npos ? "" : rest.substr(close + 2);
        pass.requests.push_back("GET " + target + " (" + outcome.substr(0, outcome.find(';')) + ")");
        // Checked in this order, so a refusal wins over any other wording in the same outcome. The
        // last branch only records a zone named in the target; it does not end the pass.
        if (outcome.rfind("refused", 0) == 0) {
            pass.end = PassEnd::kRefused;
        } else if (outcome.find("clock set") != std::string::npos) {
            pass.end = PassEnd::kClockSet;
        } else if (outcome.find("the clock follows") != std::string::npos) {
            const size_t zone = outcome.find("time zone \"");
            if (zone != std::string::npos) {
                // `time zone "` is 11 characters, so the zone is the text between that opening
                // quote and the next one.
                pass.zone = outcome.substr(zone + 11, outcome.find('"', zone + 11) - (zone + 11));
            }
            pass.end = PassEnd::kZoneChanged;
        } else if (target.find("&name=") != std::string::npos) {
            // "&name=" is 6 characters. The zone runs to the next '&'; when there is none, npos
            // minus the start makes substr take the rest of the target.
            const size_t name = target.find("&name=") + 6;
            pass.zone = target.substr(name, target.find('&', name) - name);
        }
    } else if (rest == ": clock in step") {
        pass.end = PassEnd::kInStep;
    }
}

// Opens a driver for the device, lets its time provider visit it once and
// closes it; false when the driver did not open.
bool RunPass(DriverLibrary& library, const DeviceDescription& description, double timeoutSeconds, bool verbose,
             bool json, Pass& pass) {
    DriverHandle driver(library, library.CreateDriver("CreateIPCaptureEx5"));
    if (!driver) {
        return false;
    }
    // Has the same "address:port" form that ReadLine looks for after "Device ".
    const std::string device = description.address + ":" + std::to_string(description.port);
    RecordingLogSink logSink;
    std::mutex mutex;
    // The echo callback may run while the loop below reads pass.end, so both take the same mutex.
    // Outside --verbose, only synchronisation lines are printed, but every line goes to ReadLine
    // whether or not it was printed.
    logSink.SetEcho([&](const HostLogLine& line) {
        std::lock_guard<std::mutex> guard(mutex);
        if (json && (verbose || line.text.rfind(kItem, 0) == 0)) {
            PrintLogLineJson(line);
        } else if (verbose || line.text.rfind(kItem, 0) == 0) {
            std::printf("  [level %u] %s\n", line.level, line.text.c_str());
            std::fflush(stdout);
        }
        ReadLine(line.text, device, pass);
    });
    RecordingFrameFactory frameFactory;
    HostDeviceParameters parameters(description);
    if (!driver->Open(&logSink, &frameFactory, &parameters)) {
        return false;
    }
    // Converts the timeout in seconds to a deadline; for example, 30 s becomes 30000 ms from now.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    // Polls every 50 ms until a pass end has been read, an interrupt arrives or the deadline
    // passes.
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (pass.end != PassEnd::kNone) {
                break;
            }
        }
        if (interrupted.load() || std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Close waits for a request still under way (bounded by its time-outs).
    driver->Close();
    // True even after a timeout; the caller learns how the pass ended from pass.end.
    return true;
}

int RunClock(int argc, char** argv) {
    CommandLine options;
    std::string error;
    // Device options plus this command's own. Only "verbose" and "json" are flags, which take no
    // value.
    std::vector<std::string> known = DeviceOptionNames();
    known.insert(known.end(), {"zone", "timeout", "passes", "verbose", "json"});
    if (!options.Parse(argc, argv, known, {"verbose", "json"}, error)) {
        std::fprintf(stderr, "fennocap-host clock: %s\n", error.c_str());
        return 2;
    }
    DeviceDescription description;
    if (!ReadDeviceOptions(options, description, error)) {
        std::fprintf(stderr, "fennocap-host clock: %s\n", error.c_str());
        return 2;
    }
    // Timeout must be 1 to 3600 and passes 1 to 20. An absent option yields nullopt without an
    // error. Errors collect in one string and are all checked together before any work starts.
    const auto timeout = options.GetNumber("timeout", 1, 3600, error);
    const auto passes = options.GetNumber("passes", 1, 20, error);
    if (!options.Has("address")) {
        error = "--address is required";
    }
    const std::string zone = options.GetOr("zone", "");
    // A zone must use only letters, digits, '/', '_', '+' and '-', must not start with '/' and
    // must not contain "..". "Europe/Helsinki" passes; "../x" and "/x" fail.
    if (!zone.empty() &&
        (zone.find("..") != std::string::npos || zone.front() == '/' ||
         zone.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/_+-") !=
             std::string::npos)) {
        error = "--zone needs a zone name such as Europe/Helsinki, got \"" + zone + "\"";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "fennocap-host clock: %s\n", error.c_str());
        return 2;
    }
    // The host's zone is what the driver matches the device against.
    if (!zone.empty()) {
        SetProcessTimeZone(zone);
    }
    // Driver parameter 1 defaults to "0" when --param did not set it; the open command's help
    // calls it the device channel.
    if (description.driverParameters.count(1) == 0) {
        description.driverParameters[1] = "0";
    }
    std::unique_ptr<DriverLibrary> library = PrepareHost(options);
    if (library == nullptr) {
        return 1;
    }
    // Clears any earlier interrupt before installing the handlers; the handlers are reset to the
    // default at the end.
    interrupted.store(false);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // --json: one object per line, each with its "event".
    const bool json = options.Has("json");
    // Prints either the plain text or the JSON object, never both, and flushes so a watcher sees
    // each line as it happens.
    auto emit = [json](const std::string& text, const std::string& object) {
        std::printf("%s\n", json ? object.c_str() : text.c_str());
        std::fflush(stdout);
    };
    // Shows the TZ variable when it is set and "(system)" otherwise.
    const char* zoneVariable = std::getenv("TZ");
    const std::string hostZone = zoneVariable != nullptr ? zoneVariable : "(system)";
    const std::string startClock = HostClock();
    emit("host zone " + hostZone + ", host clock " + startClock,
         "{\"event\":\"host\",\"zone\":" + JsonString(hostZone) + ",\"clock\":" + JsonString(startClock) + "}");
    // Defaults apply when the option was absent: 30 s per pass and 4 passes.
    const double passTimeout = timeout ? static_cast<double>(*timeout) : 30.0;
    const uint64_t passLimit = passes ? *passes : 4;
    std::vector<Pass> done;
    // Stays 1 unless a pass ends with the device in step.
    int result = 1;
    for (uint64_t number = 1; number <= passLimit && !interrupted.load(); ++number) {
        const std::string passClock = HostClock();
        emit("pass " + std::to_string(number) + " at " + passClock,
             "{\"event\":\"pass\",\"number\":" + std::to_string(number) + ",\"hostClock\":" + JsonString(passClock) +
                 "}");
        Pass pass;
        if (!RunPass(*library, description, passTimeout, options.Has("verbose"), json, pass)) {
            emit("  the driver did not open", "{\"event\":\"error\",\"text\":\"the driver did not open\"}");
            break;
        }
        for (const std::string& request : pass.requests) {
            emit("  sent " + request, "{\"event\":\"request\",\"pass\":" + std::to_string(number) +
                                          ",\"request\":" + JsonString(request) + "}");
        }
        // Every pass that opened is kept, including refused and timed-out ones, so the summary can
        // take the first and last readings.
        done.push_back(pass);
        if (pass.end == PassEnd::kInStep) {
            result = 0;
            break;
        }
        if (pass.end == PassEnd::kRefused) {
            emit("  the device refused a change; stopping",
                 "{\"event\":\"note\",\"text\":\"the device refused a change; stopping\"}");
            break;
        }
        if (pass.end == PassEnd::kNone) {
            const std::string note = "no synchronisation within " + std::to_string(static_cast<long>(passTimeout)) +
                                     " s (device unreachable, credentials refused, host zone not in the driver's "
                                     "table, or synchronisation switched off in the settings file)";
            emit("  " + note, "{\"event\":\"note\",\"text\":" + JsonString(note) + "}");
            // After the last pass there is nothing to wait for, so the 3 s pause below is skipped.
            if (number == passLimit) {
                break;
            }
        }
        // Pauses after a zone change or a silent pass; a pass that set the clock goes straight on
        // to the next.
        if (pass.end == PassEnd::kZoneChanged || pass.end == PassEnd::kNone) {
            // The device takes its new zone (perhaps restarting) before the next pass.
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
    }

    // The zone from the latest pass that recorded one.
    std::string chosen;
    for (const Pass& pass : done) {
        if (!pass.zone.empty()) {
            chosen = pass.zone;
        }
    }
    // "before" is the first pass's reading, and "after" exists only when there were at least two
    // passes. For example, a zone change followed by a pass in step gives the first and second
    // readings.
    const std::string before = !done.empty() ? done.front().reading : std::string();
    const std::string after = done.size() > 1 ? done.back().reading : std::string();
    if (json) {
        // An empty text becomes JSON null instead of an empty string.
        auto textOrNull = [](const std::string& text) {
            return text.empty() ? std::string("null") : JsonString(text);
        };
        emit("", "{\"event\":\"summary\",\"passes\":" + std::to_string(done.size()) +
                     ",\"clockBefore\":" + textOrNull(before) + ",\"clockAfter\":" + textOrNull(after) +
                     ",\"zoneChosen\":" + textOrNull(chosen) + ",\"inStep\":" + (result == 0 ? "true" : "false") + "}");
    } else {
        std::printf("summary\n");
        if (!before.empty())
            std::printf("  device clock before: %s\n", before.c_str());
        if (!after.empty())
            std::printf("  device clock after:  %s\n", after.c_str());
        std::printf("  zone chosen: %s\n", chosen.empty() ? "(unchanged)" : chosen.c_str());
        std::printf("  result: %s\n", result == 0 ? "device in step with the host" : "not in step");
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return result;
}

}  // namespace

// Binds the subcommand name "clock" and its usage line to RunClock.
FENNOCAP_HOST_COMMAND(clock, "clock",
                      "--address A [--port P] [--user U] [--password W] [--zone IANA-NAME] [--timeout SECONDS] "
                      "[--passes N] [--verbose] [--json] [--library PATH] [--host-version X.Y]",
                      RunClock);

}  // namespace fennocap::host

// fennocap-host ptz: steers a camera as a recorder's console would. It probes
// the device, opens the driver with the parameters a host keeps for it (the
// preset file among them), takes the PTZ control of one channel and runs the
// commands in the order given, printing for each the driver calls with
// their results, every request the driver reports having sent, and the
// preset list after a change.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fennocap/ptz.h"
#include "host/capability_results.h"
#include "host/command_line.h"
#include "host/host_frames.h"
#include "host/host_session.h"
#include "host/json_text.h"

namespace fennocap::host {
namespace {

using norvane::ipcapture::IIPPTZApiEx;

// Set from the signal handler and polled by Settle, Hold and the step loop, and handed to the
// capability probe, so Ctrl-C or SIGTERM cuts the current wait short and runs no further steps.
std::atomic<bool> interrupted{false};

// Installed for SIGINT and SIGTERM only after the arguments and library are ready, and reset to
// the default at the end of RunPtz.
void OnInterrupt(int) {
    interrupted.store(true);
}

// One command of the command line: a verb, its words, and its own
// --speed / --for.
struct PtzStep {
    // The command word as typed; RunStep compares it case-sensitively.
    std::string verb;
    // Exactly WordCount(verb, first word) entries; for preset the action word is the first of
    // them.
    std::vector<std::string> words;
    // 1..16 once parsed; 0 is rejected.
    uint32_t speed = 8;
    // How long a motion runs before StopAll, 0..600000; with 0 the stop follows at once.
    uint32_t holdMilliseconds = 500;
};

// global holds the options before the first command; steps keeps the commands in command-line
// order.
struct PtzOptions {
    CommandLine global;
    std::vector<PtzStep> steps;
};

// A direction's position here is the number StartMove receives, so the order matters: LEFT is 0,
// DOWNLEFT 6, ZOOMOUT 9.
const char* const kDirections[] = {"LEFT",    "RIGHT",    "UP",        "DOWN",   "UPLEFT",
                                   "UPRIGHT", "DOWNLEFT", "DOWNRIGHT", "ZOOMIN", "ZOOMOUT"};

// How many words each verb takes; -1 for an unknown verb.
int WordCount(const std::string& verb, const std::string& first) {
    // first is the word after the verb, or empty when the verb ends the line.
    if (verb == "move" || verb == "zoom" || verb == "focus" || verb == "iris") {
        return 1;
    }
    if (verb == "stop") {
        return 0;
    }
    // For preset the count includes the action word: "preset go 3" takes 2, "preset rename 1 Gate"
    // takes 3.
    if (verb == "preset") {
        if (first == "list") {
            return 1;
        }
        if (first == "add" || first == "go" || first == "remove") {
            return 2;
        }
        if (first == "rename") {
            return 3;
        }
        // An unknown action still takes two words, so "preset foo bar" parses and RunStep prints
        // the usage note.
        return 2;
    }
    // A negative count makes the parser stop with "unknown command".
    return -1;
}

// Accepts 1 to 9 ASCII digits, leading zeros allowed, with maximum inclusive; on failure value is
// left untouched.
bool ParseNumber(const std::string& text, uint64_t maximum, uint32_t& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Nine digits at most (999999999) means stoull cannot overflow or throw, and any accepted
    // number fits in uint32_t.
    const uint64_t number = std::stoull(text);
    if (number > maximum) {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// Options before the first command are the device's; --speed and --for
// after a command belong to it.
bool ParsePtzArguments(int argc, char** argv, PtzOptions& options, std::string& error) {
    // Copies the leading "--" options; the first word without "--" is the first verb.
    std::vector<char*> global;
    int index = 0;
    while (index < argc && std::string(argv[index]).rfind("--", 0) == 0) {
        global.push_back(argv[index]);
        const std::string name = argv[index];
        ++index;
        if (name != "--json" && index < argc) {
            global.push_back(argv[index]);
            ++index;
        }
    }
    std::vector<std::string> known = DeviceOptionNames();
    // Beside the device options, this command knows channel, preset-file, json and timeout; json
    // is passed apart, matching the loop's value-less treatment of it.
    known.insert(known.end(), {"channel", "preset-file", "json", "timeout"});
    if (!options.global.Parse(static_cast<int>(global.size()), global.data(), known, {"json"}, error)) {
        return false;
    }
    while (index < argc) {
        PtzStep step;
        step.verb = argv[index++];
        // The following word is passed so WordCount can choose by preset action.
        const int words = WordCount(step.verb, index < argc ? argv[index] : "");
        if (words < 0) {
            error = "unknown command \"" + step.verb + "\"";
            return false;
        }
        for (int word = 0; word < words; ++word) {
            if (index >= argc) {
                error = "\"" + step.verb + "\" needs more words";
                return false;
            }
            step.words.push_back(argv[index++]);
        }
        // Requires a value after the name, so a trailing "--speed" is not consumed and is then
        // read as a verb, giving "unknown command". A repeated option keeps its last value.
        while (index + 1 < argc && (std::string(argv[index]) == "--speed" || std::string(argv[index]) == "--for")) {
            const std::string name = argv[index];
            uint32_t value = 0;
            // --speed is bounded by 16 here and by the zero check below to 1..16; --for takes up
            // to 600000 ms. These options follow any verb, though only motions use them.
            if (!ParseNumber(argv[index + 1], name == "--speed" ? 16 : 600000, value) ||
                (name == "--speed" && value == 0)) {
                error = name == "--speed" ? "--speed takes 1..16" : "--for takes 0..600000 milliseconds";
                return false;
            }
            (name == "--speed" ? step.speed : step.holdMilliseconds) = value;
            index += 2;
        }
        options.steps.push_back(std::move(step));
    }
    // Options alone, with no command, are an error.
    if (options.steps.empty()) {
        error = "no command given";
        return false;
    }
    return true;
}

// A name as a person reads it on one line.
std::string Visible(const std::string& text) {
    // Control bytes other than \n and \r become \xNN, so a tab prints as "\x09"; bytes 0x7F and
    // above pass unchanged, which keeps UTF-8 names readable.
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            char escaped[8];
            // "\xNN" plus its terminator needs 5 of the 8 bytes.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// kPTZQueued is shown as "done"; any code not listed prints as "other", next to its number.
const char* ResultName(int32_t result) {
    switch (result) {
        case norvane::ipcapture::kPTZQueued:
            return "done";
        case norvane::ipcapture::kPTZInvalidArgument:
            return "invalid argument";
        case norvane::ipcapture::kPTZFailed:
            return "failed";
        case norvane::ipcapture::kPTZNotSupported:
            return "not supported";
        default:
            return "other";
    }
}

// text is the call as printed, or "(none)" when the tool rejected the command without calling the
// driver.
struct Call {
    std::string text;
    // The driver's return code, or kPTZInvalidArgument for a command the tool rejected itself.
    int32_t result;
};

// One step's output: calls in the order made, explanatory notes, and the driver log lines
// collected after the step settled.
struct StepReport {
    std::string command;
    std::vector<Call> calls;
    std::vector<std::string> notes;
    std::vector<HostLogLine> log;
    // Set for every preset action, even a failed or unknown one, so the list is printed after it.
    bool listPresets = false;
};

struct Preset {
    std::string name;
    // True when the name equals the driver's current preset name, so duplicate names are all
    // marked.
    bool current;
};

std::vector<Preset> ListPresets(IIPPTZApiEx& control) {
    std::vector<Preset> presets;
    char current[4096] = {};
    // The current name counts only when its call returns kPTZQueued; otherwise no entry is marked
    // current.
    const bool hasCurrent = control.GetCurrentPresetName(current, sizeof current) == norvane::ipcapture::kPTZQueued;
    // A count of zero or below gives an empty list.
    const int32_t count = control.GetPresetCount();
    // At most 1000 names are read, whatever count the driver reports.
    for (int32_t index = 0; index < count && index < 1000; ++index) {
        char name[4096] = {};
        // A name whose call does not return kPTZQueued is skipped, so later names move up one
        // place in the returned list.
        if (control.GetPresetName(static_cast<uint32_t>(index), name, sizeof name) == norvane::ipcapture::kPTZQueued) {
            presets.push_back({name, hasCurrent && std::string(name) == current});
        }
    }
    return presets;
}

// Waits until the driver has been quiet for a moment, so that the requests a
// command caused are reported with it; bounded.
void Settle(const RecordingLogSink& log, uint32_t limitMilliseconds) {
    using Clock = std::chrono::steady_clock;
    // limitMilliseconds bounds the whole wait, however busy the log stays.
    const auto end = Clock::now() + std::chrono::milliseconds(limitMilliseconds);
    std::uint64_t seen = log.LinesReceived();
    // Polls every 20 ms and returns once no new line has arrived for 250 ms. Example: lines at 0
    // and 100 ms, then silence, end the wait at about 350 to 370 ms.
    auto quietSince = Clock::now();
    while (Clock::now() < end && !interrupted.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::uint64_t now = log.LinesReceived();
        if (now != seen) {
            seen = now;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince >= std::chrono::milliseconds(250)) {
            return;
        }
    }
}

void Hold(uint32_t milliseconds) {
    // Sleeps in slices of at most 50 ms, so an interrupt ends the hold within about that; 0 ms
    // returns at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!interrupted.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    }
}

// The preset a command names: its index in the list, or its name.
bool ResolvePreset(IIPPTZApiEx& control, const std::string& word, std::string& name) {
    uint32_t index = 0;
    // Any word of at most nine digits is read as a list index, so a preset literally named "2"
    // cannot be chosen by name.
    if (ParseNumber(word, 0xFFFFFFFFull, index)) {
        char buffer[4096] = {};
        // An index the driver has no name for fails the step.
        if (control.GetPresetName(index, buffer, sizeof buffer) != norvane::ipcapture::kPTZQueued) {
            return false;
        }
        name = buffer;
        return true;
    }
    // A non-numeric word is used as the name without checking that such a preset exists.
    name = word;
    return true;
}

void RunStep(IIPPTZApiEx& control, const PtzStep& step, StepReport& report) {
    // Returns the result it records, so a driver call can be recorded and its result used in one
    // expression.
    auto call = [&](const std::string& text, int32_t result) {
        report.calls.push_back({text, result});
        return result;
    };
    auto hold = [&](int32_t started) {
        // A stop follows every motion the driver took on, whatever became of it.
        if (started != norvane::ipcapture::kPTZNotSupported && started != norvane::ipcapture::kPTZInvalidArgument) {
            // After kPTZQueued, kPTZFailed or any other code the motion runs holdMilliseconds and
            // StopAll is recorded as a second call.
            Hold(step.holdMilliseconds);
            call("StopAll()", control.StopAll());
        }
    };
    const std::string speed = std::to_string(step.speed);
    // Empty for stop, which takes no words.
    const std::string word = step.words.empty() ? "" : step.words[0];
    if (step.verb == "move") {
        std::string upper = word;
        // Directions are matched case-insensitively, so "downLeft" finds DOWNLEFT.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        const auto found = std::find(std::begin(kDirections), std::end(kDirections), upper);
        if (found == std::end(kDirections)) {
            report.notes.push_back("unknown direction \"" + word + "\"");
            call("(none)", norvane::ipcapture::kPTZInvalidArgument);
            return;
        }
        // Example: "move upright --speed 4" becomes StartMove(5, 4).
        const auto direction = static_cast<uint32_t>(found - std::begin(kDirections));
        hold(call("StartMove(" + std::to_string(direction) + ", " + speed + ")",
                  control.StartMove(direction, step.speed)));
    } else if (step.verb == "zoom" && (word == "in" || word == "out")) {
        hold(call((word == "in" ? "ZoomIn(" : "ZoomOut(") + speed + ")",
                  word == "in" ? control.ZoomIn(step.speed) : control.ZoomOut(step.speed)));
    } else if (step.verb == "focus" && (word == "near" || word == "far")) {
        hold(call((word == "near" ? "FocusNear(" : "FocusFar(") + speed + ")",
                  word == "near" ? control.FocusNear(step.speed) : control.FocusFar(step.speed)));
    } else if (step.verb == "iris" && (word == "open" || word == "close")) {
        hold(call((word == "open" ? "IrisOpen(" : "IrisClose(") + speed + ")",
                  word == "open" ? control.IrisOpen(step.speed) : control.IrisClose(step.speed)));
    } else if ((step.verb == "focus" || step.verb == "iris") && word == "auto") {
        // Makes no driver call, so the step has no calls and cannot make the exit code fail.
        report.notes.push_back("the PTZ interface has no automatic " + step.verb +
                               " operation; the driver keeps the focus mode itself (semi-automatic after a move, "
                               "manual after a focus command)");
    } else if (step.verb == "stop") {
        // Immediate StopAll with no hold, whatever --for says.
        call("StopAll()", control.StopAll());
    } else if (step.verb == "preset") {
        // Set before the action is checked, so the list follows even a rejected preset command.
        report.listPresets = true;
        const std::string& action = word;
        std::string name;
        if (action == "list") {
            // listing only
        } else if (action == "add") {
            // The name goes to the driver as typed; Visible only shapes the printed call.
            call("AddPreset(\"" + Visible(step.words[1]) + "\")", control.AddPreset(step.words[1].c_str()));
        } else if (action == "go" || action == "remove" || action == "rename") {
            // An index without a name records a rejected call, making the exit code 1.
            if (!ResolvePreset(control, step.words[1], name)) {
                report.notes.push_back("no preset " + step.words[1]);
                call("(none)", norvane::ipcapture::kPTZInvalidArgument);
                return;
            }
            if (action == "remove") {
                call("RemovePreset(\"" + Visible(name) + "\")", control.RemovePreset(name.c_str()));
            } else {
                // A rename is an add while the camera stands on the preset.
                const int32_t went = call("GotoPreset(\"" + Visible(name) + "\")", control.GotoPreset(name.c_str()));
                // The new name is added only after GotoPreset returned kPTZQueued; otherwise only
                // the GotoPreset result is reported.
                if (action == "rename" && went == norvane::ipcapture::kPTZQueued) {
                    call("AddPreset(\"" + Visible(step.words[2]) + "\")", control.AddPreset(step.words[2].c_str()));
                }
            }
        } else {
            // Reached for any other action word, such as "preset foo bar" from WordCount's
            // two-word default.
            report.notes.push_back("preset takes list, add NAME, rename N NAME, go N or remove N");
            call("(none)", norvane::ipcapture::kPTZInvalidArgument);
        }
    } else {
        // Reached when zoom, focus or iris gets a word they do not take, such as "zoom left".
        report.notes.push_back("\"" + step.verb + " " + word + "\" is not a command");
        call("(none)", norvane::ipcapture::kPTZInvalidArgument);
    }
}

// Rebuilds the command with defaults made visible: "move left" becomes "move left --speed 8 --for
// 500".
std::string CommandText(const PtzStep& step) {
    std::string text = step.verb;
    for (const std::string& word : step.words) {
        text += " " + Visible(word);
    }
    // Focus and iris "auto" omit speed and hold, as does any stop or preset command.
    if (step.verb == "move" || ((step.verb == "zoom" || step.verb == "focus" || step.verb == "iris") &&
                                !step.words.empty() && step.words[0] != "auto")) {
        text += " --speed " + std::to_string(step.speed) + " --for " + std::to_string(step.holdMilliseconds);
    }
    return text;
}

void PrintReport(const StepReport& report, const std::vector<Preset>& presets, bool json) {
    // JSON mode prints one object per line, splitting the driver log into requests and other log
    // entries.
    if (json) {
        std::string line = "{\"command\": " + JsonString(report.command) + ", \"calls\": [";
        for (size_t i = 0; i < report.calls.size(); ++i) {
            line += (i ? ", " : "") + std::string("{\"call\": ") + JsonString(report.calls[i].text) +
                    ", \"result\": " + std::to_string(report.calls[i].result) + "}";
        }
        line += "], \"requests\": [";
        bool first = true;
        for (const HostLogLine& entry : report.log) {
            // A line holding ": GET " is a request; the text from "GET" on is kept.
            const size_t get = entry.text.find(": GET ");
            if (get != std::string::npos) {
                line += (first ? "" : ", ") + JsonString(entry.text.substr(get + 2));
                first = false;
            }
        }
        line += "], \"log\": [";
        first = true;
        for (const HostLogLine& entry : report.log) {
            if (entry.text.find(": GET ") == std::string::npos) {
                line += (first ? "" : ", ") + std::string("{\"level\": ") + std::to_string(entry.level) +
                        ", \"text\": " + JsonString(entry.text) + "}";
                first = false;
            }
        }
        line += "]";
        // Each note is appended as a "note" member after the log array.
        for (const std::string& note : report.notes) {
            line += ", \"note\": " + JsonString(note);
        }
        if (report.listPresets) {
            line += ", \"presets\": [";
            for (size_t i = 0; i < presets.size(); ++i) {
                // index is the position in the list ListPresets returned.
                line += (i ? ", " : "") + std::string("{\"index\": ") + std::to_string(i) +
                        ", \"name\": " + JsonString(presets[i].name) +
                        ", \"current\": " + (presets[i].current ? "true" : "false") + "}";
            }
            line += "]";
        }
        std::printf("%s}\n", line.c_str());
        // Flushed per step so a reader on a pipe sees each result when its step ends.
        std::fflush(stdout);
        return;
    }
    std::printf("> %s\n", report.command.c_str());
    for (const Call& call : report.calls) {
        std::printf("  %s = %d (%s)\n", call.text.c_str(), call.result, ResultName(call.result));
    }
    for (const std::string& note : report.notes) {
        std::printf("  note: %s\n", note.c_str());
    }
    for (const HostLogLine& entry : report.log) {
        const size_t get = entry.text.find(": GET ");
        if (get != std::string::npos) {
            std::printf("  sent %s\n", entry.text.substr(get + 2).c_str());
        } else {
            // Other log lines pass through Visible; request lines are printed as the driver logged
            // them.
            std::printf("  [level %u] %s\n", static_cast<unsigned>(entry.level), Visible(entry.text).c_str());
        }
    }
    if (report.listPresets) {
        std::printf("  presets (%zu):\n", presets.size());
        for (size_t i = 0; i < presets.size(); ++i) {
            std::printf("    %zu %s%s\n", i, Visible(presets[i].name).c_str(), presets[i].current ? "  (current)" : "");
        }
    }
    std::fflush(stdout);
}

// Returns 2 for argument errors, 1 when setup fails or any recorded call returned something other
// than kPTZQueued, and 0 otherwise.
int RunPtz(int argc, char** argv) {
    PtzOptions options;
    std::string error;
    if (!ParsePtzArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "fennocap-host ptz: %s\n", error.c_str());
        return 2;
    }
    const CommandLine& global = options.global;
    DeviceDescription description;
    uint32_t channel = 0;
    if (!ReadDeviceOptions(global, description, error)) {
        std::fprintf(stderr, "fennocap-host ptz: %s\n", error.c_str());
        return 2;
    }
    // Channel defaults to 0 and must lie in 0..255; this and the timeout and address checks report
    // through error, tested once below.
    if (auto number = global.GetNumber("channel", 0, 255, error)) {
        channel = static_cast<uint32_t>(*number);
    }
    // Seconds, 1..3600; at most 3600000 ms, which fits the probe's uint32_t.
    uint64_t timeoutSeconds = 60;
    if (auto number = global.GetNumber("timeout", 1, 3600, error)) {
        timeoutSeconds = *number;
    }
    if (description.address.empty()) {
        error = "--address is required";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "fennocap-host ptz: %s\n", error.c_str());
        return 2;
    }
    const bool json = global.Has("json");
    std::unique_ptr<DriverLibrary> library = PrepareHost(global);
    if (library == nullptr) {
        return 1;
    }
    // Installed before the probe, since the probe also watches interrupted.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // A recorder probes a device once and keeps what it learned, the preset
    // file name among it.
    CapabilityQueryRequest probe;
    probe.address = description.address;
    probe.port = description.port;
    probe.user = description.user;
    probe.password = description.password;
    probe.timeoutMilliseconds = static_cast<uint32_t>(timeoutSeconds * 1000);
    RecordingCapabilityResults results;
    const CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, probe, results, &interrupted);
    // Any other outcome, an interrupted probe included, ends the run with 1.
    if (outcome.outcome != RecordingCapabilityListener::Outcome::kSucceeded) {
        std::fprintf(stderr, "fennocap-host ptz: probe failed: %u %s\n", outcome.errorCode, outcome.message.c_str());
        return 1;
    }
    // Parameter precedence: the probe's values first, then the channel at index 1, then the
    // parameters given on the command line, then --preset-file at index 3. A given index 1
    // therefore overrides --channel for the driver, while the tool still takes control of channel.
    std::map<uint32_t, std::string> given = description.driverParameters;
    description.driverParameters = CustomParametersFromProbe(results, 0);
    description.driverParameters[1] = std::to_string(channel);
    for (const auto& [index, text] : given) {
        description.driverParameters[index] = text;
    }
    if (auto file = global.Get("preset-file")) {
        description.driverParameters[3] = *file;
    }
    description.model = results.Property("model").value_or(results.deviceName);
    description.name = results.deviceName;
    // Raised to channel + 1 so the asked channel lies within the count; Feature(0) reporting 1
    // with --channel 2 gives 3.
    description.channelCount = std::max<uint32_t>(results.Feature(0).value_or(1), channel + 1);
    if (!json) {
        std::printf("probed: %s, PTZ %s, preset file %s\n", results.deviceName.c_str(),
                    results.Feature(1).value_or(0) != 0 ? "yes" : "no", description.driverParameters[3].c_str());
    }

    // The driver is created through the "CreateIPCaptureEx5" entry; no driver means exit 1.
    DriverHandle driver(*library, library->CreateDriver("CreateIPCaptureEx5"));
    if (!driver) {
        std::fprintf(stderr, "fennocap-host ptz: %s created no driver\n", library->Path().c_str());
        return 1;
    }
    RecordingLogSink log;
    RecordingFrameFactory frameFactory;
    HostDeviceParameters parameters(description);
    // On failure, every line the driver logged while opening is printed before the error.
    if (!driver->Open(&log, &frameFactory, &parameters)) {
        for (const HostLogLine& line : log.Lines()) {
            PrintLogLine(line);
        }
        std::fprintf(stderr, "fennocap-host ptz: the driver did not open\n");
        return 1;
    }
    norvane::ipcapture::IIPPTZDriverEx* ptz = driver->GetPTZApiEx();
    // Either a missing PTZ interface or no control for the channel leads to the error below.
    auto* control = ptz != nullptr ? static_cast<IIPPTZApiEx*>(ptz->GetChannelControl(channel)) : nullptr;
    std::uint64_t reported = 0;
    auto takeLog = [&]() {
        return log.LinesSince(reported);
    };
    if (control == nullptr) {
        for (const HostLogLine& line : takeLog()) {
            PrintLogLine(line);
        }
        std::fprintf(stderr, "fennocap-host ptz: the driver offers no PTZ control for channel %u\n", channel);
        // The driver is closed before returning, as at the normal end.
        driver->Close();
        return 1;
    }
    if (!json) {
        for (const HostLogLine& line : takeLog()) {
            PrintLogLine(line);
        }
    } else {
        // With --json the lines logged while opening are taken and dropped, so stdout holds only
        // one JSON object per step.
        takeLog();
    }
    // Cleared by any recorded call not returning kPTZQueued, "(none)" entries included; steps with
    // no calls leave it unchanged.
    bool allDone = true;
    for (const PtzStep& step : options.steps) {
        // Checked before each step, so after an interrupt the step in progress still reports, but
        // no later step runs.
        if (interrupted.load()) {
            break;
        }
        StepReport report;
        report.command = CommandText(step);
        RunStep(*control, step, report);
        // Up to 5 s per step so requests the command caused land in this step's report.
        Settle(log, 5000);
        report.log = takeLog();
        for (const Call& call : report.calls) {
            allDone = allDone && call.result == norvane::ipcapture::kPTZQueued;
        }
        // The list is read after settling, so it shows the state after the change; other steps
        // pass an empty list, which PrintReport ignores.
        PrintReport(report, report.listPresets ? ListPresets(*control) : std::vector<Preset>{}, json);
    }
    // Close first, then restore default signal handling before returning.
    driver->Close();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return allDone ? 0 : 1;
}

}  // namespace

// The macro's arguments pair the name "ptz" and this usage text with RunPtz.
FENNOCAP_HOST_COMMAND(ptz, "ptz",
                      "--address A [--port P] [--user U] [--password W] [--channel N] [--preset-file PATH] [--json] "
                      "[--timeout SECONDS] [--library PATH] [--host-version X.Y] COMMAND... with COMMAND one of "
                      "move LEFT|RIGHT|UP|DOWN|UPLEFT|UPRIGHT|DOWNLEFT|DOWNRIGHT|ZOOMIN|ZOOMOUT [--speed 1..16] "
                      "[--for MS], zoom in|out, focus near|far|auto, iris open|close|auto, stop, preset list|add "
                      "NAME|rename N NAME|go N|remove N",
                      RunPtz);

}  // namespace fennocap::host

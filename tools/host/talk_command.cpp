// fennocap-host talk: behaves as a recorder does when an operator speaks
// through a camera: probes the device, opens the driver with the device's
// audio output, opens a talk-back channel, converts a WAV file to the format
// the channel asks for and hands it over in frames, paced in real time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fennocap/capture_driver.h"
#include "host/capability_results.h"
#include "host/command_line.h"
#include "host/host_audio_formats.h"
#include "host/host_frames.h"
#include "host/host_session.h"
#include "host/host_sinks.h"
#include "host/json_text.h"
#include "host/talk_audio.h"
#include "host/wav_file.h"

namespace fennocap::host {
namespace {

using Clock = std::chrono::steady_clock;
namespace ipc = norvane::ipcapture;

// Set by the signal handler and read by the connect wait, the frame loop and the summary. It is
// also handed to the probe. Being atomic lets the handler store it while the main thread polls it.
// It is never cleared, so the summary can still report an interrupt after the loops have ended.
std::atomic<bool> interrupted{false};

// Only stores the flag. The frame loop notices it at its next iteration, so an interrupt ends
// sending within about one frame period. The connect wait notices it within its 20 ms poll.
void OnInterrupt(int) {
    interrupted.store(true);
}

// The status number indexes the table directly. Any value of 6 or more prints as "unknown" instead
// of reading past the end.
const char* StatusName(uint32_t status) {
    static const char* const kNames[] = {"stopped", "starting", "running", "stopping", "error", "signal-lost"};
    return status < 6 ? kNames[status] : "unknown";
}

// These are the options that take a value. SplitArguments uses the list to keep "--port 8000"
// together, so "8000" is not taken for the WAV file. RunTalk appends the two flags to it to form
// the list of known options.
const std::vector<std::string>& ValueOptions() {
    static const std::vector<std::string> names = {"address", "port",         "user",      "password",
                                                   "channel", "output",       "loop",      "frame-ms",
                                                   "library", "host-version", "save-alaw", "connect-timeout"};
    return names;
}

// Splits the WAV file (the one argument that is no option or option value)
// from the options.
bool SplitArguments(int argc, char** argv, std::vector<char*>& options, std::string& file, std::string& error) {
    const auto& values = ValueOptions();
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i];
        // Every argument starting with "--" goes to CommandLine::Parse, whether or not it is in
        // the list.
        if (argument.rfind("--", 0) == 0) {
            options.push_back(argv[i]);
            const std::string name = argument.substr(2);
            // Only the "--name value" form consumes the next argument. "--port=8000" carries its
            // own value, and a value option given last is passed on alone.
            if (name.find('=') == std::string::npos && std::find(values.begin(), values.end(), name) != values.end() &&
                i + 1 < argc) {
                options.push_back(argv[++i]);
            }
        } else if (file.empty()) {
            // The first bare argument is the file, wherever it stands among the options.
            file = argument;
        } else {
            // For example, "a.wav b.wav" fails on "b.wav" instead of ignoring it.
            error = "unexpected argument \"" + argument + "\" (one WAV file is talked)";
            return false;
        }
    }
    if (file.empty()) {
        error = "no WAV file given";
        return false;
    }
    return true;
}

struct TalkOptions {
    DeviceDescription device;
    // Written into the driver parameters under key 1.
    uint32_t deviceChannel = 0;
    // Passed to OpenChannel as the audio output to talk through.
    uint32_t output = 0;
    uint64_t loops = 1;
    // Milliseconds of sound per frame. At 8000 one-byte samples a second, 20 ms is 160 bytes.
    uint32_t frameMs = 20;
    // Counted from `begin`, which is taken just before the channel is opened.
    uint64_t connectTimeoutSeconds = 15;
    // When empty, no A-law file is written.
    std::string saveALaw;
    bool quiet = false;
    bool json = false;  // one object per line, each with its "event"
};

// All option reads share one error string. Fields keep their defaults when GetNumber yields no
// value.
bool ReadTalkOptions(const CommandLine& options, TalkOptions& talk, std::string& error) {
    talk.device.address = options.GetOr("address", "");
    talk.device.user = options.GetOr("user", "");
    talk.device.password = options.GetOr("password", "");
    if (auto port = options.GetNumber("port", 1, 65535, error))
        talk.device.port = static_cast<uint16_t>(*port);
    if (auto channel = options.GetNumber("channel", 0, 255, error))
        talk.deviceChannel = static_cast<uint32_t>(*channel);
    if (auto output = options.GetNumber("output", 0, 255, error))
        talk.output = static_cast<uint32_t>(*output);
    if (auto loops = options.GetNumber("loop", 1, 100000, error))
        talk.loops = *loops;
    if (auto frameMs = options.GetNumber("frame-ms", 5, 1000, error))
        talk.frameMs = static_cast<uint32_t>(*frameMs);
    if (auto seconds = options.GetNumber("connect-timeout", 1, 3600, error))
        talk.connectTimeoutSeconds = *seconds;
    talk.saveALaw = options.GetOr("save-alaw", "");
    talk.quiet = options.Has("quiet");
    talk.json = options.Has("json");
    // Adds its message only when no range error was recorded.
    if (error.empty() && talk.device.address.empty())
        error = "--address is required";
    return error.empty();
}

// Status changes the sink heard, printed once each.
class StatusPrinter {
public:
    // Keeps a reference to the sink, so the sink must outlive the printer. In RunTalk the sink is
    // declared first.
    StatusPrinter(const RecordingAudioSendSink& sink, bool quiet, bool json)
        : sink_(sink), quiet_(quiet), json_(json) {}
    // Prints new changes; the latest status (0 before any).
    uint32_t Poll() {
        // `seen_` counts entries already printed, so each call prints only the entries added since
        // the last call. This relies on the sink's list only growing.
        const auto statuses = sink_.Statuses();
        for (; seen_ < statuses.size(); ++seen_) {
            const uint32_t status = statuses[seen_].status;
            // For example, running, signal-lost, running gives one reconnect. The first running
            // counts none.
            if (status == ipc::kAudioRunning && everRunning_)
                ++reconnects_;
            everRunning_ = everRunning_ || status == ipc::kAudioRunning;
            if (json_)
                std::printf("{\"event\":\"status\",\"status\":\"%s\"}\n", StatusName(status));
            else if (!quiet_)
                std::printf("status: %s\n", StatusName(status));
        }
        // Flushes so status lines show up promptly when stdout is a pipe.
        std::fflush(stdout);
        // With no entries yet the channel reads as stopped, which keeps the connect wait going.
        return statuses.empty() ? ipc::kAudioStopped : statuses.back().status;
    }
    uint64_t Reconnects() const { return reconnects_; }

private:
    const RecordingAudioSendSink& sink_;
    bool quiet_;
    bool json_;
    // Index of the first status entry not yet printed.
    size_t seen_ = 0;
    bool everRunning_ = false;
    uint64_t reconnects_ = 0;
};

// Failures before the channel opens return at once. Later failures only set `result`, so the
// channel and the driver are still closed and the summary printed. Command-line errors exit with
// 2, and every other failure with 1.
int RunTalk(int argc, char** argv) {
    std::vector<char*> optionArguments;
    std::string file;
    std::string error;
    CommandLine options;
    TalkOptions talk;
    std::vector<std::string> known = ValueOptions();
    known.insert(known.end(), {"quiet", "json"});
    // Short-circuit order means only the first failing step's message is printed.
    if (!SplitArguments(argc, argv, optionArguments, file, error) ||
        !options.Parse(static_cast<int>(optionArguments.size()), optionArguments.data(), known, {"quiet", "json"},
                       error) ||
        !ReadTalkOptions(options, talk, error)) {
        std::fprintf(stderr, "fennocap-host talk: %s\n", error.c_str());
        return 2;
    }

    // The file first: a bad file must not touch the device.
    WavSound sound;
    if (!ReadWavFile(file, sound, error)) {
        std::fprintf(stderr, "fennocap-host talk: %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    // The only rate this tool produces. It is both the resample target and the rate the channel
    // must report.
    const uint32_t kRate = 8000;
    // A-law is one byte per sample, so 2.5 s of sound at 8000 Hz gives 20000 bytes.
    const std::vector<uint8_t> alaw = EncodeALaw(Resample(sound.samples, sound.sampleRate, kRate));
    // Refused here because the pacing below needs at least one frame per loop.
    if (alaw.empty()) {
        std::fprintf(stderr, "fennocap-host talk: %s: the file holds no sound\n", file.c_str());
        return 1;
    }
    if (!talk.saveALaw.empty()) {
        // Writes the encoding once per loop, matching what is sent. Writing stops at the first
        // failed write.
        std::ofstream out(talk.saveALaw, std::ios::binary);
        for (uint64_t loop = 0; loop < talk.loops && out; ++loop)
            out.write(reinterpret_cast<const char*>(alaw.data()), static_cast<std::streamsize>(alaw.size()));
        if (!out) {
            std::fprintf(stderr, "fennocap-host talk: cannot write %s\n", talk.saveALaw.c_str());
            return 1;
        }
    }
    // Uses the input's sample count and rate: 88200 samples at 44100 Hz is 2.00 s. ParseWav has
    // already refused a zero rate.
    const double fileSeconds = static_cast<double>(sound.samples.size()) / sound.sampleRate;
    if (talk.json)
        std::printf(
            "{\"event\":\"file\",\"file\":%s,\"sampleRate\":%u,\"bits\":%u,\"channels\":%u,\"seconds\":%.3f,"
            "\"alawBytes\":%zu,\"loops\":%llu}\n",
            JsonString(file).c_str(), sound.sampleRate, sound.bitsPerSample, sound.channels, fileSeconds, alaw.size(),
            static_cast<unsigned long long>(talk.loops));
    else
        std::printf("%s: %u Hz, %u-bit, %s, %.2f s -> G.711 A-law 8000 Hz, %zu bytes%s\n", file.c_str(),
                    sound.sampleRate, sound.bitsPerSample, sound.channels == 1 ? "mono" : "stereo", fileSeconds,
                    alaw.size(), talk.loops > 1 ? (", " + std::to_string(talk.loops) + " times").c_str() : "");

    // A null library ends the run with 1 and prints nothing further here.
    std::unique_ptr<DriverLibrary> library = PrepareHost(options);
    if (library == nullptr)
        return 1;
    // The handlers are installed only after the local checks. From here on an interrupt sets the
    // flag instead of ending the process, so the channel and driver still get closed.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // A recorder probes a device once before adding it; the probe names the
    // audio outputs that the driver is then told about.
    CapabilityQueryRequest probe;
    probe.address = talk.device.address;
    probe.port = talk.device.port;
    probe.user = talk.device.user;
    probe.password = talk.device.password;
    // The probe's timeout is fixed at 60 s, independent of --connect-timeout.
    probe.timeoutMilliseconds = 60000;
    RecordingCapabilityResults results;
    CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, probe, results, &interrupted);
    if (outcome.outcome != RecordingCapabilityListener::Outcome::kSucceeded) {
        std::fprintf(stderr, "fennocap-host talk: probe failed: %u %s\n", outcome.errorCode, outcome.message.c_str());
        return 1;
    }
    // The probe's output description is passed to the driver verbatim. Without it there is nothing
    // to talk through.
    const std::string outputs = results.Property("Audio Output Parameters").value_or("");
    if (outputs.empty()) {
        std::fprintf(stderr, "fennocap-host talk: %s has no audio output\n", results.deviceName.c_str());
        return 1;
    }
    DeviceDescription description = talk.device;
    // Starts from the probe's parameters. The --channel value and the outputs then replace
    // whatever the probe put under keys 1 and 102.
    description.driverParameters = CustomParametersFromProbe(results, 0);
    description.driverParameters[1] = std::to_string(talk.deviceChannel);
    description.driverParameters[102] = outputs;
    // Falls back to the probed device name when the probe reports no model.
    description.model = results.Property("model").value_or(results.deviceName);
    description.name = results.deviceName;
    if (talk.json)
        std::printf("{\"event\":\"probed\",\"device\":%s,\"audioOutput\":%s}\n", JsonString(results.deviceName).c_str(),
                    JsonString(outputs).c_str());
    else
        std::printf("probed: %s, audio output \"%s\"\n", results.deviceName.c_str(), outputs.c_str());

    DriverHandle driver(*library, library->CreateDriver("CreateIPCaptureEx5"));
    RecordingLogSink logSink;
    if (talk.json)
        logSink.SetEcho(PrintLogLineJson);
    else if (!talk.quiet)
        logSink.SetEcho([](const HostLogLine& line) { PrintLogLine(line); });
    RecordingFrameFactory factory;
    HostDeviceParameters parameters(description);
    // The driver gets pointers to these three locals. Every return after a successful Open calls
    // Close before they go out of scope.
    if (!driver || !driver->Open(&logSink, &factory, &parameters)) {
        std::fprintf(stderr, "fennocap-host talk: the driver did not open\n");
        return 1;
    }
    ipc::IIPAudioSender* sender = driver->GetAudioSender();
    if (sender == nullptr) {
        std::fprintf(stderr, "fennocap-host talk: the driver offers no audio sender\n");
        driver->Close();
        return 1;
    }
    RecordingAudioSendSink sink;
    StatusPrinter statuses(sink, talk.quiet, talk.json);
    // The only format offered: A-law at 8000 Hz and 64000 bit/s, which is 8 bits times 8000
    // samples.
    HostAudioFormatList formats({HostAudioFormatEntry(ipc::kCodecG711ALaw, kRate, 64000, 0)});
    // The same channel id is used to open, query, stamp frames and close.
    const uint8_t channelId = 0;
    int result = 0;
    uint64_t framesSent = 0;
    uint64_t framesRefused = 0;
    uint64_t bytesSent = 0;
    // Both the connect deadline and the summary's elapsed time count from here.
    const auto begin = Clock::now();
    if (!sender->OpenChannel(channelId, talk.output, &sink, &formats)) {
        std::fprintf(stderr, "fennocap-host talk: the talk-back channel did not open\n");
        driver->Close();
        return 1;
    }
    HostAudioFormatDescription format;
    // A mismatch does not return. It sets `result`, which skips the wait and the sending but still
    // closes the channel.
    if (!sender->GetChannelFormat(channelId, &format) || format.codec != ipc::kCodecG711ALaw ||
        format.sampleRate != kRate || format.stereo != 0) {
        std::fprintf(stderr, "fennocap-host talk: the channel asks for a format this tool does not make\n");
        result = 1;
    }
    // Printed even on a mismatch, so the operator sees what the channel asked for.
    const char* formatName = format.codec == ipc::kCodecG711ALaw ? "G.711 A-law" : "other";
    if (talk.json)
        std::printf("{\"event\":\"format\",\"codec\":\"%s\",\"sampleRate\":%u,\"bitRate\":%u,\"stereo\":%s}\n",
                    formatName, format.sampleRate, format.bitRate, format.stereo == 0 ? "false" : "true");
    else
        std::printf("channel format: %s, %u Hz, %u bit/s, %s\n", formatName, format.sampleRate, format.bitRate,
                    format.stereo == 0 ? "mono" : "stereo");

    // Wait for the connection, as an operator waits for the talk button.
    const auto connectDeadline = begin + std::chrono::seconds(talk.connectTimeoutSeconds);
    uint32_t status = statuses.Poll();
    // Ends on running, error, interrupt or the deadline, polling every 20 ms. A 15 s timeout
    // allows about 750 polls.
    while (result == 0 && status != ipc::kAudioRunning && status != ipc::kAudioError && !interrupted.load() &&
           Clock::now() < connectDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = statuses.Poll();
    }
    // Covers error, interrupt and timeout alike, reporting the last status seen.
    if (result == 0 && status != ipc::kAudioRunning) {
        std::fprintf(stderr, "fennocap-host talk: the channel did not connect (status %s)\n", StatusName(status));
        result = 1;
    }

    if (result == 0) {
        // 8000 × 20 / 1000 = 160 bytes. The --frame-ms range of 5 to 1000 gives 40 to 8000 bytes.
        const size_t frameBytes = static_cast<size_t>(kRate) * talk.frameMs / 1000;
        // Rounds up: 20000 bytes make 125 frames of 160, while 20050 bytes make 126, the last
        // holding 50 bytes.
        const uint64_t framesPerLoop = (alaw.size() + frameBytes - 1) / frameBytes;
        // Each loop restarts at offset 0, so with 3 loops of 126 frames the short last frame
        // repeats and totalFrames is 378.
        const uint64_t totalFrames = framesPerLoop * talk.loops;
        const auto start = Clock::now();
        auto nextProgress = start + std::chrono::seconds(1);
        for (uint64_t index = 0; index < totalFrames && !interrupted.load(); ++index) {
            // `index % framesPerLoop` wraps back to the start of the encoding at each loop.
            const size_t offset = static_cast<size_t>(index % framesPerLoop) * frameBytes;
            const size_t size = std::min(frameBytes, alaw.size() - offset);
            // Frames leave on a fixed schedule, as a recorder's audio clock
            // would give them, however long the previous hand-over took.
            std::this_thread::sleep_until(start + std::chrono::microseconds(index * talk.frameMs * 1000));
            // A null frame loses its time slot but does not shift the schedule.
            ipc::IHostFrame* frame =
                factory.CreateAudioFrame(ipc::kCodecG711ALaw, static_cast<uint32_t>(size), "fennocap-host");
            if (frame == nullptr) {
                ++framesRefused;
                continue;
            }
            // All fields are set before Finish, which is called just before the frame is handed
            // over.
            frame->SetCodec(ipc::kCodecG711ALaw);
            frame->SetData(alaw.data() + offset, static_cast<uint32_t>(size));
            frame->SetAudioParameters(kRate, 8, false);
            frame->SetBitRate(64000);
            frame->SetChannel(channelId);
            frame->Finish();
            // Only accepted frames count toward frames and bytes sent.
            if (sender->SendAudio(frame)) {
                ++framesSent;
                bytesSent += size;
            } else {
                // Refused frames stay ours.
                factory.ReleaseFrame(frame);
                ++framesRefused;
            }
            // Polled after every frame so that reconnects during sending are counted.
            status = statuses.Poll();
            // `nextProgress` advances by exactly one second, so after a stall several lines can
            // follow on consecutive frames. --quiet also suppresses JSON progress.
            if (!talk.quiet && Clock::now() >= nextProgress) {
                nextProgress += std::chrono::seconds(1);
                std::printf(talk.json ? "{\"event\":\"progress\",\"seconds\":%.1f,\"status\":\"%s\",\"frames\":%llu,"
                                        "\"totalFrames\":%llu,\"bytes\":%llu,\"refused\":%llu,\"reconnects\":%llu}\n"
                                      : "%5.1f s %-11s frames %llu/%llu bytes %llu refused %llu reconnects %llu\n",
                            std::chrono::duration<double>(Clock::now() - start).count(), StatusName(status),
                            static_cast<unsigned long long>(framesSent), static_cast<unsigned long long>(totalFrames),
                            static_cast<unsigned long long>(bytesSent), static_cast<unsigned long long>(framesRefused),
                            static_cast<unsigned long long>(statuses.Reconnects()));
                std::fflush(stdout);
            }
        }
        // The driver gives every frame back once it was sent or dropped.
        const auto drainDeadline = Clock::now() + std::chrono::seconds(10);
        // Waits up to 10 s in 10 ms steps. Frames still held afterwards are reported after Close.
        while (factory.Outstanding() != 0 && Clock::now() < drainDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = statuses.Poll();
        // Success needs at least one accepted frame and a channel still running after the drain. A
        // signal lost at the end fails the run even if every frame went out.
        if (framesSent == 0 || status != ipc::kAudioRunning)
            result = 1;
    }
    // Reached on every path after a successful OpenChannel, including a format mismatch and a
    // failed connect.
    const bool closed = sender->CloseChannel(channelId);
    // Prints any status changes caused by closing.
    statuses.Poll();
    driver->Close();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // Includes the connect wait and the drain, not only the paced sending.
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    // soundSeconds is bytesSent / 8000 because each A-law byte is one sample.
    if (talk.json)
        std::printf(
            "{\"event\":\"summary\",\"frames\":%llu,\"bytes\":%llu,\"soundSeconds\":%.3f,\"seconds\":%.3f,"
            "\"refused\":%llu,\"reconnects\":%llu,\"channelStopped\":%s,\"interrupted\":%s}\n",
            static_cast<unsigned long long>(framesSent), static_cast<unsigned long long>(bytesSent),
            static_cast<double>(bytesSent) / kRate, elapsed, static_cast<unsigned long long>(framesRefused),
            static_cast<unsigned long long>(statuses.Reconnects()), closed ? "true" : "false",
            interrupted.load() ? "true" : "false");
    else
        std::printf("talked %llu frames, %llu bytes (%.2f s of sound) in %.2f s; refused %llu; reconnects %llu%s%s\n",
                    static_cast<unsigned long long>(framesSent), static_cast<unsigned long long>(bytesSent),
                    static_cast<double>(bytesSent) / kRate, elapsed, static_cast<unsigned long long>(framesRefused),
                    static_cast<unsigned long long>(statuses.Reconnects()), closed ? "" : "; the channel did not stop",
                    interrupted.load() ? "; interrupted" : "");
    // Checked again after Close. Frames the driver still holds then fail the run.
    if (factory.Outstanding() != 0) {
        std::fprintf(stderr, "fennocap-host talk: %llu frame(s) were not given back\n",
                     static_cast<unsigned long long>(factory.Outstanding()));
        result = 1;
    }
    // A channel that did not close makes the exit 1 whatever else happened.
    return closed ? result : 1;
}

}  // namespace

// Registers RunTalk under "talk" with the usage text shown for it.
FENNOCAP_HOST_COMMAND(talk, "talk",
                      "--address A [--port P] [--user U] [--password W] FILE.wav [--loop N] [--output N] "
                      "[--channel N] [--frame-ms MS] [--save-alaw FILE] [--connect-timeout S] [--quiet] [--json] "
                      "[--library PATH] [--host-version X.Y]",
                      RunTalk);

}  // namespace fennocap::host

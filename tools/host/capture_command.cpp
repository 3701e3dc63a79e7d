// fennocap-host capture: behaves as a recorder would for one channel: probes
// the device, hands the driver the custom parameters a host keeps for it,
// opens the driver and the channel, and writes every frame it receives to a
// file players open, with a frame index, a progress line a second and a
// summary at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_capture_file.h"
#include "host/capability_results.h"
#include "host/capture_diagnosis.h"
#include "host/capture_file.h"
#include "host/command_line.h"
#include "host/gap_ledger.h"
#include "host/host_frames.h"
#include "host/host_session.h"
#include "host/json_text.h"
#include "host/os_services.h"
#include "host/streaming_mode_file.h"

namespace fennocap::host {
namespace {

// Set from the signal handler and polled by the probe retries, the capture loop and the final
// checks; an atomic lets the handler and those loops share it.
std::atomic<bool> interrupted{false};
// Progress and driver log lines; standard error under --json, so that
// standard output holds only the JSON line.
std::FILE* humanOutput = stdout;

void OnInterrupt(int) {
    interrupted.store(true);
}

// Status numbers 0 to 5 index the table; anything higher is "unknown".
const char* AudioStatusName(uint32_t status) {
    static const char* const kNames[] = {"stopped", "starting", "running", "stopping", "error", "signal lost"};
    return status < 6 ? kNames[status] : "unknown";
}

// Only states 0, 2 and 3 have names, and 1 is reported as "unknown".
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

// Options as read by ReadCaptureOptions; the codec numbers 1, 2 and 3 are the same ones CodecKeyOf
// and the default-codec choice use.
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
    uint32_t repeat = 1;
    uint32_t portCount = 1;
    bool audio = false;
    std::string multicast;  // "", "primary" or "plain"
    std::string transport;  // "", "udp" or "interleaved"
    // Outages filled from the device's memory card, with the gap ledger.
    bool edgeStorage = false;
    std::string framesDump;
    uint16_t rtspPort = 554;
    bool rtspPortGiven = false;
};

// How long a capture may go without a frame before the host says what it
// sees: long enough for a device to answer and a stream to start.
constexpr uint64_t kExplainAfterSeconds = 4;

// Maps the codec numbers used throughout this command to the keys OfferedResolution looks for in
// the capability text; 0 and unknown numbers give an empty key.
const char* CodecKeyOf(uint32_t codec) {
    switch (codec) {
        case 3:
            return "h264";
        case 2:
            return "mpeg4";
        case 1:
            return "mjpeg";
        default:
            return "";
    }
}

// One driver with its host objects and one open stream.
struct CaptureInstance {
    // The video and audio sinks get the same directory and base name; the command passes an empty
    // directory under --discard.
    CaptureInstance(const DriverLibrary& library, const DeviceDescription& description,
                    const ChannelDescription& channelDescription, const std::string& directory,
                    const std::string& baseName)
        : driver(library, library.CreateDriver("CreateIPCaptureEx5")),
          parameters(description),
          channelParameters(channelDescription),
          sink(directory, baseName),
          audioSink(directory, baseName) {
        // Every driver log line is printed and is also handed to the gap ledger.
        logSink.SetEcho([this](const HostLogLine& line) {
            PrintLogLine(line, humanOutput);
            ledger.OnLogLine(line);
        });
    }
    // Close can run twice, through the command and then through the destructor, because it nulls
    // each interface and clears `opened` after use.
    ~CaptureInstance() { Close(); }

    // Closes in reverse order of opening: audio, then video, then the driver itself.
    void Close() {
        if (audio != nullptr)
            audio->CloseChannel(kAudioChannelId);
        audio = nullptr;
        audioSink.Close();
        // A channel opened for edge storage came from OpenChannel and is closed with CloseChannel;
        // a plain stream came from OpenStream and is closed with CloseStream.
        if (video != nullptr && edgeStorage)
            video->CloseChannel(channel);
        else if (video != nullptr)
            video->CloseStream(channel, stream);
        video = nullptr;
        if (opened)
            driver->Close();
        opened = false;
    }

    // Each step needs the one before: the driver opens with the host's log sink, frame factory and
    // parameters, then yields the video interface that opens the channel; a failure leaves
    // whatever opened for Close.
    bool Open(const CaptureRequest& request) {
        if (!driver) {
            std::fprintf(stderr, "fennocap-host capture: the library created no driver\n");
            return false;
        }
        opened = driver->Open(&logSink, &frameFactory, &parameters);
        if (!opened) {
            std::fprintf(stderr, "fennocap-host capture: the driver did not open\n");
            return false;
        }
        video = driver->GetVideoCaptureEx2();
        if (video == nullptr) {
            std::fprintf(stderr, "fennocap-host capture: the driver offers no video\n");
            return false;
        }
        channel = request.channel;
        stream = request.stream;
        edgeStorage = request.edgeStorage;
        if (edgeStorage) {
            // A recorder that fills outages from the card asks for it before
            // it opens the channel; the driver registers the recording
            // stream of channels opened this way.
            int16_t enabled = 1;
            if (!video->SetProperty("EdgeStorageState", &enabled, norvane::ipcapture::kPropertyTypeInt16)) {
                std::fprintf(stderr, "fennocap-host capture: the driver refused edge storage\n");
                return false;
            }
            // The dump file is opened before the channel, so frames from the first one on can
            // reach it.
            if (!request.framesDump.empty() && !ledgerSink.DumpTo(request.framesDump)) {
                std::fprintf(stderr, "fennocap-host capture: cannot write %s\n", request.framesDump.c_str());
                return false;
            }
            if (!video->OpenChannel(channel, &ledgerSink, &channelParameters)) {
                std::fprintf(stderr, "fennocap-host capture: the channel did not start\n");
                return false;
            }
            // The edge-storage path returns here, so --audio has no effect with --edge-storage.
            return true;
        }
        if (!video->OpenStream(channel, stream, &sink, &channelParameters)) {
            std::fprintf(stderr, "fennocap-host capture: the channel did not start\n");
            return false;
        }
        if (request.audio) {
            audio = driver->GetAudioCapture();
            if (audio == nullptr) {
                std::fprintf(stderr, "fennocap-host capture: the driver offers no audio capture\n");
                return false;
            }
            // The audio channel is tied to the video channel number; on failure `audio` is nulled
            // so Close does not close a channel that never opened.
            if (!audio->OpenChannel(kAudioChannelId, request.channel, &audioSink, 0)) {
                audio = nullptr;
                std::fprintf(stderr, "fennocap-host capture: the audio channel did not start\n");
                return false;
            }
        }
        return true;
    }

    static constexpr uint32_t kAudioChannelId = 0;

    DriverHandle driver;
    RecordingLogSink logSink;
    RecordingFrameFactory frameFactory;
    HostDeviceParameters parameters;
    HostChannelParameters channelParameters;
    CaptureFileSink sink;
    AudioCaptureFileSink audioSink;
    GapLedger ledger;
    // Declared after `sink` and `ledger`, so both exist when this member is built from them;
    // moving it above them would hand it unbuilt objects.
    LedgerSink ledgerSink{sink, ledger};
    norvane::ipcapture::IIPVideoCaptureEx2* video = nullptr;
    norvane::ipcapture::IIPAudioCapture2* audio = nullptr;
    bool edgeStorage = false;
    uint32_t channel = 0;
    uint32_t stream = 0;
    bool opened = false;
};

// Each failed check overwrites `error`, so only the last problem found is reported; the result is
// true only when no check set it.
bool ReadCaptureOptions(const CommandLine& options, CaptureRequest& request, std::string& error) {
    if (auto channel = options.GetNumber("channel", 0, 255, error))
        request.channel = static_cast<uint32_t>(*channel);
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
        // The extra %c catches trailing text: "640x480" converts two items, while "640x480p"
        // converts three and is refused.
        char extra = 0;
        if (std::sscanf(size->c_str(), "%ux%u%c", &width, &height, &extra) != 2 || width == 0 || height == 0 ||
            width > 65535 || height > 65535) {
            error = "--size takes WxH";
        }
        request.width = static_cast<uint16_t>(width);
        request.height = static_cast<uint16_t>(height);
    }
    // The rate is sent in the frame-interval form with 0x7000 marking a rate, so --fps 25 becomes
    // 0x7019; the 0xFFF limit keeps the number out of the marker bits.
    if (auto fps = options.GetNumber("fps", 1, 0xFFF, error))
        request.frameRate = static_cast<uint16_t>(0x7000 | *fps);
    if (auto quality = options.GetNumber("quality", 1, 100, error))
        request.quality = static_cast<uint16_t>(*quality);
    // At most one week, 604800 seconds.
    if (auto seconds = options.GetNumber("seconds", 1, 86400 * 7, error))
        request.seconds = *seconds;
    request.directory = options.GetOr("out", ".");
    request.json = options.Has("json");
    request.discard = options.Has("discard");
    if (auto repeat = options.GetNumber("repeat", 1, 256, error))
        request.repeat = static_cast<uint32_t>(*repeat);
    if (auto ports = options.GetNumber("port-count", 1, 256, error))
        request.portCount = static_cast<uint32_t>(*ports);
    request.audio = options.Has("audio");
    if (auto multicast = options.Get("multicast")) {
        request.multicast = *multicast;
        if (request.multicast != "primary" && request.multicast != "plain")
            error = "--multicast takes primary or plain";
    }
    if (auto transport = options.Get("transport")) {
        request.transport = *transport;
        if (request.transport != "udp" && request.transport != "interleaved")
            error = "--transport takes udp or interleaved";
        else if (request.transport == "interleaved" && !request.multicast.empty())
            error = "--transport interleaved is for unicast streams (multicast RTP comes over UDP)";
    }
    if (auto rtspPort = options.GetNumber("rtsp-port", 1, 65535, error)) {
        request.rtspPort = static_cast<uint16_t>(*rtspPort);
        request.rtspPortGiven = true;
    }
    request.edgeStorage = options.Has("edge-storage");
    request.framesDump = options.GetOr("frames-dump", "");
    // The edge-storage path opens one channel with its recording stream and feeds one ledger, so
    // other streams and repeats are refused.
    if (request.edgeStorage && (request.stream != 0 || request.repeat != 1)) {
        error = "--edge-storage works on the recording stream of one device (--stream rec, no --repeat)";
    }
    if (!request.framesDump.empty() && !request.edgeStorage) {
        error = "--frames-dump goes with --edge-storage";
    }
    return error.empty();
}

// A recorder does not give up on a device for one bad answer (a server
// error, a reply cut short, a device still booting): the probe is tried again
// with a growing pause. Refused credentials stay refused, and an interrupt
// ends the waiting.
constexpr uint32_t kProbeAttempts = 4;
constexpr uint32_t kFirstProbePauseSeconds = 1;
constexpr uint32_t kProbeErrorCredentials = 1;

// `results` is replaced at each attempt, so the caller ends up holding only the last attempt's
// results.
CapabilityQueryOutcome ProbeWithRetries(const DriverLibrary& library, const CapabilityQueryRequest& probe,
                                        std::unique_ptr<RecordingCapabilityResults>& results) {
    uint32_t pauseSeconds = kFirstProbePauseSeconds;
    for (uint32_t attempt = 1;; ++attempt) {
        // Nothing a failed attempt reported is mixed into the next one's.
        results = std::make_unique<RecordingCapabilityResults>();
        CapabilityQueryOutcome outcome = RunCapabilityQuery(library, probe, *results, &interrupted);
        // Only a reported failure is retried; a time-out, an abandoned query, a refused start or
        // an error code 1 end at once.
        const bool retry = outcome.outcome == RecordingCapabilityListener::Outcome::kFailed &&
                           outcome.errorCode != kProbeErrorCredentials && attempt < kProbeAttempts &&
                           !interrupted.load();
        if (!retry) {
            if (attempt > 1 && outcome.outcome != RecordingCapabilityListener::Outcome::kSucceeded)
                std::fprintf(stderr, "probe: giving up after %u attempts\n", attempt);
            return outcome;
        }
        // Pauses double from 1 s: 1, 2 and then 4 s, so four attempts wait at most 7 s between
        // them.
        std::fprintf(stderr, "probe failed: %u %s; trying again in %u s (attempt %u of %u)\n", outcome.errorCode,
                     outcome.message.c_str(), pauseSeconds, attempt + 1, kProbeAttempts);
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(pauseSeconds);
        // Sleeps in 100 ms steps so that an interrupt ends the pause quickly.
        while (!interrupted.load() && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pauseSeconds *= 2;
    }
}

// Returns 2 for bad options, and 1 when the host cannot be prepared, the probe fails, a write
// fails, an instance does not open or any instance gets no frame.
int RunCapture(int argc, char** argv) {
    // --transcript is read apart and is not among the names given to Parse.
    const bool transcript = TakeFlag(argc, argv, "--transcript");
    CommandLine options;
    std::string error;
    // The second list repeats the five options that the code only tests with Has.
    if (!options.Parse(argc, argv,
                       {"address",      "port",         "user",      "password", "channel",    "stream", "codec",
                        "size",         "fps",          "quality",   "seconds",  "out",        "json",   "discard",
                        "library",      "host-version", "quiet",     "repeat",   "port-count", "audio",  "multicast",
                        "edge-storage", "frames-dump",  "rtsp-port", "transport"},
                       {"json", "discard", "quiet", "audio", "edge-storage"}, error)) {
        std::fprintf(stderr, "fennocap-host capture: %s\n", error.c_str());
        return 2;
    }
    CaptureRequest request;
    DeviceDescription description;
    description.address = options.GetOr("address", "");
    description.user = options.GetOr("user", "");
    description.password = options.GetOr("password", "");
    if (auto port = options.GetNumber("port", 1, 65535, error))
        description.port = static_cast<uint16_t>(*port);
    if (description.address.empty())
        error = "--address is required";
    // When --port or --address already failed, ReadCaptureOptions is not run, so that error is the
    // one reported.
    if (!error.empty() || !ReadCaptureOptions(options, request, error)) {
        std::fprintf(stderr, "fennocap-host capture: %s\n", error.c_str());
        return 2;
    }
    // Any error from creating the directory is ignored here; a directory that cannot be used shows
    // up later as a write failure.
    if (!request.discard) {
        std::error_code ignored;
        std::filesystem::create_directory(request.directory, ignored);
    }
    const bool quiet = options.Has("quiet");
    // Under --json, progress and log lines move to standard error so that standard output holds
    // only the JSON line.
    if (request.json)
        humanOutput = stderr;
    std::unique_ptr<DriverLibrary> library = PrepareHost(options);
    if (library == nullptr) {
        return 1;
    }
    StreamingModeFile modeFile;
    const std::string modeText = request.multicast.empty()        ? ""
                                 : request.multicast == "primary" ? "multicast primary"
                                                                  : "multicast";
    const std::string rtpModeText = request.transport.empty()            ? ""
                                    : request.transport == "interleaved" ? "RTPoverRTSP"
                                                                         : "RTPoverUDP";
    // The mode file is touched only when --multicast or --transport was given.
    if ((!modeText.empty() || !rtpModeText.empty()) && !modeFile.Select(modeText, rtpModeText, error)) {
        std::fprintf(stderr, "fennocap-host capture: %s\n", error.c_str());
        return 2;
    }
    // The handlers are installed after option parsing and host preparation, so an interrupt before
    // this point ends the process the default way.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    AskDriversForDebugLines();

    // A recorder probes a device once before adding it.
    CapabilityQueryRequest probe;
    probe.address = description.address;
    probe.port = description.port;
    probe.user = description.user;
    probe.password = description.password;
    // The probe gets 60 s here, half the request's default time-out.
    probe.timeoutMilliseconds = 60000;
    std::unique_ptr<RecordingCapabilityResults> probed;
    CapabilityQueryOutcome outcome = ProbeWithRetries(*library, probe, probed);
    if (outcome.outcome != RecordingCapabilityListener::Outcome::kSucceeded) {
        std::fprintf(stderr, "probe failed: %u %s\n", outcome.errorCode, outcome.message.c_str());
        return 1;
    }
    const RecordingCapabilityResults& results = *probed;
    description.driverParameters = CustomParametersFromProbe(results, request.stream);
    // Parameter 1 holds the channel number, set after the probe parameters so it is always
    // present.
    description.driverParameters[1] = std::to_string(request.channel);
    if (request.audio) {
        // What a recorder keeps for a device with one microphone.
        description.driverParameters[101] = "Count=1; IsStereo=0";
    }
    description.model = results.Property("model").value_or(results.deviceName);
    description.name = results.deviceName;
    // A device that reports no channel count is taken to have one, and the count is raised to
    // cover the channel asked for: one probed channel and --channel 3 give a count of 4.
    const uint32_t probedChannels = results.Feature(0).value_or(1);
    description.channelCount = std::max<uint32_t>(probedChannels, request.channel + 1);
    // Feature 8 is checked first, so a device that reports several of these features gets codec 3,
    // then 2, then 1; when none is reported, defaultCodec is left as it was.
    if (results.Feature(8).value_or(0) != 0) {
        description.defaultCodec = 3;
    } else if (results.Feature(6).value_or(0) != 0) {
        description.defaultCodec = 2;
    } else if (results.Feature(7).value_or(0) != 0) {
        description.defaultCodec = 1;
    }
    if (!quiet) {
        std::fprintf(humanOutput, "probed: %s, %u channel(s)\n", results.deviceName.c_str(), probedChannels);
    }

    static const char* kStreamNames[] = {"rec", "live", "remote"};
    static const char* kStreamTitles[] = {"recording stream", "live stream", "remote stream"};
    // The codec given with --codec, else the probed default; it is used to choose a size and in
    // the no-frames explanation.
    const uint32_t askedCodec = request.codec != 0 ? request.codec : description.defaultCodec;
    if (request.width == 0) {
        // A device refuses a size it does not offer, so without --size the
        // host asks for the first one the probe lists for this stream.
        static const char* const kCapabilities[] = {"Capabilities of Recording Stream", "Capabilities of Live Stream",
                                                    "Capabilities of Remote Stream"};
        // request.stream is 0, 1 or 2 after ReadCaptureOptions, so it can index the table
        // directly.
        std::string text = results.Property(kCapabilities[request.stream]).value_or("");
        if (text.empty())
            text = results.Property(kCapabilities[0]).value_or("");
        // First a size listed for the asked codec, then any size at all.
        auto offered = OfferedResolution(text, CodecKeyOf(askedCodec));
        if (!offered)
            offered = OfferedResolution(text, "");
        if (offered) {
            request.width = offered->first;
            request.height = offered->second;
            if (!quiet)
                std::fprintf(humanOutput,
                             "size: %ux%u, the first the device offers for the %s (--size chooses another)\n",
                             request.width, request.height, kStreamTitles[request.stream]);
        } else if (!quiet) {
            std::fprintf(humanOutput, "size: the device offers none for the %s; the driver chooses\n",
                         kStreamTitles[request.stream]);
        }
    }
    ChannelDescription channelDescription;
    channelDescription.width = request.width;
    channelDescription.height = request.height;
    // Stays 0 when --codec was not given, even where askedCodec is not 0.
    channelDescription.codec = request.codec;
    channelDescription.frameRate = request.frameRate;
    channelDescription.quality = request.quality;

    // Several instances (--repeat) stand for a recorder with many cameras;
    // instance i talks to the device on port + i % --port-count.
    std::vector<std::unique_ptr<CaptureInstance>> instances;
    const std::size_t threadsBefore = ProcessThreadCount();
    const double cpuBefore = ProcessCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    bool opened = true;
    // The loop stops at the first instance that fails to open, but that instance is still kept so
    // that it gets closed.
    for (uint32_t i = 0; i < request.repeat && opened; ++i) {
        DeviceDescription instanceDescription = description;
        // With --port 8000 and --port-count 3, instance 4 uses 8001.
        instanceDescription.port = static_cast<uint16_t>(description.port + i % request.portCount);
        std::string baseName = "channel" + std::to_string(request.channel) + "-" + kStreamNames[request.stream];
        // With --repeat the names get an index, for example channel2-live-0, so instances do not
        // share files.
        if (request.repeat > 1)
            baseName += "-" + std::to_string(i);
        auto instance =
            std::make_unique<CaptureInstance>(*library, instanceDescription, channelDescription,
                                              request.discard ? std::string() : request.directory, baseName);
        opened = instance->Open(request);
        instances.push_back(std::move(instance));
    }
    std::size_t threadsAfter = ProcessThreadCount();
    // Width and height come from the last instance summed; frames, key frames and bytes add up,
    // and one failed write marks the sum.
    auto total = [&] {
        CaptureCounters sum;
        for (const auto& instance : instances) {
            const CaptureCounters c = instance->sink.Counters();
            sum.frames += c.frames;
            sum.keyFrames += c.keyFrames;
            sum.bytes += c.bytes;
            sum.width = c.width;
            sum.height = c.height;
            sum.writeFailed = sum.writeFailed || c.writeFailed;
        }
        return sum;
    };
    CaptureCounters last;
    std::string statesSeen;  // each change, for the explanation
    std::string lastState;
    bool explained = false;
    bool transcriptShown = false;
    auto explain = [&](uint64_t seconds) {
        explained = true;
        NoFramesContext context;
        context.address = description.address;
        context.httpPort = description.port;
        context.rtspPort = request.rtspPort;
        context.rtspPortGiven = request.rtspPortGiven;
        context.stream = std::string(kStreamTitles[request.stream]) + " of channel " + std::to_string(request.channel);
        const char* codecName = askedCodec == 3   ? "H.264"
                                : askedCodec == 2 ? "MPEG-4"
                                : askedCodec == 1 ? "MJPEG"
                                                  : "default codec";
        context.asked = std::string(codecName) + " " +
                        (request.width != 0 ? std::to_string(request.width) + "x" + std::to_string(request.height)
                                            : std::string("at the device's size"));
        context.transport = !request.multicast.empty() ? "multicast RTP (" + request.multicast + " mode) over RTSP"
                            : request.transport == "interleaved" ? "unicast RTP interleaved in the RTSP connection"
                                                                 : "unicast RTP over RTSP";
        context.states = statesSeen;
        context.driverLines = instances.front()->logSink.Lines();
        context.driverLinesDropped = instances.front()->logSink.LinesDropped();
        context.debugLines = instances.front()->logSink.DebugLines();
        // The later transcript is skipped when the debug lines already hold a failed RTSP session,
        // since the explanation was given from them.
        transcriptShown = !ReadDriverRtspView(context.debugLines).failedSession.empty();
        std::fprintf(stderr, "no frame after %llu s; what the driver tries and what the host sees:\n",
                     static_cast<unsigned long long>(seconds));
        for (const std::string& line : ExplainNoFrames(context))
            std::fprintf(stderr, "  %s\n", line.c_str());
        std::fflush(stderr);
    };
    for (uint64_t second = 0; opened && second < request.seconds && !interrupted.load(); ++second) {
        // Each tick waits for a point fixed from `begin`, so slow work in one tick does not push
        // the later ones back.
        const auto due = begin + std::chrono::seconds(second + 1);
        while (!interrupted.load() && std::chrono::steady_clock::now() < due) {
            // Rounds up so that the last wait does not end a fraction of a millisecond early and
            // spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            SleepUnlessInterrupted(interrupted, static_cast<int>(left.count()));
        }
        const CaptureCounters now = total();
        uint32_t state = 3;
        uint32_t detail = 0;
        // Non-null here: the loop runs only when every Open succeeded, and Open returns true only
        // after it has obtained the video interface.
        auto* video = instances.front()->video;
        // The host's state query covers the recording stream only.
        const char* stateName =
            request.stream == 0 && video->GetChannelState(request.channel, &state, &detail, nullptr, 0)
                ? StateName(state)
                : (now.frames > last.frames ? "streaming" : "waiting");
        // Only changes are recorded, and the record stops growing once it reaches 200 characters.
        if (lastState != stateName && statesSeen.size() < 200) {
            statesSeen += (statesSeen.empty() ? "" : " -> ") + std::string(stateName);
            lastState = stateName;
        }
        // Explains once after 4 s without frames, then keeps trying to print the late transcript
        // while frames are still missing.
        if (!explained && now.frames == 0 && second + 1 >= kExplainAfterSeconds)
            explain(second + 1);
        else if (explained && !transcriptShown && now.frames == 0)
            transcriptShown = PrintLateTranscript(instances.front()->logSink.DebugLines(), stderr);
        if (!quiet) {
            const std::string gap =
                request.edgeStorage ? instances.front()->ledger.Progress(GapLedger::NowMs()) : std::string();
            std::fprintf(humanOutput, "%3llus %-10s frames %llu (+%llu/s) %.0f kbit/s key frames %llu%s",
                         static_cast<unsigned long long>(second + 1), stateName,
                         static_cast<unsigned long long>(now.frames),
                         static_cast<unsigned long long>(now.frames - last.frames),
                         static_cast<double>(now.bytes - last.bytes) * 8 / 1000,
                         static_cast<unsigned long long>(now.keyFrames), gap.c_str());
            if (request.audio) {
                const AudioCounters audio = instances.front()->audioSink.Counters();
                std::fprintf(humanOutput, " | audio %-11s %.1f s in %llu frames", AudioStatusName(audio.status),
                             audio.sampleRate != 0 ? static_cast<double>(audio.samples) / audio.sampleRate : 0.0,
                             static_cast<unsigned long long>(audio.frames));
            }
            std::fprintf(humanOutput, "\n");
            std::fflush(humanOutput);
        }
        last = now;
        // Keeps the largest thread count seen during the run, not the one at the end.
        threadsAfter = std::max(threadsAfter, ProcessThreadCount());
    }
    // Covers runs shorter than 4 s: --seconds 2 with no frames still gets the explanation.
    if (opened && !explained && !interrupted.load() && total().frames == 0)
        explain(request.seconds);
    // Counted after the streams are closed, so that the summary and the
    // files hold the same frames.
    for (auto& instance : instances)
        instance->Close();
    const CaptureCounters sum = total();
    // Starts high so that the first instance sets it; `instances` holds at least one entry, since
    // --repeat is at least 1.
    uint64_t fewest = UINT64_MAX;
    uint64_t most = 0;
    for (const auto& instance : instances) {
        const uint64_t frames = instance->sink.Counters().frames;
        fewest = std::min(fewest, frames);
        most = std::max(most, frames);
    }
    std::string ledgerJson;
    if (request.edgeStorage) {
        // The ledger is finished before it is printed or turned into JSON.
        instances.front()->ledger.Finish(GapLedger::NowMs());
        if (request.json) {
            ledgerJson = ", \"gapLedger\": " + instances.front()->ledger.Json();
        } else {
            instances.front()->ledger.PrintSummary(stdout);
        }
    }
    // Read after Close, so the debug lines include those from shutting the stream down.
    const DriverRtspView rtspView = ReadDriverRtspView(instances.front()->logSink.DebugLines());
    if (request.json)
        ledgerJson += ", \"rtsp\": " + DriverRtspJson(rtspView);
    else if (transcript)
        PrintTranscript(rtspView, stdout);
    // Paths and audio counters are taken before instances.clear() destroys the sinks.
    const std::string mediaPath = instances.front()->sink.MediaPath();
    const std::string indexPath = instances.front()->sink.IndexPath();
    const AudioCounters audio = instances.front()->audioSink.Counters();
    const std::string audioPath = instances.front()->audioSink.MediaPath();
    const std::string audioIndexPath = instances.front()->audioSink.IndexPath();
    const double audioSeconds = audio.sampleRate != 0 ? static_cast<double>(audio.samples) / audio.sampleRate : 0.0;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Destroying the instances lets the driver finish its teardown, which the CPU figure taken
    // next includes.
    instances.clear();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    // The handlers stay until the process ends: a Ctrl-C that comes while the
    // summary is written must not cut it off.

    if (request.json) {
        // File paths go through JsonString; threadsAdded uses the same guarded subtraction as the
        // text summary, so it cannot wrap below zero.
        std::printf(
            "{\"frames\": %llu, \"keyFrames\": %llu, \"bytes\": %llu, \"seconds\": %.3f, "
            "\"width\": %u, \"height\": %u, \"file\": %s, \"index\": %s, "
            "\"channels\": %u, \"fewestFrames\": %llu, \"mostFrames\": %llu, \"threadsAdded\": %zu, "
            "\"cpuSeconds\": %.3f, \"peakMemoryKiB\": %ld%s, \"interrupted\": %s, \"audioFrames\": %llu, "
            "\"audioSeconds\": %.3f, \"audioFile\": %s, \"audioIndex\": %s, \"audioFiles\": %u}\n",
            static_cast<unsigned long long>(sum.frames), static_cast<unsigned long long>(sum.keyFrames),
            static_cast<unsigned long long>(sum.bytes), elapsed, sum.width, sum.height, JsonString(mediaPath).c_str(),
            JsonString(indexPath).c_str(), request.repeat, static_cast<unsigned long long>(fewest),
            static_cast<unsigned long long>(most), threadsAfter - std::min(threadsAfter, threadsBefore), cpu,
            PeakMemoryKiB(), ledgerJson.c_str(), interrupted.load() ? "true" : "false",
            static_cast<unsigned long long>(audio.frames), audioSeconds, JsonString(audioPath).c_str(),
            JsonString(audioIndexPath).c_str(), audio.files);
    } else {
        std::printf("captured %llu frames (%llu key) in %.1f s, %.1f frames/s, %.0f kbit/s, %ux%u\n",
                    static_cast<unsigned long long>(sum.frames), static_cast<unsigned long long>(sum.keyFrames),
                    elapsed, elapsed > 0 ? static_cast<double>(sum.frames) / elapsed : 0.0,
                    elapsed > 0 ? static_cast<double>(sum.bytes) * 8 / 1000 / elapsed : 0.0, sum.width, sum.height);
        if (request.repeat > 1) {
            std::printf("channels: %u, frames per channel %llu to %llu, threads added %zu\n", request.repeat,
                        static_cast<unsigned long long>(fewest), static_cast<unsigned long long>(most),
                        threadsAfter - std::min(threadsAfter, threadsBefore));
        }
        if (!mediaPath.empty()) {
            std::printf("file: %s\nindex: %s\n", mediaPath.c_str(), indexPath.c_str());
        }
        if (request.audio) {
            std::printf("audio: %llu frames, %.3f s, %llu bytes\n", static_cast<unsigned long long>(audio.frames),
                        audioSeconds, static_cast<unsigned long long>(audio.bytes));
            if (!audioPath.empty())
                std::printf("audio file: %s\naudio index: %s\n", audioPath.c_str(), audioIndexPath.c_str());
        }
        std::printf("cpu: %.3f s, peak memory: %ld KiB\n", cpu, PeakMemoryKiB());
    }
    const CaptureCounters& total_ = sum;
    // A write failure takes precedence over a failed open; after those, an instance with no frame
    // still returns 1.
    if (total_.writeFailed || audio.writeFailed) {
        std::fprintf(stderr, "fennocap-host capture: writing the capture failed\n");
        return 1;
    }
    if (!opened) {
        return 1;
    }
    return fewest == 0 ? 1 : 0;
}

}  // namespace

// Given the command name, its usage text and RunCapture.
FENNOCAP_HOST_COMMAND(
    capture, "capture",
    "--address A --port P --user U --password W [--channel N] [--stream rec|live|remote] "
    "[--codec h264|mjpeg|mpeg4] [--size WxH] [--fps N] [--quality Q] [--seconds S] [--out DIR] "
    "[--json] [--discard] [--quiet] [--repeat N [--port-count K]] [--audio] [--multicast primary|plain] "
    "[--transport udp|interleaved] "
    "[--edge-storage [--frames-dump FILE]] [--rtsp-port P] [--transcript] "
    "[--library PATH] [--host-version X.Y]",
    RunCapture);

}  // namespace fennocap::host

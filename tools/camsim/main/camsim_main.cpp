// fennocap-camsim: runs one emulated device on 127.0.0.1 until Ctrl-C or --seconds.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <poll.h>
#include <unistd.h>

#include "camsim/control_commands.h"
#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/talkback_receiver.h"

namespace {

// Callers on an error path use it as "return Usage(stderr), 2", which prints the text and then
// exits with status 2.
void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: fennocap-camsim --profile NAME|FILE.json [--http-port P] [--https] [--https-port P]\n"
                 "                       [--auth basic|digest|digest-qop|none] [--user U --password W]\n"
                 "                       [--log-requests] [--seconds N] [--restart-after N [--restart-rtsp-port P]]\n"
                 "                       [--fault KIND:PATH[:VALUE[:COUNT]]]... [--credentials "
                 "reject-all|stale-nonce|accept-any]\n"
                 "                       [--toggle-input INDEX:SECONDS]... [--clock-offset SECONDS] [--list-profiles]\n"
                 "                       [--external-rtsp rtsp://HOST[:PORT][/PATH]]\n"
                 "                       [--time-zone NAME] [--dst yes|no] [--sync-source rtc|ntp|pc]\n"
                 "                       [--sync-interval none|1h|24h] [--zone-form older|newer]\n"
                 "                       [--talkback-dump FILE] [--talkback-fault drop:FRAMES[:REFUSE_MS]|refuse]\n"
                 "                       [--cut-live START:SECONDS] [--no-card] [--card-ring SECONDS]\n"
                 "                       [--card-segment SECONDS] [--card-dump FILE] [--control]\n"
                 "  KIND: status (VALUE = HTTP status), delay and trickle (VALUE = milliseconds),\n"
                 "        stall, close (mid-body), malformed; PATH is a path prefix (\"\" = all).\n"
                 "  --restart-rtsp-port: the restart brings the RTSP server back on port P\n"
                 "        (0 = any free port other than the old one).\n"
                 "  --talkback-dump writes the talk-back frames received (headers and sound) at exit;\n"
                 "  --talkback-fault drops the talker after FRAMES frames (then refuses for REFUSE_MS),\n"
                 "        or refuses every talk-back connection.\n"
                 "  --cut-live: no live RTP from START seconds after the start for SECONDS, while the\n"
                 "        memory card keeps recording; --card-dump writes every unit the card records.\n"
                 "  --control: reads fault commands from standard input, one a line (restart, rtp-cut on|off,\n"
                 "        rtp drop=P reorder=P duplicate=P, rtsp-fail METHOD STATUS [COUNT], rtsp-close METHOD,\n"
                 "        sdp-malformed on|off, http-fault KIND:PATH[:VALUE[:COUNT]], credentials MODE,\n"
                 "        clock-step SECONDS, clear).\n");
}

// The whole text must be decimal in 0..65535. An empty string, "80x" and "-1" are refused, while
// "0" is accepted.
bool ParsePort(const char* text, std::uint16_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

const char* Timestamp() {
    // Each thread has its own buffer, so printing threads never share it. A second call on the
    // same thread overwrites the text the first call returned.
    static thread_local char text[32];
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

// The device's local clock as its zone shows it.
std::string DeviceClockText(const camsim::Device& device) {
    // Adding the zone offset to UTC seconds and formatting with gmtime_r shows the device's wall
    // time, whatever the host's zone. Example: 12:00:00 UTC with an offset of 3600 shows 13:00:00.
    const std::time_t local = std::chrono::system_clock::to_time_t(device.DeviceTime()) + device.ZoneOffsetSeconds();
    std::tm parts{};
    gmtime_r(&local, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Applies the commands that have arrived on standard input; false once it has
// closed (the device keeps running).
bool ReadControl(camsim::Device& device, std::string& pending) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // A zero timeout makes this a check that never blocks the main loop.
    if (poll(&input, 1, 0) <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input (0) returns false and stops further reading, while a read error (-1) returns
    // true and is tried again next time.
    if (got <= 0)
        return got < 0;
    pending.append(buffer, static_cast<std::size_t>(got));
    // Each complete line is applied and printed with its result. A line without its newline yet
    // stays in pending until the rest arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string line = pending.substr(0, end);
        std::printf("%s control %s -> %s\n", Timestamp(), line.c_str(),
                    camsim::ApplyControlCommand(device, line).c_str());
    }
    // An unfinished line longer than the read buffer is thrown away rather than kept growing.
    if (pending.size() > sizeof buffer)
        pending.clear();
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string profileName;
    camsim::DeviceOptions options;
    bool logRequests = false;
    long seconds = 0;
    long restartAfter = 0;
    std::optional<std::uint16_t> restartRtspPort;
    long clockOffset = 0;
    std::vector<camsim::FaultRule> faults;
    camsim::CredentialFault credentialFault = camsim::CredentialFault::None;
    // A digital input flipped on a timer: next is the elapsed second of the next flip, and closed
    // is the state last set.
    struct Toggle {
        unsigned input;
        long period;
        bool closed;
        long next;
    };
    std::vector<Toggle> toggles;
    std::string talkbackDump;
    std::optional<camsim::TalkbackFaults> talkbackFaults;
    double cutStart = -1;
    double cutSeconds = 0;
    bool noCard = false;
    std::string cardDump;
    bool control = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Moves i past the value it returns, and exits with status 2 when the option is the last
        // argument.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fennocap-camsim: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (argument == "--profile") {
            profileName = next();
        } else if (argument == "--http-port") {
            if (!ParsePort(next(), options.httpPort))
                return Usage(stderr), 2;
        } else if (argument == "--https") {
            options.https = true;
        } else if (argument == "--https-port") {
            // Giving an HTTPS port turns HTTPS on as well.
            options.https = true;
            if (!ParsePort(next(), options.httpsPort))
                return Usage(stderr), 2;
        } else if (argument == "--auth") {
            options.auth = camsim::ParseAuthMode(next());
            if (!options.auth)
                return Usage(stderr), 2;
        } else if (argument == "--user") {
            options.user = next();
        } else if (argument == "--password") {
            options.password = next();
        } else if (argument == "--log-requests") {
            logRequests = true;
        } else if (argument == "--seconds") {
            // No error check here: a non-number gives 0, and 0 means running until a stop signal.
            seconds = std::strtol(next(), nullptr, 10);
        } else if (argument == "--restart-after") {
            // A non-number gives 0 here too, which turns the restart off.
            restartAfter = std::strtol(next(), nullptr, 10);
        } else if (argument == "--restart-rtsp-port") {
            std::uint16_t port = 0;
            if (!ParsePort(next(), port))
                return Usage(stderr), 2;
            restartRtspPort = port;
        } else if (argument == "--fault") {
            camsim::FaultRule rule;
            if (!camsim::ParseFaultRule(next(), rule))
                return Usage(stderr), 2;
            faults.push_back(rule);
        } else if (argument == "--credentials") {
            const std::string_view value = next();
            if (value == "reject-all") {
                credentialFault = camsim::CredentialFault::RejectAll;
            } else if (value == "stale-nonce") {
                credentialFault = camsim::CredentialFault::StaleNonce;
            } else if (value == "accept-any") {
                credentialFault = camsim::CredentialFault::AcceptAny;
            } else {
                return Usage(stderr), 2;
            }
        } else if (argument == "--clock-offset") {
            // A device whose clock has drifted, for the recorder's time synchronisation to correct.
            clockOffset = std::strtol(next(), nullptr, 10);
        } else if (argument == "--toggle-input") {
            // Flips a digital input every SECONDS, so a watching recorder sees changes.
            unsigned input = 0;
            long period = 0;
            // Both fields and a positive period are required. The input starts open and first
            // flips once period seconds have passed.
            if (std::sscanf(next(), "%u:%ld", &input, &period) != 2 || period <= 0)
                return Usage(stderr), 2;
            toggles.push_back({input, period, false, period});
        } else if (argument == "--external-rtsp") {
            // The device's HTTP side in front of another RTSP server (its media plane).
            options.externalRtsp = next();
            if (!camsim::ParseRtspLocation(*options.externalRtsp)) {
                std::fprintf(stderr, "fennocap-camsim: --external-rtsp takes rtsp://HOST[:PORT][/PATH]\n");
                return 2;
            }
        } else if (argument == "--time-zone") {
            // The zone the device runs in from the start (a name of its TZ list).
            options.timeZone = next();
        } else if (argument == "--dst" || argument == "--zone-form") {
            const std::string_view value = next();
            // --dst and --zone-form share this parsing. "yes" or "older" sets the flag true, "no"
            // or "newer" sets it false, and any other value is an error.
            const bool first = argument == "--dst" ? value == "yes" : value == "older";
            const bool second = argument == "--dst" ? value == "no" : value == "newer";
            if (!first && !second)
                return Usage(stderr), 2;
            (argument == "--dst" ? options.daylightSaving : options.olderZoneForm) = first;
        } else if (argument == "--sync-source") {
            options.syncSource = next();
        } else if (argument == "--sync-interval") {
            options.syncInterval = next();
        } else if (argument == "--talkback-dump") {
            talkbackDump = next();
        } else if (argument == "--talkback-fault") {
            const std::string value = next();
            camsim::TalkbackFaults faults;
            int frames = 0;
            long refuseMs = 0;
            if (value == "refuse") {
                faults.refuse = true;
            } else if (std::sscanf(value.c_str(), "drop:%d:%ld", &frames, &refuseMs) >= 1 && frames >= 0 &&
                       refuseMs >= 0) {
                faults.dropAfterFrames = frames;
                faults.refuseAfterDrop = std::chrono::milliseconds(refuseMs);
            } else {
                return Usage(stderr), 2;
            }
            talkbackFaults = faults;
        } else if (argument == "--cut-live") {
            // cutStart keeps its -1 unless this succeeds, and -1 later means no cut.
            if (std::sscanf(next(), "%lf:%lf", &cutStart, &cutSeconds) != 2 || cutStart < 0 || cutSeconds <= 0)
                return Usage(stderr), 2;
        } else if (argument == "--no-card") {
            noCard = true;
        } else if (argument == "--card-ring") {
            // A non-number gives 0 and is refused like any value that is not positive.
            options.cardRing.ringSeconds = std::strtod(next(), nullptr);
            if (options.cardRing.ringSeconds <= 0)
                return Usage(stderr), 2;
        } else if (argument == "--card-segment") {
            options.cardRing.segmentSeconds = std::strtod(next(), nullptr);
            if (options.cardRing.segmentSeconds <= 0)
                return Usage(stderr), 2;
        } else if (argument == "--card-dump") {
            cardDump = next();
        } else if (argument == "--control") {
            control = true;
        } else if (argument == "--list-profiles") {
            // Prints the names and exits at once, so options after this one are neither parsed nor
            // checked.
            for (const std::string& name : camsim::Profile::Names())
                std::printf("%s\n", name.c_str());
            return 0;
        } else if (argument == "--help" || argument == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "fennocap-camsim: unknown argument %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (profileName.empty()) {
        Usage(stderr);
        return 2;
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask. SIGINT and SIGTERM then stay pending for
    // sigtimedwait in the main loop instead of ending the process or landing on another thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        // A name longer than five characters that ends in ".json" is loaded as a file; anything
        // else, ".json" itself included, is looked up as a built-in profile.
        camsim::Profile profile = profileName.size() > 5 && profileName.ends_with(".json")
                                      ? camsim::Profile::Load(profileName)
                                      : camsim::Profile::LoadNamed(profileName);
        camsim::Device device(profile, options);
        // The device still announces its card slot; the card is missing.
        if (noCard)
            device.Card().SetRemoved(true);
        // A dump file that cannot be set up ends the run before the device starts.
        if (!cardDump.empty() && !device.Card().DumpTo(cardDump)) {
            std::fprintf(stderr, "fennocap-camsim: cannot write %s\n", cardDump.c_str());
            return 1;
        }
        for (const camsim::FaultRule& rule : faults)
            device.GetFaults().Add(rule);
        // The credential mode is always set, so without --credentials it is explicitly None.
        device.GetFaults().SetCredentialFault(credentialFault);
        device.SetClockOffset(std::chrono::seconds(clockOffset));
        if (logRequests) {
            // Each observer flushes after printing, so a process reading this output sees every
            // line as it happens.
            device.Requests().SetObserver([](const camsim::RequestRecord& record) {
                std::printf("%s %s %s %s auth=%s -> %d%s%s\n", Timestamp(), record.https ? "https" : "http",
                            record.method.empty() ? "-" : record.method.c_str(), record.target.c_str(),
                            record.authScheme.c_str(), record.status,
                            record.body.empty() ? "" : " body=", record.body.c_str());
                std::fflush(stdout);
            });
            device.SetPtzObserver([](const camsim::PtzRecord& record) {
                std::printf("%s ptz %u %s=%s -> %s pan=%ld tilt=%ld zoom=%ld focus=%ld\n", Timestamp(), record.ptzId,
                            record.command.c_str(), record.argument.c_str(), record.reply.c_str(), record.position.pan,
                            record.position.tilt, record.position.zoom, record.position.focus);
                std::fflush(stdout);
            });
        }
        // Talk-back settings need a talk-back port. A profile without one, given --talkback-fault
        // or --talkback-dump, ends with status 2.
        if (camsim::TalkbackReceiver* talkback = device.Media().Talkback(0)) {
            talkback->SetObserver([](const std::string& text) {
                std::printf("%s %s\n", Timestamp(), text.c_str());
                std::fflush(stdout);
            });
            if (talkbackFaults)
                talkback->SetFaults(*talkbackFaults);
        } else if (talkbackFaults || !talkbackDump.empty()) {
            std::fprintf(stderr, "fennocap-camsim: profile %s has no talk-back port\n", profile.name.c_str());
            return 2;
        }
        std::string error;
        if (!device.Start(&error)) {
            std::fprintf(stderr, "fennocap-camsim: %s\n", error.c_str());
            return 1;
        }
        // Times go from seconds to whole milliseconds: 2.5 becomes 2500 ms.
        if (cutStart >= 0) {
            device.Media().Server().Faults().CutLive(
                std::chrono::milliseconds(static_cast<long long>(cutStart * 1000)),
                std::chrono::milliseconds(static_cast<long long>(cutSeconds * 1000)));
            std::printf("live RTP cut from %.1f s for %.1f s\n", cutStart, cutSeconds);
        }
        std::printf("fennocap-camsim: profile %s (%s %s), auth %s, user %s\n", profile.name.c_str(),
                    profile.brand.c_str(), profile.productName.c_str(), camsim::AuthModeName(device.Auth()),
                    device.User().c_str());
        std::printf("http  %s/\n", device.HttpUrl().c_str());
        // The DST state is read under one parameter name, then the other, and "-" is shown if the
        // profile has neither.
        std::printf("clock %s in zone %s (dst %s), source %s, interval %s\n", DeviceClockText(device).c_str(),
                    device.AppliedTimeZone().c_str(),
                    device.GetParameter("System.DateTime.TZ.enabledst")
                        .value_or(device.GetParameter("System.DateTime.TZ.DST.enabled").value_or("-"))
                        .c_str(),
                    device.GetParameter("System.DateTime.syncsource").value_or("-").c_str(),
                    device.GetParameter("System.DateTime.syncinterval").value_or("-").c_str());
        if (options.https)
            std::printf("https https://127.0.0.1:%u/\n", device.HttpsPort());
        if (options.externalRtsp) {
            std::printf("rtsp  %s (announced; the own RTSP server on port %u serves replays)\n",
                        options.externalRtsp->c_str(), device.RtspPort());
        } else {
            for (const std::string& url : device.Media().Urls())
                std::printf("rtsp  %s\n", url.c_str());
        }
        std::fflush(stdout);

        const std::time_t started = std::time(nullptr);
        bool restarted = false;
        // What a client changed on the device, reported as it is seen.
        unsigned seenRestarts = 0;
        // These remember the last values reported, so each change, whether from a client, a
        // control command or the restart, is printed once.
        std::string seenZone = device.AppliedTimeZone();
        long long seenOffset = device.ClockOffset().count();
        std::string pendingControl;  // a command line not yet ended
        while (true) {
            // Elapsed time counts whole seconds from the start, and all timed actions in the loop
            // compare against it.
            const long elapsed = static_cast<long>(std::time(nullptr) - started);
            if (seconds > 0 && elapsed >= seconds)
                break;
            for (Toggle& toggle : toggles) {
                if (elapsed >= toggle.next) {
                    // The next flip is scheduled from the time this loop saw, not from the old
                    // target. So a late pass pushes later flips back too.
                    toggle.next = elapsed + toggle.period;
                    toggle.closed = !toggle.closed;
                    // The change is printed only when SetDigitalInput reports success.
                    if (device.SetDigitalInput(toggle.input, toggle.closed)) {
                        std::printf("%s input %u %s\n", Timestamp(), toggle.input, toggle.closed ? "close" : "open");
                        std::fflush(stdout);
                    }
                }
            }
            // The timed restart happens at most once per run.
            if (restartAfter > 0 && !restarted && elapsed >= restartAfter) {
                std::printf("%s device restart\n", Timestamp());
                std::fflush(stdout);
                if (restartRtspPort) {
                    device.RestartOnNewRtspPort(*restartRtspPort);
                    // The new port is printed only if the restart finishes within 30 seconds.
                    if (device.WaitRestarted(std::chrono::seconds(30)))
                        std::printf("%s rtsp port now %u\n", Timestamp(), device.RtspPort());
                } else {
                    device.Restart();
                }
                restarted = true;
            }
            if (device.RestartCount() != seenRestarts) {
                seenRestarts = device.RestartCount();
                std::printf("%s device restarting (warm boot %u)\n", Timestamp(), seenRestarts);
            }
            if (device.AppliedTimeZone() != seenZone) {
                seenZone = device.AppliedTimeZone();
                std::printf("%s device zone now %s\n", Timestamp(), seenZone.c_str());
            }
            if (device.ClockOffset().count() != seenOffset) {
                seenOffset = device.ClockOffset().count();
                std::printf("%s device clock set: %s (%+lld s from the host clock)\n", Timestamp(),
                            DeviceClockText(device).c_str(), seenOffset);
            }
            std::fflush(stdout);
            // Commands are taken five times a second; without them, once.
            timespec wait{control ? 0 : 1, control ? 200000000 : 0};
            // A stop signal returns its number and ends the loop. A timeout returns -1, so this
            // wait also sets the loop's pace.
            if (sigtimedwait(&stopSignals, nullptr, &wait) > 0)
                break;
            if (control)
                control = ReadControl(device, pendingControl);
        }
        if (logRequests) {
            // What the media side did, for a person comparing receivers:
            // every RTSP request, and the units sent per path and track (a
            // multicast track is sent once however many sessions share it).
            for (const camsim::RtspLogEntry& entry : device.Media().Server().Requests())
                std::printf("rtsp request %s %s -> %d\n", entry.method.c_str(), entry.uri.c_str(), entry.status);
            // Totals are listed per path and track, as the server keeps them.
            for (const auto& [track, units] : device.Media().Server().SentTotals())
                std::printf("rtsp sent %s %llu units\n", track.c_str(), static_cast<unsigned long long>(units));
            std::fflush(stdout);
        }
        if (camsim::TalkbackReceiver* talkback = device.Media().Talkback(0)) {
            // Counts only sound bytes, without the frame headers.
            const auto frames = talkback->Frames();
            std::uint64_t bytes = 0;
            for (const auto& frame : frames)
                bytes += frame.data.size();
            std::printf("%s talk-back: %zu connection(s), %zu frame(s), %llu byte(s) of sound\n", Timestamp(),
                        talkback->ConnectionsAccepted(), frames.size(), static_cast<unsigned long long>(bytes));
            if (!talkbackDump.empty()) {
                const std::vector<std::uint8_t> stream = talkback->Stream();
                // A failed write to the dump file ends the run with status 1.
                std::ofstream out(talkbackDump, std::ios::binary);
                out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
                if (!out) {
                    std::fprintf(stderr, "fennocap-camsim: cannot write %s\n", talkbackDump.c_str());
                    return 1;
                }
                std::printf("%s talk-back stream written to %s (%zu bytes)\n", Timestamp(), talkbackDump.c_str(),
                            stream.size());
            }
            std::fflush(stdout);
        }
        // Reached only when the loop ends through --seconds or a stop signal.
        device.Stop();
    } catch (const std::exception& error) {
        // Any exception from profile loading or running the device ends the run with status 1.
        std::fprintf(stderr, "fennocap-camsim: %s\n", error.what());
        return 1;
    }
    return 0;
}

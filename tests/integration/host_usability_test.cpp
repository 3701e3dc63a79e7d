// fennocap-host as a new user meets it: help on every command, the same
// exit codes everywhere, a size the device offers, and an explanation when
// no frame comes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "camsim/device.h"
#include "host/capture_diagnosis.h"

namespace {

// Runs the command through the shell with stderr merged into stdout and returns the text and the
// exit code. Reading stops once 262144 bytes have been collected. The code is -1 when popen fails
// or the process did not exit normally.
std::pair<std::string, int> RunCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::string output;
    std::array<char, 512> buffer{};
    while (output.size() < 262144 && fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    // pclose waits for the shell, so the status belongs to the whole command line. WIFEXITED
    // filters out processes that ended on a signal.
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Prefixes the built host program's path. The arguments go to the shell unquoted, so they must
// contain no shell-special text.
std::string Host(const std::string& arguments) {
    return std::string(FENNOCAP_HOST_PROGRAM) + " " + arguments;
}

// The seven commands whose help text and exit codes these tests check.
const char* const kCommands[] = {"open", "probe", "capture", "io", "clock", "ptz", "talk"};

TEST(HostHelp, EveryCommandExplainsItselfBothWays) {
    for (const char* command : kCommands) {
        SCOPED_TRACE(command);
        // Three ways to ask for help: the help command, --help after the command, and -h after
        // another option. The help request must win over a partial command line.
        for (const std::string& form : {std::string("help ") + command, std::string(command) + " --help",
                                        std::string(command) + " --address 127.0.0.1 -h"}) {
            const auto [output, code] = RunCommand(Host(form));
            EXPECT_EQ(code, 0) << form << "\n" << output;
            // rfind from position 0 is a prefix test: the output must begin with "usage:
            // fennocap-host <command> ".
            EXPECT_EQ(output.rfind(std::string("usage: fennocap-host ") + command + " ", 0), 0u) << output;
            // Every help text needs an options section, at least one example that invokes the
            // program, and an exit-code table listing 0 for success, then 1, then 2 for bad
            // arguments.
            for (const char* part : {"options:", "examples:\n  fennocap-host ", "exit codes:\n  0  success\n  1  ",
                                     "\n  2  bad arguments\n"})
                EXPECT_NE(output.find(part), std::string::npos) << form << " lacks " << part << "\n" << output;
        }
    }
}

TEST(HostExitCodes, BadArgumentsAreTwoEverywhere) {
    struct Case {
        const char* arguments;
        int code;
    };
    // Argument errors exit 2 and help exits 0. An empty command line and an unknown command are
    // argument errors too. A failure while running, such as a missing WAV file, exits 1.
    const Case cases[] = {
        {"", 2},
        {"help", 0},
        {"--help", 0},
        {"help nothing", 2},
        {"nothing", 2},
        {"open --address 127.0.0.1 --bogus 1", 2},
        {"probe --address 127.0.0.1 --bogus 1", 2},
        {"capture --address 127.0.0.1 --bogus 1", 2},
        {"capture --address 127.0.0.1 --size 0x480", 2},
        {"capture --address 127.0.0.1 --rtsp-port 70000", 2},
        {"capture --port 80", 2},
        {"io --address 127.0.0.1 --bogus 1", 2},
        {"clock --address 127.0.0.1 --bogus 1", 2},
        {"ptz --address 127.0.0.1 --bogus 1 stop", 2},
        {"talk --address 127.0.0.1 --bogus 1 a.wav", 2},
        {"talk --address 127.0.0.1 /nonexistent.wav", 1},
    };
    for (const Case& c : cases) {
        const auto [output, code] = RunCommand(Host(c.arguments));
        EXPECT_EQ(code, c.code) << c.arguments << "\n" << output;
    }
}

TEST(OfferedResolution, PicksTheFirstSizeOfTheCodec) {
    using fennocap::host::OfferedResolution;
    // Each codec entry has the form name(sizes;...). The sizes come before the first semicolon,
    // separated by commas.
    const std::string text = "h264(1920x1080,1280x720;1-255;1-30;128-8192;0-127) mjpeg(640x480;1-100;1-30;0-0;0-0)";
    EXPECT_EQ(OfferedResolution(text, "h264"), std::make_pair(uint16_t{1920}, uint16_t{1080}));
    EXPECT_EQ(OfferedResolution(text, "mjpeg"), std::make_pair(uint16_t{640}, uint16_t{480}));
    // An empty codec name takes the first codec listed, here h264.
    EXPECT_EQ(OfferedResolution(text, ""), std::make_pair(uint16_t{1920}, uint16_t{1080}));
    EXPECT_EQ(OfferedResolution(text, "mpeg4"), std::nullopt);
    // Entries that are not WxH, or that have a zero side, are skipped, so the first usable size is
    // 352x288.
    EXPECT_EQ(OfferedResolution("h264(bad,0x0,352x288;1-2)", "h264"), std::make_pair(uint16_t{352}, uint16_t{288}));
    // An unterminated entry or empty text gives nullopt, as an unknown codec does.
    EXPECT_EQ(OfferedResolution("h264(", "h264"), std::nullopt);
    EXPECT_EQ(OfferedResolution("", ""), std::nullopt);
}

struct Emulator {
    // Other fields of the passed options are kept. The user and password are always overwritten
    // with the values Capture sends.
    explicit Emulator(camsim::DeviceOptions options = {}) {
        options.user = "admin";
        options.password = "camsim-pass";
        device = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed("single-h264"), options);
        std::string error;
        started = device->Start(&error);
        // started lets a test stop with ASSERT, since a constructor can only record the failure.
        EXPECT_TRUE(started) << error;
    }
    // Builds a capture command against this emulator's HTTP port. --discard is always passed, and
    // the extra options follow it.
    std::string Capture(const std::string& extra) const {
        return Host("capture --address 127.0.0.1 --port " + std::to_string(device->HttpPort()) +
                    " --user admin --password camsim-pass --discard " + extra);
    }
    // Every codec update the device received, path, query and body.
    std::string CodecUpdates() const {
        std::string updates;
        for (const camsim::RequestRecord& record : device->Requests().All()) {
            // The target and body are searched together, since the action and codec may be in the
            // query or in a form body.
            const std::string text = record.target + " " + record.body;
            if (text.find("action=update") != std::string::npos && text.find("VideoCodec") != std::string::npos)
                updates += text + "\n";
        }
        return updates;
    }
    std::unique_ptr<camsim::Device> device;
    bool started = false;
};

TEST(CaptureSize, WithoutSizeTheDeviceIsAskedForASizeItOffers) {
    struct Case {
        const char* arguments;
        const char* asked;
    };
    // The live stream's first offered size differs from its current one; --size
    // names one that differs from the recording stream's current size.
    for (const Case& c :
         {Case{"--stream live", "resolution=1280x720"}, Case{"--stream rec --size 1280x720", "resolution=1280x720"}}) {
        SCOPED_TRACE(c.arguments);
        // A fresh emulator for each case, so each case sees only its own codec updates.
        Emulator emulator;
        ASSERT_TRUE(emulator.started);
        const auto [output, code] = RunCommand(emulator.Capture(std::string("--seconds 2 ") + c.arguments));
        EXPECT_EQ(code, 0) << output;
        const std::string updates = emulator.CodecUpdates();
        EXPECT_NE(updates.find(c.asked), std::string::npos) << updates;
        // No update may carry a 0x0 resolution.
        EXPECT_EQ(updates.find("resolution=0x0"), std::string::npos) << updates;
    }
}

// Finds a loopback TCP port that refuses connections. Binding to port 0 lets the system pick a
// free port, getsockname reads it back, and the socket is closed without ever listening. Returns 0
// if any step fails.
uint16_t ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    close(fd);  // bound, never listening, now free: connections are refused
    return ntohs(address.sin_port);
}

// Runs python3's JSON parser on every non-empty line of `output` that starts
// with '{'; the parsed value of `expression` (a Python expression over the
// last object `d`) is printed, or "INVALID" when a line does not parse.
std::string JsonQuery(const std::string& output, const std::string& expression) {
    // mkstemp replaces the X's with a unique name and creates the file.
    char path[] = "/tmp/fennocap-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "NO TEMP FILE";
    const bool written = write(fd, output.data(), output.size()) == static_cast<ssize_t>(output.size());
    close(fd);
    // The script reaches the shell inside double quotes, so expression must contain no double
    // quotes; the expressions passed in use single quotes.
    const std::string script =
        "import json,sys\n"
        "d=None\n"
        "for l in open(sys.argv[1]):\n"
        "  l=l.strip()\n"
        "  if l.startswith('{'):\n"
        "    try: d=json.loads(l)\n"
        "    except Exception: print('INVALID'); sys.exit(0)\n"
        "print('NONE' if d is None else (" +
        expression + "))\n";
    const auto [result, code] = RunCommand("python3 -c \"" + script + "\" " + path);
    unlink(path);
    // A short write or a Python error returns a message that no expected value matches, so the
    // comparing test fails and shows it.
    return written && code == 0 ? result : "python3 failed: " + result;
}

TEST(CaptureWithoutFrames, SaysWhatTheDriverTriesAndWhatTheHostSees) {
    // A port with nothing listening serves as the device's RTSP address, so every RTSP session
    // fails at connect.
    const uint16_t closed = ClosedPort();
    ASSERT_NE(closed, 0);
    const std::string closedPort = std::to_string(closed);
    camsim::DeviceOptions options;
    options.externalRtsp = "rtsp://127.0.0.1:" + closedPort + "/x";
    Emulator emulator(options);
    ASSERT_TRUE(emulator.started);
    // 6 s is longer than the 4 s after which the host explains why no frame has come.
    const auto [output, code] = RunCommand(emulator.Capture("--seconds 6 --transcript"));
    EXPECT_EQ(code, 1) << output;
    const std::size_t explained = output.find("no frame after 4 s;");
    ASSERT_NE(explained, std::string::npos) << output;
    // Searching again from one past the first match proves the explanation is printed only once.
    EXPECT_EQ(output.find("no frame after", explained + 1), std::string::npos) << "once\n" << output;
    // The URL, transport and port come from the driver's debug lines, which
    // the host keeps out of its printed log lines.
    const std::string parts[] = {
        "recording stream of channel 0, H.264 1920x1080, unicast RTP over RTSP from rtsp://127.0.0.1:" + closedPort +
            "/x, RTP over UDP to client ports ",
        std::string("channel state so far: "),
        "first failed RTSP session (video, no connection), as the driver logged it (credentials removed):\n"
        "    * connect 127.0.0.1:" +
            closedPort + ": failed after ",
        "HTTP 127.0.0.1:" + std::to_string(emulator.device->HttpPort()) + " accepts connections",
        "RTSP 127.0.0.1:" + closedPort + " (the port the driver uses) connection refused"};
    // Each part is searched for from the explanation onward, so matches in earlier log lines do
    // not count.
    for (const std::string& part : parts)
        EXPECT_NE(output.find(part, explained), std::string::npos) << part << "\n" << output;
    // Only the port the driver uses is checked, never the standard RTSP port.
    EXPECT_EQ(output.find("(the standard port"), std::string::npos) << "554 is not checked\n" << output;
    EXPECT_EQ(output.find("[level 4]"), std::string::npos) << output;
    // --transcript prints it again after the summary.
    EXPECT_NE(output.find("\nfirst failed RTSP session (video, no connection)"), std::string::npos) << output;
    // The password must not appear anywhere in the output, log lines included.
    EXPECT_EQ(output.find("camsim-pass"), std::string::npos) << output;

    // A short capture without frames still explains itself at the end, and
    // its JSON line carries the same view.
    const auto [shortOutput, shortCode] = RunCommand(emulator.Capture("--seconds 1 --json"));
    // With only 1 s, the explanation comes at the end of the capture and names 1 s instead of 4 s.
    EXPECT_EQ(shortCode, 1) << shortOutput;
    EXPECT_NE(shortOutput.find("no frame after 1 s;"), std::string::npos) << shortOutput;
    // Python prints the tuple's repr, which gives the single-quoted strings, the frame count 0 and
    // the trailing newline.
    EXPECT_EQ(JsonQuery(shortOutput, "d['rtsp']['url'], d['rtsp']['firstFailure']['step'], d['frames']"),
              "('rtsp://127.0.0.1:" + closedPort + "/x', 'no connection', 0)\n")
        << shortOutput;
}

// A device whose RTSP server answers but refuses the stream: the transcript
// shows the Digest exchange and the status, never the credentials; --rtsp-port
// naming another port checks that one as well.
TEST(CaptureWithoutFrames, TranscriptShowsTheRefusalWithoutCredentials) {
    // This emulator serves real RTSP. The second emulator points at a stream path on it that does
    // not exist, so the session connects, is challenged, and is then refused.
    Emulator media;
    ASSERT_TRUE(media.started);
    camsim::DeviceOptions options;
    options.auth = camsim::AuthMode::Digest;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(media.device->RtspPort()) + "/no_such_stream";
    options.externalRtsp = url;
    Emulator emulator(options);
    ASSERT_TRUE(emulator.started);
    const uint16_t closed = ClosedPort();
    // --rtsp-port names a closed port, which the explanation must check in addition to the
    // driver's own port.
    const auto [output, code] =
        RunCommand(emulator.Capture("--seconds 5 --rtsp-port " + std::to_string(closed) + " --transcript"));
    EXPECT_EQ(code, 1) << output;
    const std::size_t explained = output.find("no frame after 4 s;");
    ASSERT_NE(explained, std::string::npos) << output;
    const std::string transcript =
        "first failed RTSP session (video, DESCRIBE failed), as the driver logged it "
        "(credentials removed):\n"
        "    * connect 127.0.0.1:" +
        std::to_string(media.device->RtspPort()) +
        ": connected\n"
        "    > DESCRIBE " +
        url +
        " RTSP/1.0\n"
        "    < RTSP/1.0 401 Unauthorized (offers Digest)\n"
        "    > DESCRIBE " +
        url +
        " RTSP/1.0\n"
        "    > Authorization: Digest (credentials removed)\n"
        "    < RTSP/1.0 404 Not Found\n";
    EXPECT_NE(output.find(transcript, explained), std::string::npos) << output;
    EXPECT_NE(output.find("(the port the driver uses) accepts connections", explained), std::string::npos) << output;
    EXPECT_NE(output.find("RTSP 127.0.0.1:" + std::to_string(closed) + " (--rtsp-port) connection refused", explained),
              std::string::npos)
        << output;
    // Neither the password nor the Digest fields username= and response= may appear in the output.
    for (const char* secret : {"camsim-pass", "username=", "response="})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret << "\n" << output;
}

// An RTSP port that takes connections and never answers: the session fails
// only when the driver's wait for the DESCRIBE reply ends, after the
// explanation, which is then followed by the transcript.
TEST(CaptureWithoutFrames, ASessionThatFailsLaterIsReportedWhenItFails) {
    // A listening socket that never accepts. Connections complete through the backlog, but no RTSP
    // reply ever comes.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 8), 0);  // connections wait in the backlog, unanswered
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    camsim::DeviceOptions options;
    options.externalRtsp = "rtsp://127.0.0.1:" + port + "/silent";
    Emulator emulator(options);
    ASSERT_TRUE(emulator.started);
    // 16 s gives the driver's DESCRIBE wait time to end within the capture, after the explanation
    // at 4 s.
    const auto [output, code] = RunCommand(emulator.Capture("--seconds 16 --quiet"));
    // The listener is closed only after the capture ends, so the port keeps accepting connections
    // throughout.
    close(listener);
    EXPECT_EQ(code, 1) << output;
    const std::size_t explained = output.find("no frame after 4 s;");
    ASSERT_NE(explained, std::string::npos) << output;
    // At 4 s no session has failed yet, because the DESCRIBE wait is still running.
    EXPECT_NE(output.find("  no RTSP session has failed so far\n", explained), std::string::npos) << output;
    EXPECT_NE(output.find("RTSP 127.0.0.1:" + port + " (the port the driver uses) accepts connections", explained),
              std::string::npos)
        << output;
    // The later failure is reported under its own heading, after the explanation.
    const std::size_t late = output.find("still no frame; the driver has since logged:\n", explained);
    ASSERT_NE(late, std::string::npos) << output;
    EXPECT_NE(output.find("first failed RTSP session (video, DESCRIBE failed)", late), std::string::npos) << output;
    EXPECT_NE(output.find("    * connect 127.0.0.1:" + port + ": connected\n    > DESCRIBE rtsp://127.0.0.1:" + port +
                              "/silent RTSP/1.0\n    < (no reply: ",
                          late),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("still no frame", late + 1), std::string::npos) << "once\n" << output;
}

// stdout of `command` only: one JSON object, or one per non-empty line.
std::string JsonLinesVerdict(const std::string& command) {
    // stderr is discarded so that only stdout is judged. The trailing true makes the shell's
    // status 0 whatever the command returned.
    const auto [output, code] = RunCommand(command + " 2>/dev/null; true");
    char path[] = "/tmp/fennocap-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "NO TEMP FILE";
    const bool written = write(fd, output.data(), output.size()) == static_cast<ssize_t>(output.size());
    close(fd);
    // Tries the whole text as one JSON value, then each non-empty line. It prints objects only if
    // at least one value parsed and every value is a JSON object. Empty stdout yields no values
    // and so gives "not objects", while an unparsable line makes Python fail.
    const auto [verdict, pythonCode] = RunCommand(
        "python3 -c \"import json,sys\n"
        "text=open(sys.argv[1]).read()\n"
        "try: objects=[json.loads(text)]\n"
        "except ValueError: objects=[json.loads(l) for l in text.splitlines() if l.strip()]\n"
        "print('objects' if objects and all(isinstance(o, dict) for o in objects) else 'not objects')\" " +
        std::string(path));
    unlink(path);
    // Returns the verdict line with its newline, or the captured stdout and Python's output when
    // writing or parsing failed.
    return written && pythonCode == 0 ? verdict : "does not parse:\n" + output + verdict;
}

// 0.3 s of a 440 Hz tone, 8 kHz 16-bit mono PCM.
void WriteToneWav(const std::string& path) {
    const uint32_t rate = 8000;
    // rate*3/10 = 2400 samples, which is 0.3 s at 8000 samples/s.
    std::vector<int16_t> samples(rate * 3 / 10);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
    auto u32 = [](std::ofstream& out, uint32_t value) {
        out.write(reinterpret_cast<const char*>(&value), 4);
    };
    auto u16 = [](std::ofstream& out, uint16_t value) {
        out.write(reinterpret_cast<const char*>(&value), 2);
    };
    // 2400 samples at 2 bytes each give 4800 data bytes. The RIFF size field is then 36 + 4800 =
    // 4836: the header bytes after that field plus the data.
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    u32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(out, 16);
    u16(out, 1);  // linear PCM
    u16(out, 1);  // mono
    u32(out, rate);
    // The byte rate is 8000 samples/s times 2 bytes per mono sample, which is 16000. The next two
    // fields are the block align of 2 and 16 bits per sample.
    u32(out, rate * 2);
    u16(out, 2);
    u16(out, 16);
    out.write("data", 4);
    u32(out, bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

TEST(HostJson, EveryCommandPrintsOnlyJsonWithJson) {
    // Two devices: the single-stream camera for most commands, and a PTZ profile for ptz preset
    // list.
    Emulator camera;
    ASSERT_TRUE(camera.started);
    camsim::DeviceOptions domeOptions;
    domeOptions.user = "admin";
    domeOptions.password = "camsim-pass";
    camsim::Device dome(camsim::Profile::LoadNamed("ptz-dome"), domeOptions);
    std::string error;
    ASSERT_TRUE(dome.Start(&error)) << error;
    // The process id keeps concurrent runs from writing the same WAV file.
    const std::string wav = "/tmp/fennocap-json-tone-" + std::to_string(getpid()) + ".wav";
    WriteToneWav(wav);
    auto device = [](const camsim::Device& d) {
        return " --address 127.0.0.1 --port " + std::to_string(d.HttpPort()) + " --user admin --password camsim-pass";
    };
    const std::string commands[] = {
        "open" + device(*camera.device) + " --param 1=0 --json",
        "probe" + device(*camera.device) + " --json",
        "capture" + device(*camera.device) + " --seconds 2 --discard --json",
        "io" + device(*camera.device) + " --json",
        "clock" + device(*camera.device) + " --passes 1 --timeout 20 --json",
        "ptz" + device(dome) + " --json preset list",
        "talk" + device(*camera.device) + " " + wav + " --json",
        // Failures, too, keep stdout JSON (their reasons go to stderr).
        "open --address 127.0.0.1 --port " + std::to_string(ClosedPort()) + " --param 1=0 --json",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // Each command's stdout must be JSON objects only. This holds whether the command succeeds
        // or fails, as the last one does against a closed port.
        EXPECT_EQ(JsonLinesVerdict(Host(command)), "objects\n");
    }
    unlink(wav.c_str());
}

}  // namespace

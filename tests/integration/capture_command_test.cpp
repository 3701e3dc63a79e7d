// fennocap-host capture against the device emulator: a playable file and a
// frame index for each codec, a non-zero exit when no frame came, and a
// clean stop on Ctrl-C.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/media_server.h"

namespace {

// Runs the command through the shell with standard error merged into the output. It returns the
// output and the exit status, or -1 when popen fails or the process did not exit normally.
std::pair<std::string, int> RunCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::string output;
    std::array<char, 512> buffer{};
    // Stops reading once 262144 bytes have been read; pclose then waits for the program to exit.
    while (output.size() < 262144 && fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The number after "\"name\": " in the summary line.
long long JsonNumber(const std::string& text, const std::string& name) {
    // Skips the quote, the name, the closing quote, the colon and the space, which is name.size()
    // + 4 characters. Example: for "frames" it skips `"frames": ` (ten characters) and parses the
    // digits. Only the first occurrence is used, and -1 means the name is absent.
    const std::size_t at = text.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 4);
}

std::size_t LineCount(const std::string& path) {
    // Returns zero when the file cannot be opened.
    std::ifstream in(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

bool HaveFfmpeg() {
    // Decoding needs both tools to exit with status 0.
    return RunCommand("ffmpeg -version").second == 0 && RunCommand("ffprobe -version").second == 0;
}

struct Emulator {
    explicit Emulator(const char* profile) {
        camsim::DeviceOptions options;
        options.user = "admin";
        options.password = "camsim-pass";
        device = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed(profile), options);
        std::string error;
        started = device->Start(&error);
        EXPECT_TRUE(started) << error;
        char pattern[] = "/tmp/fennocap-capture-XXXXXX";
        // If mkdtemp fails, the output directory falls back to /tmp.
        directory = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    }
    ~Emulator() { RunCommand("rm -rf " + directory); }
    // Sends the capture output into this emulator's directory, with a JSON summary and quiet
    // output; extra adds the case's own options.
    std::string Command(const std::string& extra) const {
        return std::string(FENNOCAP_HOST_PROGRAM) + " capture --address 127.0.0.1 --port " +
               std::to_string(device->HttpPort()) + " --user admin --password camsim-pass --out " + directory +
               " --json --quiet " + extra;
    }
    std::unique_ptr<camsim::Device> device;
    bool started = false;
    std::string directory;
};

struct CaptureCase {
    const char* reason;
    const char* profile;
    const char* arguments;
    const char* file;
};

class CaptureCommand : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureCommand, WritesAFileThatDecodesWithAnIndexLinePerFrame) {
    const CaptureCase& c = GetParam();
    SCOPED_TRACE(c.reason);
    Emulator emulator(c.profile);
    ASSERT_TRUE(emulator.started);
    // Captures for three seconds.
    const auto [output, code] = RunCommand(emulator.Command(std::string("--seconds 3 ") + c.arguments));
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[level 3] norvane::CBaseCameraChannel::SetCameraState:"), std::string::npos) << output;
    const long long frames = JsonNumber(output, "frames");
    ASSERT_GT(frames, 10) << output;
    const std::string media = emulator.directory + "/" + c.file;
    // Replaces the media file's extension: channel0-rec.h264 gives channel0-rec.index.csv.
    const std::string index = media.substr(0, media.rfind('.')) + ".index.csv";
    EXPECT_EQ(LineCount(index), static_cast<std::size_t>(frames) + 1) << "a header and one line per frame";
    // The exit code, summary and index checks above still count when decoding is skipped.
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "no FFmpeg to decode " << media;
    }
    // Decodes every frame to the null muxer; any error output fails the check.
    const auto [errors, ffmpegCode] = RunCommand("ffmpeg -v error -i " + media + " -f null -");
    EXPECT_EQ(ffmpegCode, 0);
    EXPECT_EQ(errors, "") << "decoding " << media;
    // ffprobe counts the decoded frames, which must equal the frames in the summary.
    const auto [count, probeCode] = RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        media);
    EXPECT_EQ(std::atoll(count.c_str()), frames) << count;
}

INSTANTIATE_TEST_SUITE_P(
    Capture, CaptureCommand,
    ::testing::Values(CaptureCase{"H.264 recording stream of a camera", "single-h264", "", "channel0-rec.h264"},
                      CaptureCase{"H.264 live stream", "single-h264", "--stream live --fps 10", "channel0-live.h264"},
                      CaptureCase{"MPEG-4 on a video server channel", "video-server-4ch", "--channel 0 --codec mpeg4",
                                  "channel0-rec.m4v"},
                      CaptureCase{"MJPEG on another channel", "video-server-4ch", "--channel 3 --codec mjpeg",
                                  "channel3-rec.mjpeg"}));

// With RTP stalled no frame arrives, so the command must exit with status 1 and report zero
// frames.
TEST(CaptureCommandFaults, NoFrameMeansFailure) {
    Emulator emulator("single-h264");
    ASSERT_TRUE(emulator.started);
    camsim::RtpFaults stall;
    stall.stall = true;
    emulator.device->Media().Server().Faults().SetRtp(stall);
    const auto [output, code] = RunCommand(emulator.Command("--seconds 2"));
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(JsonNumber(output, "frames"), 0) << output;
}

TEST(CaptureCommandFaults, InterruptStopsCleanlyWithASummary) {
    Emulator emulator("single-h264");
    ASSERT_TRUE(emulator.started);
    // timeout sends SIGINT after 4 s, and --preserve-status makes timeout exit with the program's
    // own status, so 0 here is the host's own exit after the interrupt.
    const auto [output, code] =
        RunCommand("timeout --preserve-status -s INT 4 " + emulator.Command("--seconds 60 --discard"));
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("\"interrupted\": true"), std::string::npos) << output;
    EXPECT_GT(JsonNumber(output, "frames"), 0) << output;
    EXPECT_NE(output.find("is offline. Channel was stopped"), std::string::npos) << output;
    // ls prints nothing for an empty directory.
    EXPECT_EQ(RunCommand("ls " + emulator.directory).first, "") << "--discard writes nothing";
}

}  // namespace

// The whole driver against an independent media plane: GStreamer's RTSP
// server (tests/interop/gst_camera_media.py, Digest) streams H.264, MJPEG and
// MPEG-4 while the emulator plays the device's HTTP side and announces that
// server in its Server.RTSP values. `fennocap-host capture` must find the
// stream there, capture it, and FFmpeg must decode every captured frame with
// no error.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "camsim/device.h"

namespace {

using namespace std::chrono_literals;

constexpr char kServerScript[] = FENNOCAP_TEST_DATA_DIR "/../interop/gst_camera_media.py";
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "gst-secret";

std::pair<std::string, int> RunCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::string output;
    std::array<char, 512> buffer{};
    while (output.size() < 262144 && fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

long long JsonNumber(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 4);
}

std::string ReadFrom(const std::string& path, std::size_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

// Why the suite cannot run here, or "" when it can.
std::string MissingTools() {
    if (RunCommand("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', '1.0'); "
                   "from gi.repository import GstRtspServer\"")
            .second != 0) {
        return "GStreamer's python bindings (python3-gi, gir1.2-gst-rtsp-server-1.0) are missing";
    }
    if (RunCommand("ffmpeg -version").second != 0 || RunCommand("ffprobe -version").second != 0) {
        return "FFmpeg (ffmpeg, ffprobe) is missing";
    }
    return "";
}

// The GStreamer server process; closing its stdin (destructor) makes it quit.
class GstreamerMedia {
public:
    explicit GstreamerMedia(const std::string& requestLog) {
        int input[2], output[2];
        if (pipe(input) != 0)
            return;
        if (pipe(output) != 0) {
            close(input[0]);
            close(input[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            close(input[1]);
            close(output[0]);
            execl("/usr/bin/python3", "python3", kServerScript, "--user", kUser, "--password", kPassword,
                  "--request-log", requestLog.c_str(), "--lifetime", "240", "--mpeg4-seconds", "30",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        stdin_ = input[1];
        // "READY <port>" comes after the MPEG-4 pictures are encoded.
        std::string line;
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < giveUp && line.find('\n') == std::string::npos) {
            pollfd entry{output[0], POLLIN, 0};
            if (poll(&entry, 1, 200) <= 0)
                continue;
            char c;
            if (read(output[0], &c, 1) != 1)
                break;
            line.push_back(c);
        }
        close(output[0]);
        if (line.rfind("READY ", 0) == 0)
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
    }
    ~GstreamerMedia() {
        if (stdin_ >= 0)
            close(stdin_);
        if (pid_ <= 0)
            return;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(100ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::uint16_t port_ = 0;
};

struct CodecCase {
    const char* reason;
    const char* mount;        // the GStreamer mount, also the --codec name
    const char* profile;      // an emulated model that offers the codec
    const char* file;         // what capture writes
    long long minimumFrames;  // over 4 s, a quarter of the frame rate's worth
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.mount << " (" << c.reason << ")";
}

class GstreamerCapture : public ::testing::TestWithParam<CodecCase> {
protected:
    static void SetUpTestSuite() {
        missing_ = new std::string(MissingTools());
        if (!missing_->empty())
            return;
        char pattern[] = "/tmp/fennocap-gst-capture-XXXXXX";
        directory_ = new std::string(mkdtemp(pattern) != nullptr ? pattern : "/tmp");
        requestLog_ = new std::string(*directory_ + "/requests.log");
        media_ = new GstreamerMedia(*requestLog_);
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
        if (directory_ != nullptr)
            RunCommand("rm -rf " + *directory_);
        delete directory_;
        delete requestLog_;
        delete missing_;
        directory_ = requestLog_ = missing_ = nullptr;
    }
    static std::string* missing_;
    static std::string* directory_;
    static std::string* requestLog_;
    static GstreamerMedia* media_;
};

std::string* GstreamerCapture::missing_ = nullptr;
std::string* GstreamerCapture::directory_ = nullptr;
std::string* GstreamerCapture::requestLog_ = nullptr;
GstreamerMedia* GstreamerCapture::media_ = nullptr;

TEST_P(GstreamerCapture, CapturesFromTheAnnouncedServerAndFfmpegDecodesEveryFrame) {
    const CodecCase& c = GetParam();
    SCOPED_TRACE(c.reason);
    if (!missing_->empty())
        GTEST_SKIP() << "skipped: " << *missing_;
    ASSERT_NE(media_->Port(), 0) << "the GStreamer server did not start";

    const std::string server = "rtsp://127.0.0.1:" + std::to_string(media_->Port()) + "/" + c.mount;
    camsim::DeviceOptions options;
    options.user = kUser;
    options.password = kPassword;
    options.externalRtsp = server;
    camsim::Device device(camsim::Profile::LoadNamed(c.profile), options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    const std::string out = *directory_ + "/" + c.mount;
    const std::size_t logStart = FileSize(*requestLog_);
    const auto [output, code] =
        RunCommand("timeout -s INT 60 " + std::string(FENNOCAP_HOST_PROGRAM) + " capture --address 127.0.0.1 --port " +
                   std::to_string(device.HttpPort()) + " --user " + kUser + " --password " + kPassword + " --codec " +
                   c.mount + " --seconds 4 --out " + out + " --json --quiet");
    // Give the proxy a moment to log the TEARDOWN it forwarded.
    std::this_thread::sleep_for(200ms);
    const std::string requests = ReadFrom(*requestLog_, logStart);
    std::cout << "---- " << c.mount << ": capture output\n"
              << output << "---- " << c.mount << ": requests the driver sent to GStreamer\n"
              << requests;

    ASSERT_EQ(code, 0) << output;
    const long long frames = JsonNumber(output, "frames");
    EXPECT_GE(frames, c.minimumFrames) << output;
    // The stream was found through the device's HTTP side and fetched from GStreamer.
    bool listedRtsp = false;
    for (const camsim::RequestRecord& request : device.Requests().All()) {
        listedRtsp = listedRtsp || (request.target + request.body).find("Server.RTSP") != std::string::npos;
    }
    EXPECT_TRUE(listedRtsp) << "the driver read the Server.RTSP values";
    for (const std::string method : {"DESCRIBE ", "SETUP ", "PLAY ", "TEARDOWN "}) {
        EXPECT_NE(requests.find(method + server), std::string::npos) << method << "\n" << requests;
    }
    EXPECT_NE(requests.find("Authorization: Digest username=\"admin\""), std::string::npos) << requests;

    const std::string media = out + "/" + c.file;
    const auto [errors, ffmpegCode] = RunCommand("ffmpeg -nostdin -v error -i " + media + " -f null -");
    const auto [count, probeCode] = RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        media);
    std::cout << "---- " << c.mount << ": captured " << frames << " frames; FFmpeg decoded "
              << std::atoll(count.c_str()) << " frames, exit " << ffmpegCode
              << ", errors: " << (errors.empty() ? "none" : errors) << "\n";
    EXPECT_EQ(ffmpegCode, 0);
    EXPECT_EQ(errors, "") << "decoding " << media;
    EXPECT_EQ(probeCode, 0) << count;
    EXPECT_EQ(std::atoll(count.c_str()), frames) << "every captured frame is one picture";
}

// The camera's sound from GStreamer beside its video. The device's own
// parameters say µ-law for both mounts: the stream's static payload type
// decides how the frames are labelled, so the A-law mount still gives an
// A-law WAV that FFmpeg decodes.
TEST_F(GstreamerCapture, CapturesTheCamerasSoundBesideTheVideo) {
    if (!missing_->empty())
        GTEST_SKIP() << "skipped: " << *missing_;
    ASSERT_NE(media_->Port(), 0) << "the GStreamer server did not start";
    struct AudioCase {
        const char* mount;
        const char* decoder;
    };
    for (const AudioCase& c : {AudioCase{"h264-alaw", "pcm_alaw"}, AudioCase{"h264-ulaw", "pcm_mulaw"}}) {
        SCOPED_TRACE(c.mount);
        const std::string server = "rtsp://127.0.0.1:" + std::to_string(media_->Port()) + "/" + c.mount;
        camsim::DeviceOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.externalRtsp = server;
        camsim::Device device(camsim::Profile::LoadNamed("single-h264"), options);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        ASSERT_TRUE(device.SetParameter("AudioIn.Ch0.adc.codec", "ulaw"));

        const std::string out = *directory_ + "/" + c.mount;
        const std::size_t logStart = FileSize(*requestLog_);
        const auto [output, code] = RunCommand(
            "timeout -s INT 60 " + std::string(FENNOCAP_HOST_PROGRAM) + " capture --address 127.0.0.1 --port " +
            std::to_string(device.HttpPort()) + " --user " + kUser + " --password " + kPassword +
            " --codec h264 --audio --seconds 5 --out " + out + " --json --quiet");
        std::this_thread::sleep_for(200ms);
        const std::string requests = ReadFrom(*requestLog_, logStart);
        std::cout << "---- " << c.mount << ": capture output\n" << output;
        ASSERT_EQ(code, 0) << output;
        EXPECT_GE(JsonNumber(output, "audioFrames"), 3) << output;
        // Two sessions: the video track and, for the audio input, the audio track.
        EXPECT_NE(requests.find("SETUP " + server + "/stream=1"), std::string::npos) << requests;

        const std::string wav = out + "/channel0-rec.wav";
        const auto [errors, ffmpegCode] = RunCommand("ffmpeg -nostdin -v error -i " + wav + " -f null -");
        const auto [probe, probeCode] =
            RunCommand("ffprobe -v error -show_entries stream=codec_name:format=duration -of compact=p=0:nk=1 " + wav);
        std::cout << "---- " << c.mount << ": " << probe;
        EXPECT_EQ(ffmpegCode, 0);
        EXPECT_EQ(errors, "") << "decoding " << wav;
        ASSERT_EQ(probeCode, 0) << probe;
        EXPECT_EQ(probe.substr(0, probe.find('\n')), c.decoder);
        EXPECT_GE(std::atof(probe.substr(probe.find('\n') + 1).c_str()), 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, GstreamerCapture,
                         ::testing::Values(CodecCase{"H.264 with in-band parameter sets, camera profile", "h264",
                                                     "single-h264", "channel0-rec.h264", 25},
                                           CodecCase{"JPEG 4:2:0 at 10 fps, a video server that offers MJPEG", "mjpeg",
                                                     "video-server-4ch", "channel0-rec.mjpeg", 10},
                                           CodecCase{"MPEG-4 part 2 with its configuration in band and in the SDP",
                                                     "mpeg4", "video-server-4ch", "channel0-rec.m4v", 25}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.mount); });

}  // namespace

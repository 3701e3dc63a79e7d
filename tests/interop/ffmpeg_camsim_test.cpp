// The emulator's media checked by an independent peer: FFmpeg must decode
// every stream the emulator serves, over UDP and TCP interleaved, through
// Digest authentication, by multicast inside a private network namespace, and
// a replay to its end, with no error.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "camsim/media/media_server.h"

namespace camsim {
namespace {

struct Decoded {
    int exitCode = -1;
    std::map<int, int> framesPerStream;  // stream index -> decoded frames
    std::set<std::string> videoHashes;   // MD5 of each decoded picture of stream 0
    std::string errors;                  // FFmpeg's stderr at -v error
};

// Runs FFmpeg with a time limit, decoding into framemd5 (one line per decoded frame).
Decoded RunFfmpeg(const std::string& arguments, int limitSeconds = 30) {
    const std::string errorFile =
        std::string(FENNOCAP_BINARY_DIR) + "/ffmpeg_camsim_" + std::to_string(::getpid()) + ".err";
    const std::string command = "timeout " + std::to_string(limitSeconds) + " ffmpeg -nostdin -hide_banner -v error " +
                                arguments + " -map 0 -f framemd5 - 2>" + errorFile;
    Decoded result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        if (line[0] == '#')
            continue;
        const int stream = std::atoi(line);
        ++result.framesPerStream[stream];
        std::string text(line);
        if (stream == 0)
            result.videoHashes.insert(text.substr(text.rfind(',') + 1));
    }
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errors(errorFile);
    std::stringstream text;
    text << errors.rdbuf();
    result.errors = text.str();
    std::remove(errorFile.c_str());
    return result;
}

bool HaveFfmpeg() {
    return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
}

MediaServerOptions Options() {
    MediaServerOptions options;
    options.clipDirectory = FENNOCAP_TEST_DATA_DIR;
    options.senderReportInterval = std::chrono::milliseconds(1000);
    auto add = [&](const std::string& path, MediaCodec video, const char* clip, double rate,
                   std::optional<MediaCodec> audio) {
        MediaMount mount;
        mount.tracks.push_back({video, clip, rate, {}});
        if (audio)
            mount.tracks.push_back({*audio, DefaultClipFile(*audio), 0, {}});
        options.mounts[path] = mount;
    };
    add("h264", MediaCodec::H264, "h264_640x360_25fps.h264", 25, MediaCodec::Pcma);
    add("h264high", MediaCodec::H264, "h264_1920x1080_high.h264", 25, std::nullopt);
    add("mjpeg", MediaCodec::Jpeg, "mjpeg_320x240_422.mjpeg", 10, MediaCodec::Pcmu);
    add("mjpegrestart", MediaCodec::Jpeg, "mjpeg_320x240_420_restart.mjpeg", 10, std::nullopt);
    add("mpeg4", MediaCodec::Mpeg4, "mpeg4_352x288_25fps.m4v", 25, MediaCodec::Pcma);
    return options;
}

struct StreamCase {
    const char* path;
    const char* clip;
    const char* transport;
    int minimumVideoFrames;  // over 3 s
    bool audio;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.path << " over " << c.transport;
}

class FfmpegDecodes : public testing::TestWithParam<StreamCase> {};

TEST_P(FfmpegDecodes, EveryFrameWithoutError) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const StreamCase& c = GetParam();
    MediaServer server(Options());
    ASSERT_TRUE(server.Start());
    Decoded decoded = RunFfmpeg(std::string("-rtsp_transport ") + c.transport + " -i " + server.Url(c.path) + " -t 3");
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_GE(decoded.framesPerStream[0], c.minimumVideoFrames);
    if (c.audio) {
        EXPECT_GE(decoded.framesPerStream[1], 5);
    }
    // Every picture is the one FFmpeg decodes from the clip file itself: the
    // payload format carried the pictures, not just something decodable.
    const Decoded file = RunFfmpeg(std::string("-i ") + FENNOCAP_TEST_DATA_DIR + "/" + c.clip);
    for (const auto& hash : decoded.videoHashes) {
        EXPECT_EQ(file.videoHashes.count(hash), 1u) << "picture not in the clip";
    }
    std::printf("[ffmpeg] %s over %s: %d video frames, %d audio frames, errors: %s\n", c.path, c.transport,
                decoded.framesPerStream[0], decoded.framesPerStream[1],
                decoded.errors.empty() ? "none" : decoded.errors.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, FfmpegDecodes,
    testing::Values(StreamCase{"h264", "h264_640x360_25fps.h264", "tcp", 60, true},
                    StreamCase{"h264", "h264_640x360_25fps.h264", "udp", 60, true},
                    StreamCase{"h264high", "h264_1920x1080_high.h264", "tcp", 60, false},
                    StreamCase{"h264high", "h264_1920x1080_high.h264", "udp", 60, false},
                    StreamCase{"mjpeg", "mjpeg_320x240_422.mjpeg", "tcp", 24, true},
                    StreamCase{"mjpeg", "mjpeg_320x240_422.mjpeg", "udp", 24, true},
                    StreamCase{"mjpegrestart", "mjpeg_320x240_420_restart.mjpeg", "tcp", 24, false},
                    StreamCase{"mjpegrestart", "mjpeg_320x240_420_restart.mjpeg", "udp", 24, false},
                    StreamCase{"mpeg4", "mpeg4_352x288_25fps.m4v", "tcp", 60, true},
                    StreamCase{"mpeg4", "mpeg4_352x288_25fps.m4v", "udp", 60, true}),
    [](const testing::TestParamInfo<StreamCase>& info) {
        return std::string(info.param.path) + "_" + info.param.transport;
    });

TEST(FfmpegCamsim, DigestProtectedDescribe) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (AuthMode mode : {AuthMode::Digest, AuthMode::DigestQop}) {
        MediaServerOptions options = Options();
        options.auth = mode;
        options.user = "admin";
        options.password = "pass word";
        MediaServer server(options);
        ASSERT_TRUE(server.Start());
        const std::string url = "rtsp://admin:pass%20word@127.0.0.1:" + std::to_string(server.Port()) + "/h264high";
        Decoded decoded = RunFfmpeg("-rtsp_transport tcp -i " + url + " -t 1");
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.errors, "");
        EXPECT_GE(decoded.framesPerStream[0], 20);
        int challenged = 0, passed = 0;
        for (const auto& entry : server.Requests()) {
            if (entry.method != "DESCRIBE")
                continue;
            challenged += entry.status == 401;
            passed += entry.status == 200 && entry.text.find("Authorization: Digest") != std::string::npos;
        }
        EXPECT_EQ(challenged, 1);
        EXPECT_EQ(passed, 1);
        std::printf("[ffmpeg] Digest (%s) DESCRIBE: 401 then 200, %d frames decoded\n", AuthModeName(mode),
                    decoded.framesPerStream[0]);
    }
}

TEST(FfmpegCamsim, ReplayPlaysToItsEnd) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    MediaServerOptions options = Options();
    MediaMount recording;
    recording.tracks.push_back({MediaCodec::H264, "h264_640x360_25fps.h264", 25, {}});
    recording.durationSeconds = 6;
    options.mounts[ReplayPath("rec-0001")] = recording;
    MediaServer server(options);
    server.SetReplaySpeed(4);
    ASSERT_TRUE(server.Start());
    // No -t: FFmpeg stops when the device ends the recording (BYE, then the connection closes).
    Decoded decoded = RunFfmpeg("-rtsp_transport tcp -i " + ReplayUri("127.0.0.1", server.Port(), "rec-0001"));
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.framesPerStream[0], 150) << "6 s at 25 fps, the clip looped";
    std::printf("[ffmpeg] replay %s at 4x: %d frames, errors: %s\n",
                ReplayUri("127.0.0.1", server.Port(), "rec-0001").c_str(), decoded.framesPerStream[0],
                decoded.errors.empty() ? "none" : decoded.errors.c_str());
}

// Multicast is sent only inside a private network namespace: the outer test
// re-runs this binary under `unshare -n` with loopback up and a multicast route.
TEST(FfmpegCamsim, MulticastInsidePrivateNamespace) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    if (std::getenv("CAMSIM_IN_PRIVATE_NETNS") == nullptr) {
        if (std::system("unshare -n true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot create a network namespace";
        const std::string command =
            "CAMSIM_IN_PRIVATE_NETNS=1 timeout 60 unshare -n sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev "
            "lo && "
            "exec /proc/" +
            std::to_string(::getpid()) + "/exe --gtest_filter=FfmpegCamsim.MulticastInsidePrivateNamespace'";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the namespaced run failed";
        return;
    }
    MediaServerOptions options = Options();
    MediaMount group;
    group.tracks.push_back({MediaCodec::H264, "h264_640x360_25fps.h264", 25, {}});
    group.tracks.push_back({MediaCodec::Pcmu, "g711_ulaw_8k.raw", 0, {}});
    group.multicast = true;
    group.group = "239.0.0.1";
    group.port = 5560;
    options.mounts["ch0_multicast_firststream"] = group;
    MediaServer server(options);
    ASSERT_TRUE(server.Start());
    Decoded decoded =
        RunFfmpeg("-rtsp_transport udp_multicast -i " + server.Url("ch0_multicast_firststream") + " -t 3");
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_GE(decoded.framesPerStream[0], 60);
    EXPECT_GE(decoded.framesPerStream[1], 5);
    std::printf("[ffmpeg] multicast 239.0.0.1:5560 in a private namespace: %d video, %d audio frames, errors: %s\n",
                decoded.framesPerStream[0], decoded.framesPerStream[1],
                decoded.errors.empty() ? "none" : decoded.errors.c_str());
}

}  // namespace
}  // namespace camsim

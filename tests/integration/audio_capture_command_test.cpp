// fennocap-host capture --audio against the device emulator: the camera's
// sound as a WAV file that FFmpeg decodes without a complaint, as long as
// the video beside it, with one index line per frame.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "camsim/device.h"

namespace {

// Runs a shell command with stderr merged into stdout and returns its output and exit code.
// Reading stops after about 256 KiB, and the code is -1 when popen fails or the child did not exit
// normally.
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

// Finds the key pattern and reads the integer after it; the offset skips the two quotes, the colon
// and the space. For name "frames" in `"frames": 101`, it starts 6 + 4 = 10 characters past the
// match, at "101". Returns -1 when the key is absent.
long long JsonNumber(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 4);
}

std::string JsonText(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\"" + name + "\": \"");
    if (at == std::string::npos)
        return {};
    // Skips the key, its two quotes, the colon, the space and the value's opening quote
    // (name.size() + 5), then takes the text up to the next quote.
    const std::size_t begin = at + name.size() + 5;
    return text.substr(begin, text.find('"', begin) - begin);
}

// Counts lines by getline; a file that cannot be opened counts as 0.
std::size_t LineCount(const std::string& path) {
    std::ifstream in(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// deviceCodec is the value written to the emulator's audio codec parameter; decoder is the codec
// name ffprobe must then report for the WAV file.
struct AudioCaptureCase {
    const char* deviceCodec;
    const char* decoder;
};

class AudioCaptureCommand : public ::testing::TestWithParam<AudioCaptureCase> {};

TEST_P(AudioCaptureCommand, WritesAWavFileAsLongAsTheVideo) {
    // Both tools are needed for the checks below, so the test is skipped rather than failed on a
    // machine without them.
    if (RunCommand("ffmpeg -version").second != 0 || RunCommand("ffprobe -version").second != 0)
        GTEST_SKIP() << "FFmpeg is not installed";
    camsim::DeviceOptions options;
    options.user = "admin";
    options.password = "camsim-pass";
    camsim::Device device(camsim::Profile::LoadNamed("single-h264"), options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    ASSERT_TRUE(device.SetParameter("AudioIn.Ch0.adc.codec", GetParam().deviceCodec));
    char pattern[] = "/tmp/fennocap-audio-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;

    const auto [output, code] = RunCommand(std::string(FENNOCAP_HOST_PROGRAM) + " capture --address 127.0.0.1 --port " +
                                           std::to_string(device.HttpPort()) +
                                           " --user admin --password camsim-pass --stream live --seconds 4 --audio "
                                           "--json --quiet --out " +
                                           directory);
    ASSERT_EQ(code, 0) << output;
    const long long frames = JsonNumber(output, "frames");
    const long long audioFrames = JsonNumber(output, "audioFrames");
    ASSERT_GT(frames, 50) << output;
    ASSERT_GE(audioFrames, 3) << output;
    const std::string wav = JsonText(output, "audioFile");
    const std::string index = JsonText(output, "audioIndex");
    ASSERT_FALSE(wav.empty()) << output;
    // The index has one line per audio frame plus one more.
    EXPECT_EQ(LineCount(index), static_cast<std::size_t>(audioFrames + 1));

    // With -v error and the null muxer, FFmpeg decodes the whole file and prints only errors, so
    // any output at all is a complaint.
    const auto [decoded, decodeCode] = RunCommand("ffmpeg -v error -i " + wav + " -f null -");
    EXPECT_EQ(decodeCode, 0);
    EXPECT_EQ(decoded, "") << "FFmpeg complained";
    const auto [probe, probeCode] =
        RunCommand("ffprobe -v error -show_entries stream=codec_name:format=duration -of compact=p=0:nk=1 " + wav);
    ASSERT_EQ(probeCode, 0) << probe;
    EXPECT_EQ(probe.substr(0, probe.find('\n')), GetParam().decoder);
    const double audioSeconds = std::atof(probe.substr(probe.find('\n') + 1).c_str());
    // The emulator sends 25 frames a second; both streams ran side by side
    // (within a few frames: on a loaded machine, or under a sanitizer, the
    // two streams end a little apart).
    const double videoSeconds = static_cast<double>(frames) / 25.0;
    // For example, 100 video frames give 100 / 25 = 4.0 s, so the WAV must last between 3.75 s and
    // 4.25 s.
    EXPECT_LT(std::fabs(audioSeconds - videoSeconds), 0.25) << "audio " << audioSeconds << " s, video " << videoSeconds;
    device.Stop();
    RunCommand("rm -rf " + directory);
}

// Runs the test once per G.711 flavour and names each instance after the device codec, e.g. "ulaw"
// and "alaw".
INSTANTIATE_TEST_SUITE_P(Codecs, AudioCaptureCommand,
                         ::testing::Values(AudioCaptureCase{"ulaw", "pcm_mulaw"}, AudioCaptureCase{"alaw", "pcm_alaw"}),
                         [](const ::testing::TestParamInfo<AudioCaptureCase>& info) {
                             return std::string(info.param.deviceCodec);
                         });

}  // namespace

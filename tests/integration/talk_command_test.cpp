// fennocap-host talk against the device emulator: the bytes the device
// receives are the encoded file behind one header per frame; bad files are
// refused before the device is touched; a talker dropped mid-file reconnects.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/talkback_receiver.h"

namespace {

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

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `bytes` may exceed the value's four: the rest are zero.
void Le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

// A stereo 16-bit sweep, as a recorded voice would come.
std::vector<uint8_t> SweepWav(uint32_t rate, double seconds) {
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    Le(out, 36 + frames * 4, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Le(out, 16, 4);
    Le(out, 1, 2);
    Le(out, 2, 2);
    Le(out, rate, 4);
    Le(out, rate * 4, 4);
    Le(out, 4, 2);
    Le(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Le(out, frames * 4, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto sample = static_cast<int16_t>(12000 * std::sin(2 * M_PI * (200 + 400 * t) * t));
        Le(out, static_cast<uint16_t>(sample), 2);
        Le(out, static_cast<uint16_t>(sample / 2), 2);
    }
    return out;
}

// What the device must receive for `sound` sent in frames of `frameBytes`:
// the header laid out field by field as the device documents it.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& sound, size_t frameBytes) {
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < sound.size(); at += frameBytes) {
        const size_t size = std::min(frameBytes, sound.size() - at);
        Le(stream, 64, 4);                                  // header length
        stream.insert(stream.end(), {'F', 'O', 'O', 'D'});  // magic
        stream.insert(stream.end(), {0, 'N', 'E', 'T'});
        Le(stream, static_cast<uint32_t>(64 + size), 4);  // total length
        Le(stream, 0, 8);
        stream.insert(stream.end(), {0x82, 0x01, 5});
        Le(stream, 0, 5);
        Le(stream, 0, 8);  // two zero words
        Le(stream, 0, 4);  // device audio output 0
        Le(stream, 0, 4);
        Le(stream, 0, 16);
        stream.insert(stream.end(), sound.begin() + static_cast<std::ptrdiff_t>(at),
                      sound.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return stream;
}

struct Emulator {
    Emulator() {
        camsim::DeviceOptions options;
        options.user = "admin";
        options.password = "camsim-pass";
        device = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed("single-h264"), options);
        std::string error;
        started = device->Start(&error);
        EXPECT_TRUE(started) << error;
        char pattern[] = "/tmp/fennocap-talk-XXXXXX";
        directory = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    }
    ~Emulator() { RunCommand("rm -rf " + directory); }
    std::string Command(const std::string& extra) const {
        return std::string(FENNOCAP_HOST_PROGRAM) + " talk --address 127.0.0.1 --port " +
               std::to_string(device->HttpPort()) + " --user admin --password camsim-pass " + extra;
    }
    camsim::TalkbackReceiver& Receiver() { return *device->Media().Talkback(0); }
    std::unique_ptr<camsim::Device> device;
    bool started = false;
    std::string directory;
};

TEST(TalkCommand, DeviceReceivesTheEncodedFileExactly) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started);
    const std::string wav = emulator.directory + "/voice.wav";
    const std::string alaw = emulator.directory + "/voice.alaw";
    WriteFile(wav, SweepWav(22050, 1.23));
    const auto [output, code] = RunCommand(emulator.Command(wav + " --quiet --save-alaw " + alaw));
    ASSERT_EQ(code, 0) << output;
    const std::vector<uint8_t> sound = ReadFile(alaw);
    ASSERT_EQ(sound.size(), 9840u) << "1.23 s at 8000 samples a second";
    // 61 frames of 160 bytes and the last 80 bytes.
    EXPECT_NE(output.find("talked 62 frames, 9840 bytes"), std::string::npos) << output;
    EXPECT_NE(output.find("reconnects 0"), std::string::npos) << output;
    ASSERT_TRUE(emulator.Receiver().WaitForFrames(62, std::chrono::seconds(2)));
    EXPECT_EQ(emulator.Receiver().Stream(), Framed(sound, 160));

    // Device requests of the talk-back channel, in order.
    std::vector<std::string> talkRequests;
    for (const auto& record : emulator.device->Requests().All()) {
        if (record.status == 200 && record.target.find("AudioOut") != std::string::npos)
            talkRequests.push_back(record.target);
    }
    EXPECT_EQ(talkRequests,
              (std::vector<std::string>{
                  "/nvc-cgi/admin/param.cgi?action=list&group=AudioOut.Ch0.tcp.port",
                  "/nvc-cgi/admin/param.cgi?action=update&group=AudioOut.Ch0&enable=yes&standard=line-mono&volume=255"
                  "&source=tcp"}));
}

TEST(TalkCommand, ReconnectsWhenTheDeviceDropsTheTalkerMidFile) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started);
    camsim::TalkbackFaults faults;
    faults.dropAfterFrames = 40;
    faults.refuseAfterDrop = std::chrono::milliseconds(500);
    emulator.Receiver().SetFaults(faults);
    const std::string wav = emulator.directory + "/voice.wav";
    WriteFile(wav, SweepWav(8000, 3.0));
    const auto [output, code] = RunCommand(emulator.Command(wav));
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("status: signal-lost"), std::string::npos) << output;
    EXPECT_NE(output.find("reconnects 1"), std::string::npos) << output;
    EXPECT_NE(output.find("is connected again"), std::string::npos) << output;
    const auto frames = emulator.Receiver().Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().connection, 2u);
    EXPECT_EQ(emulator.Receiver().BadHeaders(), 0u);
}

TEST(TalkCommand, BadFilesAreRefusedBeforeTheDeviceIsTouched) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started);
    const std::vector<uint8_t> good = SweepWav(16000, 0.5);
    std::vector<uint8_t> floating = good;
    floating[20] = 3;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"truncated.wav", std::vector<uint8_t>(good.begin(), good.begin() + 1000),
         "truncated: the data chunk declares 32000 bytes, the file holds 956"},
        {"notes.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, "not a RIFF/WAVE file"},
        {"float.wav", floating, "unsupported encoding IEEE float"},
    };
    for (const Case& c : cases) {
        const std::string path = emulator.directory + "/" + c.name;
        WriteFile(path, c.bytes);
        const auto [output, code] = RunCommand(emulator.Command(path));
        EXPECT_EQ(code, 1) << c.name << ": " << output;
        EXPECT_NE(output.find(path + ": " + c.message), std::string::npos) << output;
    }
    const auto [output, code] = RunCommand(emulator.Command(emulator.directory + "/missing.wav"));
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find("cannot open the file"), std::string::npos) << output;
    EXPECT_EQ(emulator.device->Requests().Count(), 0u);
    EXPECT_EQ(RunCommand(emulator.Command("")).second, 2) << "no file";
}

}  // namespace

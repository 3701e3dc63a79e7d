#include "driver/driver_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/device_info.h"
#include "platform/system_info.h"

namespace norvane {
namespace {

// `Read` and `ReadStreamingMode` both look for a file named after this, so `WriteFile` must write
// `Fennocap.xml` to match it.
constexpr const char* kDriverName = "Fennocap";

// A directory of its own per test, standing in for the host program's.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The directory is named after the suite and the test, so two tests never share a file.
        // Clearing it first removes leftovers from a run that stopped before `TearDown`.
        directory_ = std::filesystem::temp_directory_path() /
                     (std::string("fennocap_settings_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        // These must equal the `address` and `port` attributes the tests write on their `Device`
        // elements. Otherwise those elements do not match and only `Default` applies.
        device_.address = "10.1.2.3";
        device_.port = 8080;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // The trailing slash is optional, since `SettingsFilePath` joins a directory with or without
    // one.
    std::string ModulePath() const { return directory_.string() + "/"; }

    void WriteFile(const std::string& content) const {
        // Binary mode writes each case's bytes unchanged, including the newlines inside `Volume`.
        std::ofstream file(directory_ / "Fennocap.xml", std::ios::binary);
        file << content;
    }

    DriverSettings Read() const { return ReadDriverSettings(ModulePath(), kDriverName, device_); }

    std::filesystem::path directory_;
    DEVICE_INFO device_;
};

// The initial values are what a missing file gives. A file that is present but has no volumes
// gives 0 instead of 255, so most cases set both volumes explicitly.
struct Expected {
    std::uint32_t streamingMode = 0;
    std::uint32_t rtpMode = 0;
    bool timeSync = true;
    bool edgeStorage = true;
    std::uint16_t inputVolume = 255;
    std::uint16_t outputVolume = 255;
};

void ExpectSettings(const DriverSettings& settings, const Expected& expected) {
    EXPECT_EQ(settings.StreamingMode, expected.streamingMode);
    EXPECT_EQ(settings.RTPMode, expected.rtpMode);
    EXPECT_EQ(settings.EnableTimeSynchronization, expected.timeSync);
    EXPECT_EQ(settings.EnableEdgeStorageSupport, expected.edgeStorage);
    EXPECT_EQ(settings.AudioInputVolume, expected.inputVolume);
    EXPECT_EQ(settings.AudioOutputVolume, expected.outputVolume);
}

TEST_F(SettingsFileTest, MissingOrBrokenFileGivesTheDefaults) {
    ExpectSettings(Read(), Expected{});
    EXPECT_EQ(ReadStreamingMode(ModulePath(), kDriverName), 0u);

    // The cases are an empty file, an unclosed root, an element after the root, and 2000 `<`
    // characters. Each must give every default, volumes 255 included, rather than partial values.
    const std::string broken[] = {
        "",
        "<Configuration><StreamingMode>multicast</StreamingMode>",
        "<Configuration><Default><AudioInput><Volume>7</Volume></AudioInput></Default></Configuration><Extra/>",
        std::string(2'000, '<'),
    };
    for (const std::string& content : broken) {
        SCOPED_TRACE(content.substr(0, 60));
        WriteFile(content);
        ExpectSettings(Read(), Expected{});
        EXPECT_EQ(ReadStreamingMode(ModulePath(), kDriverName), 0u);
    }
}

TEST_F(SettingsFileTest, StreamingModeText) {
    struct Case {
        const char* text;
        std::uint32_t mode;
        const char* why;
    };
    // The cases show the rule: "multicast" in any letter case gives 2, and a "primary" after it
    // raises that to 1. So "Primary multicast" gives 2, while "primary multicast primary" gives 1.
    const Case cases[] = {
        {"Multicast", 2, "multicast alone"},
        {"MULTICAST primary", 1, "primary after multicast, any letter case"},
        {"multicast-Primary", 1, "primary joined to it"},
        {"Primary multicast", 2, "primary before multicast does not count"},
        {"primary multicast primary", 1, "a later primary counts"},
        {"unicast", 0, "no multicast"},
        {"", 0, "empty element"},
        {"multi cast primary", 0, "the word broken up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        WriteFile(std::string("<Configuration><StreamingMode>") + c.text + "</StreamingMode></Configuration>");
        EXPECT_EQ(Read().StreamingMode, c.mode);
        EXPECT_EQ(ReadStreamingMode(ModulePath(), kDriverName), c.mode);
    }
}

TEST_F(SettingsFileTest, ValuesForTheDeviceAndTheDefault) {
    struct Case {
        const char* defaults;
        const char* deviceElement;  // children of this device's element, or null for none
        Expected expected;
        const char* why;
    };
    // Volumes are read as decimal and kept in 16 bits. For example, 70000 − 65536 gives 4464.
    const Case cases[] = {
        {"", nullptr, {.inputVolume = 0, .outputVolume = 0}, "a present file without volumes gives volume 0"},
        {"<RTPMode>RTPoverTCP</RTPMode>", nullptr, {.rtpMode = 1, .inputVolume = 0, .outputVolume = 0}, "TCP"},
        {"<RTPMode>RTPoverRTSP</RTPMode>", nullptr, {.rtpMode = 2, .inputVolume = 0, .outputVolume = 0}, "interleaved"},
        {"<RTPMode>RTPoverTCP</RTPMode>",
         "<RTPMode>rtpovertcp</RTPMode>",
         {.inputVolume = 0, .outputVolume = 0},
         "the device's value wins even in other letter case, which is unknown and keeps 0"},
        {"<EnableEdgeStorageSupport>No</EnableEdgeStorageSupport>",
         "<RTPMode>RTPoverUDP</RTPMode>",
         {.edgeStorage = false, .inputVolume = 0, .outputVolume = 0},
         "default applies where the device is silent"},
        {"<EnableEdgeStorageSupport>No</EnableEdgeStorageSupport>",
         "<EnableEdgeStorageSupport>yes</EnableEdgeStorageSupport>",
         {.inputVolume = 0, .outputVolume = 0},
         "the device's value wins"},
        {"<EnableTimeSynchronization>FALSE</EnableTimeSynchronization>",
         "<EnableTimeSynchronization>maybe</EnableTimeSynchronization>",
         {.inputVolume = 0, .outputVolume = 0},
         "an unknown device value keeps the built-in default, not the file's"},
        {"<EnableTimeSynchronization>No</EnableTimeSynchronization>",
         nullptr,
         {.timeSync = false, .inputVolume = 0, .outputVolume = 0},
         "no"},
        {"<AudioInput><Volume>80</Volume></AudioInput><AudioOutput><Volume>70000</Volume></AudioOutput>",
         nullptr,
         {.inputVolume = 80, .outputVolume = 4464},
         "decimal, kept in 16 bits"},
        {"<AudioInput><Volume>80</Volume></AudioInput>",
         "<AudioInput><Volume/></AudioInput>",
         {.inputVolume = 0, .outputVolume = 0},
         "an empty device value wins and gives 0"},
        {"<AudioInput><Volume>8O</Volume></AudioInput><AudioOutput><Volume>-5</Volume></AudioOutput>",
         nullptr,
         {.inputVolume = 0, .outputVolume = 0},
         "a letter or a sign gives 0"},
        {"<AudioInput><Volume>\n  12\n</Volume></AudioInput>",
         "<Unknown>1</Unknown>",
         {.inputVolume = 12, .outputVolume = 0},
         "white space around the text; unknown keys ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // `Default` is always present, even when empty. The `Device` element, whose attributes
        // match `device_`, is added only when a case gives it children.
        std::string file = std::string("<Configuration><Default>") + c.defaults + "</Default>";
        if (c.deviceElement != nullptr) {
            file += std::string("<Device address=\"10.1.2.3\" port=\"8080\">") + c.deviceElement + "</Device>";
        }
        file += "</Configuration>";
        WriteFile(file);
        ExpectSettings(Read(), c.expected);
    }
}

TEST_F(SettingsFileTest, DeviceElementMustMatchAddressAndPortExactly) {
    WriteFile(R"(<?xml version="1.0"?>
<Configuration>
  <StreamingMode>multicast primary</StreamingMode>
  <Default><RTPMode>RTPoverTCP</RTPMode></Default>
  <Device address="10.1.2.3" port="80"><RTPMode>RTPoverRTSP</RTPMode></Device>
  <Device address="10.1.2.30" port="8080"><RTPMode>RTPoverRTSP</RTPMode></Device>
  <Device address="10.1.2.3" port="8080"><AudioOutput><Volume>9</Volume></AudioOutput></Device>
</Configuration>)");
    DriverSettings settings = Read();
    EXPECT_EQ(settings.RTPMode, 1u) << "other port and other address do not match";
    EXPECT_EQ(settings.AudioOutputVolume, 9);
    EXPECT_EQ(settings.StreamingMode, 1u);

    // Now the port-80 element matches: its RTPoverRTSP gives 2, and the 8080 element's volume of 9
    // no longer applies.
    device_.port = 80;
    EXPECT_EQ(Read().RTPMode, 2u);
    EXPECT_EQ(Read().AudioOutputVolume, 0) << "the port-80 element has no volume";

    // An address that would close the XPath literal must not reach another
    // device's element.
    device_.address = R"(x" or "1"="1)";
    EXPECT_EQ(Read().RTPMode, 1u);
}

TEST(SettingsFilePath, JoinsDirectoryAndDriverName) {
    EXPECT_EQ(SettingsFilePath("/opt/host/", "Fennocap"), "/opt/host/Fennocap.xml");
    EXPECT_EQ(SettingsFilePath("/opt/host", "Fennocap"), "/opt/host/Fennocap.xml");
    EXPECT_EQ(SettingsFilePath("", "Fennocap"), "Fennocap.xml");
    // An empty driver name gives an empty path. Reading through it then returns the missing-file
    // defaults, so the volume is 255, not the 0 that a present file without volumes gives.
    EXPECT_EQ(SettingsFilePath("/opt/host/", ""), "");
    DEVICE_INFO device;
    const DriverSettings settings = ReadDriverSettings("/opt/host/", "", device);
    EXPECT_EQ(settings.AudioInputVolume, 255) << "no path: defaults";
}

}  // namespace
}  // namespace norvane

/*
 * Drives CKorvexDriver through Open and Close against host objects that record what they receive:
 * a log sink, a frame factory and a device-parameter object built from a DeviceDescription. Open
 * copies the description into the DEVICE_INFO record and reads numbered driver parameters in order
 * until the first missing one. It then creates the capture objects and logs one opened line, whose
 * level depends on a host library version taken from the environment. A refused Open or a Close
 * leaves every capture getter returning null. Custom parameter text becomes a number through a
 * strict decimal rule that is tested on its own.
 */
#include "driver/korvex_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/custom_parameters.h"
#include "fennocap/debug_log.h"
#include "fennocap/host_version.h"
#include "host/device_parameters.h"
#include "host/host_frames.h"
#include "host/host_log_sink.h"

namespace norvane {
namespace {

using fennocap::host::DeviceDescription;
using fennocap::host::HostDeviceParameters;
using fennocap::host::RecordingFrameFactory;
using fennocap::host::RecordingLogSink;

// A four-channel camera whose parameter 1 is the channel number and parameter 2 the firmware text
// shown in the opened line. Parameter 3 is absent, so reading stops there. Host values 5 and 6
// come back as the pair from GetHostValues.
DeviceDescription Camera() {
    DeviceDescription description;
    description.address = "127.0.0.1";
    description.port = 8080;
    description.user = "admin";
    description.password = "secret";
    description.model = "NV-4100";
    description.channelCount = 4;
    description.defaultCodec = 3;
    description.hostValue5 = 2;
    description.hostValue6 = 1;
    description.driverParameters = {{1, "0"}, {2, "2.1.7"}};
    return description;
}

// Presents a host library version for the drivers a test creates.
class ScopedHostVersion {
public:
    // A null version removes the variable, so a test can see the driver's behaviour when no
    // version is presented. The destructor always removes it, so no later test inherits a version.
    explicit ScopedHostVersion(const char* version) {
        if (version != nullptr) {
            setenv(ipcapture::kHostLibraryVersionVariable, version, 1);
        } else {
            unsetenv(ipcapture::kHostLibraryVersionVariable);
        }
    }
    ~ScopedHostVersion() { unsetenv(ipcapture::kHostLibraryVersionVariable); }
};

// All eight capture getters are null, which is the state after Close or after a refused Open.
void ExpectNothingCreated(CKorvexDriver& driver) {
    EXPECT_EQ(driver.GetVideoCapture(), nullptr);
    EXPECT_EQ(driver.GetVideoCaptureEx(), nullptr);
    EXPECT_EQ(driver.GetVideoCaptureEx2(), nullptr);
    EXPECT_EQ(driver.GetIOApi(), nullptr);
    EXPECT_EQ(driver.GetPTZApi(), nullptr);
    EXPECT_EQ(driver.GetPTZApiEx(), nullptr);
    EXPECT_EQ(driver.GetAudioCapture(), nullptr);
    EXPECT_EQ(driver.GetAudioSender(), nullptr);
}

TEST(CaptureDriverTest, OpenFillsTheDeviceRecordAndLogsTheOpenedLine) {
    ScopedHostVersion version("6.3");
    RecordingLogSink log;
    RecordingFrameFactory factory;
    HostDeviceParameters parameters(Camera());
    CKorvexDriver driver;
    // Open takes the log sink, frame factory and parameter object; the factory pointer is kept and
    // returned by GetFrameFactory.
    ASSERT_TRUE(driver.Open(&log, &factory, &parameters));

    const DEVICE_INFO& device = driver.GetDeviceInfo();
    EXPECT_EQ(device.address, "127.0.0.1");
    EXPECT_EQ(device.port, 8080);
    EXPECT_EQ(device.userName, "admin");
    EXPECT_EQ(device.password, "secret");
    EXPECT_EQ(device.model, "NV-4100");
    // Timeout and reconnect time are not in the description, so these values come from the driver
    // itself.
    EXPECT_EQ(device.timeout, 7500u);
    EXPECT_EQ(device.reconnectTime, 15000u);
    EXPECT_TRUE(device.recursiveList);  // parameter 5 missing: not 0
    EXPECT_EQ(driver.GetChannelCount(), 4u);
    EXPECT_EQ(driver.GetDefaultCodec(), 3u);
    EXPECT_EQ(driver.GetHostValues(), (std::pair<uint32_t, uint32_t>{2, 1}));
    EXPECT_EQ(driver.GetChannel(), 0u);
    EXPECT_EQ(driver.GetFrameFactory(), &factory);
    std::string name;
    driver.GetDeviceName(name);
    // The device name joins address and port with a colon.
    EXPECT_EQ(name, "127.0.0.1:8080");
    driver.GetDriverName(name);
    EXPECT_EQ(name, "Fennocap");
    std::string modulePath;
    driver.GetModulePath(modulePath);
    ASSERT_FALSE(modulePath.empty());
    EXPECT_EQ(modulePath.back(), '/');

    ASSERT_NE(driver.GetVideoCapture(), nullptr);
    // Both getters hand out the same video capture object.
    EXPECT_EQ(driver.GetVideoCapture(), driver.GetVideoCaptureEx2());
    EXPECT_EQ(driver.GetVideoCaptureEx2()->GetChannelCount(), 4u);
    EXPECT_EQ(driver.GetReservedEx1(), nullptr);
    EXPECT_EQ(driver.GetReservedEx2(), nullptr);
    // No audio described: no audio objects, and Open still succeeds.
    EXPECT_EQ(driver.GetAudioCapture(), nullptr);
    EXPECT_EQ(driver.GetAudioSender(), nullptr);

    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Level 100 is what host version 6.3 selects, as the next test shows.
    EXPECT_EQ(lines[0].level, 100);
    EXPECT_EQ(lines[0].text,
              "DRIVER IS OPENED (name: Fennocap, device model: NV-4100, FW: 2.1.7, address: 127.0.0.1:8080)");

    driver.Close();
    driver.Close();  // a second Close is harmless
    ExpectNothingCreated(driver);
}

TEST(CaptureDriverTest, OpenedLineFollowsTheHostVersion) {
    struct Row {
        const char* version;
        uint8_t level;
        const char* reason;
    };
    const Row rows[] = {
        {nullptr, 3, "no version presented: 5.12 is assumed"},
        {"garbage", 3, "an unreadable version counts as 5.12"},
        {"5.11", 2, "before 5.12"},
        {"6.2.9.1", 3, "before 6.3"},
        {"6.3", 100, "6.3 takes level 100"},
    };
    for (const Row& row : rows) {
        ScopedHostVersion version(row.version);
        RecordingLogSink log;
        HostDeviceParameters parameters(Camera());
        CKorvexDriver driver;
        // A null frame factory does not stop Open.
        ASSERT_TRUE(driver.Open(&log, nullptr, &parameters));
        auto opened = log.Find("DRIVER IS OPENED");
        ASSERT_EQ(opened.size(), 1u) << row.reason;
        EXPECT_EQ(opened[0].level, row.level) << row.reason;
    }
}

// Level 4 reaches only a host that asked for debug lines before it created
// the driver, at level 4 whatever its version; its other lines are unchanged.
TEST(CaptureDriverTest, DebugLinesReachOnlyAHostThatAskedForThem) {
    struct Row {
        const char* request;
        bool delivered;
        const char* reason;
    };
    const Row rows[] = {
        {nullptr, false, "not asked"},
        {"0", false, "only \"1\" asks"},
        {"1", true, "asked"},
    };
    for (const Row& row : rows) {
        // Version 5.11 is fixed so the opened line's level, 2, can be checked beside the debug
        // request.
        ScopedHostVersion version("5.11");
        if (row.request != nullptr)
            setenv(ipcapture::kDebugLogVariable, row.request, 1);
        CKorvexDriver driver;
        // Removing the variable before Open shows that it is read at construction, not later.
        unsetenv(ipcapture::kDebugLogVariable);  // read when the driver was created
        RecordingLogSink log;
        HostDeviceParameters parameters(Camera());
        ASSERT_TRUE(driver.Open(&log, nullptr, &parameters));
        // A level-4 line with text the test can tell apart from any line the driver writes itself.
        driver.Log(4, "%s: debug %d", "norvane::Test", 7);
        // The driver's own threads (the clock's synchronisation) may add
        // debug lines of their own meanwhile: count only this one.
        const std::vector<std::string> lines = log.DebugLines();
        const auto ours = std::count(lines.begin(), lines.end(), std::string("norvane::Test: debug 7"));
        EXPECT_EQ(ours, row.delivered ? 1 : 0) << row.reason;
        if (!row.delivered) {
            // When debug lines were not asked for, none reaches the sink at all, including any
            // from the driver's own threads.
            EXPECT_TRUE(lines.empty()) << row.reason << ": " << lines.front();
        }
        auto opened = log.Find("DRIVER IS OPENED");
        ASSERT_EQ(opened.size(), 1u) << row.reason;
        EXPECT_EQ(opened[0].level, 2) << "5.11 maps as before: " << row.reason;
    }
}

TEST(CaptureDriverTest, OpenedLineWithoutFirmwareOrModel) {
    ScopedHostVersion version("6.3");
    {
        DeviceDescription description = Camera();
        // The "(none)" marker reads as empty firmware, which drops the FW part from the line.
        description.driverParameters[2] = "(none)";
        RecordingLogSink log;
        HostDeviceParameters parameters(description);
        CKorvexDriver driver;
        ASSERT_TRUE(driver.Open(&log, nullptr, &parameters));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].text,
                  "DRIVER IS OPENED (name: Fennocap, device model: NV-4100, address: 127.0.0.1:8080)");
    }
    {
        DeviceDescription description = Camera();
        description.model.clear();
        RecordingLogSink log;
        HostDeviceParameters parameters(description);
        CKorvexDriver driver;
        ASSERT_TRUE(driver.Open(&log, nullptr, &parameters));
        EXPECT_TRUE(log.Lines().empty()) << "no model: no opened line";
    }
    {
        DeviceDescription description = Camera();
        description.model = "100%s %n";  // host text is data, never a format
        RecordingLogSink log;
        HostDeviceParameters parameters(description);
        CKorvexDriver driver;
        ASSERT_TRUE(driver.Open(&log, nullptr, &parameters));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].text.find("device model: 100%s %n, FW"), std::string::npos);
    }
}

TEST(CaptureDriverTest, OpenFailsCleanlyWithoutAUsableChannelParameter) {
    struct Row {
        std::optional<std::string> channel;
        const char* reason;
    };
    // Each value fails the strict number rule for parameter 1, so Open fails, creates nothing and
    // logs no opened line.
    const Row rows[] = {
        {std::nullopt, "parameter 1 missing"},
        {std::string("two"), "not a number"},
        {std::string(""), "empty"},
        {std::string("3 "), "trailing blank"},
        {std::string("99999999999"), "beyond 32 bits"},
    };
    for (const Row& row : rows) {
        DeviceDescription description = Camera();
        // The parameter is erased first, so the missing case really has no parameter 1.
        description.driverParameters.erase(1);
        if (row.channel) {
            description.driverParameters[1] = *row.channel;
        }
        RecordingLogSink log;
        HostDeviceParameters parameters(description);
        CKorvexDriver driver;
        EXPECT_FALSE(driver.Open(&log, nullptr, &parameters)) << row.reason;
        ExpectNothingCreated(driver);
        EXPECT_TRUE(log.Find("DRIVER IS OPENED").empty()) << row.reason;
    }
}

TEST(CaptureDriverTest, OpenRefusesMissingHostObjects) {
    // Overrides only the description lookup, so Open sees a parameter object that yields no
    // description.
    struct NoDescriptions : HostDeviceParameters {
        using HostDeviceParameters::HostDeviceParameters;
        ipcapture::IDeviceDescription* GetDeviceDescription() override { return nullptr; }
    } noDescription(Camera());
    CKorvexDriver driver;
    EXPECT_FALSE(driver.Open(nullptr, nullptr, nullptr));
    ExpectNothingCreated(driver);
    EXPECT_FALSE(driver.Open(nullptr, nullptr, &noDescription));
    ExpectNothingCreated(driver);
    // Without a log sink lines are dropped, and Open still works.
    HostDeviceParameters parameters(Camera());
    EXPECT_TRUE(driver.Open(nullptr, nullptr, &parameters));
    // Open on an open driver starts from a closed one.
    EXPECT_TRUE(driver.Open(nullptr, nullptr, &parameters));
    // After reopening, video capture is present again.
    EXPECT_NE(driver.GetVideoCapture(), nullptr);
}

TEST(CaptureDriverTest, DriverParametersAreReadUntilTheFirstMissingOne) {
    DeviceDescription description = Camera();
    // Parameter 3 is missing, so reading stops after asking for it: 4 and 5 are never asked for
    // and count as absent.
    description.driverParameters = {{1, "5"}, {2, "(none)"}, {4, "1"}, {5, "0"}};
    HostDeviceParameters parameters(description);
    CKorvexDriver driver;
    ASSERT_TRUE(driver.Open(nullptr, nullptr, &parameters));
    // 1, 2, 3 (missing: the end), then the audio descriptions.
    EXPECT_EQ(parameters.AskedParameters(), (std::vector<uint32_t>{1, 2, 3, 101, 102}));
    // Only parameters 1 and 2 were read and stored.
    EXPECT_EQ(driver.CustomParameterCount(), 2u);

    std::string text;
    driver.GetCustomParameter(text, 2);
    EXPECT_EQ(text, "") << "\"(none)\" reads as empty";
    driver.GetCustomParameter(text, 1);
    EXPECT_EQ(text, "5");
    driver.GetCustomParameter(text, 4);
    EXPECT_EQ(text, "") << "4 was never read";
    EXPECT_EQ(driver.GetCustomParameterInt(4), kNoCustomParameter);
    EXPECT_EQ(driver.GetChannel(), 5u);
    EXPECT_TRUE(driver.GetDeviceInfo().recursiveList) << "parameter 5 unread: missing counts as not 0";
}

TEST(CaptureDriverTest, RecursiveListingFollowsParameterFive) {
    DeviceDescription description = Camera();
    // Empty texts count as present, so reading goes on through 5, whose "0" turns recursive
    // listing off.
    description.driverParameters = {{1, "0"}, {2, ""}, {3, ""}, {4, ""}, {5, "0"}};
    HostDeviceParameters parameters(description);
    CKorvexDriver driver;
    ASSERT_TRUE(driver.Open(nullptr, nullptr, &parameters));
    EXPECT_FALSE(driver.GetDeviceInfo().recursiveList);
}

TEST(CustomParameterTest, NumberRule) {
    struct Row {
        const char* text;
        int32_t value;
        const char* reason;
    };
    // Accepted text is decimal digits with at most one leading sign and nothing else, within the
    // 32-bit signed range. Anything else yields kNoCustomParameter rather than a clipped or
    // partial value.
    const Row rows[] = {
        {"0", 0, "zero"},
        {"42", 42, "digits"},
        {"+7", 7, "plus sign"},
        {"-12", -12, "minus sign"},
        {"007", 7, "leading zeros"},
        {"2147483647", 2147483647, "largest i32"},
        {"-2147483647", -2147483647, "most negative but one"},
        {"", kNoCustomParameter, "empty"},
        {"+", kNoCustomParameter, "sign alone"},
        {"-", kNoCustomParameter, "sign alone"},
        {" 1", kNoCustomParameter, "leading blank"},
        {"1 ", kNoCustomParameter, "trailing blank"},
        {"1x", kNoCustomParameter, "trailing letter"},
        {"0x10", kNoCustomParameter, "hexadecimal"},
        {"--1", kNoCustomParameter, "two signs"},
        {"(none)", kNoCustomParameter, "the none marker"},
        {"2147483648", kNoCustomParameter, "beyond i32 is refused, not wrapped"},
        {"99999999999999999999", kNoCustomParameter, "far beyond i32"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ParseCustomParameterInt(row.text), row.value) << "\"" << row.text << "\": " << row.reason;
    }
}

TEST(CaptureDriverTest, AnAudioInputDescriptionGivesTheAudioCaptureObject) {
    DeviceDescription description = Camera();
    // Parameters 101 and 102 are the audio descriptions the driver asks for after the numbered
    // list; given both, Open creates the capture and sender objects.
    description.driverParameters[101] = "Count=1; IsStereo=0";
    description.driverParameters[102] = "Count=1; IsStereo=0";
    HostDeviceParameters parameters(description);
    CKorvexDriver driver;
    ASSERT_TRUE(driver.Open(nullptr, nullptr, &parameters));
    ASSERT_NE(driver.GetAudioCapture(), nullptr);
    EXPECT_EQ(driver.GetAudioCapture()->GetChannelCount(), 0u);
    EXPECT_NE(driver.GetAudioSender(), nullptr) << "talk-back exists";
}

}  // namespace
}  // namespace norvane

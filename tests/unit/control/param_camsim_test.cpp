// The common channel against the device emulator, an independent server with
// its own Basic and Digest (RFC 2617 and qop=auth) checks and its own
// parameter tree, over HTTP and over HTTPS.

#include <gtest/gtest.h>

#include <string>

#include "../../support/fake_driver.h"
#include "base/param_value.h"
#include "camsim/device.h"
#include "control/common_channel.h"

namespace {

using fennocap::test::FakeDriver;

// A minimal channel fixed to group VideoCodec.Ch0.St0 and h264. IsActive is always true, so
// RequestPost is never refused for a stopping channel.
class Channel : public norvane::CToviCommonChannel {
public:
    Channel(FakeDriver& driver) : CToviCommonChannel(&driver, norvane::kChannelCodecH264) {}
    bool IsActive() override { return true; }
    std::string GetGroupName() override { return "VideoCodec.Ch0.St0"; }
    std::string GetCodecName() override { return "h264"; }
};

struct EmulatorCase {
    const char* reason;
    camsim::AuthMode auth;
    bool https;
};

class ParamEmulator : public ::testing::TestWithParam<EmulatorCase> {};

// Starts the emulator with the case's authentication mode, points the driver at its HTTP or HTTPS
// port, then lists and updates the group through the channel. The test checks that the emulator's
// own tree now holds maxfps 5, that the sender ends on HTTPS only in the HTTPS case, and that no
// log line was written.
TEST_P(ParamEmulator, ListsAndUpdatesParameters) {
    const EmulatorCase& c = GetParam();
    SCOPED_TRACE(c.reason);
    camsim::DeviceOptions options;
    options.auth = c.auth;
    options.user = "admin";
    options.password = "camsim-pass";
    options.https = c.https;
    camsim::Device device(camsim::Profile::LoadNamed("single-h264"), options);
    std::string error;
    // Start fills error when it fails, and the assertion prints it.
    ASSERT_TRUE(device.Start(&error)) << error;

    FakeDriver driver;
    norvane::DEVICE_INFO info;
    info.address = "127.0.0.1";
    // A TLS-only port makes the sender fall back from HTTP to HTTPS.
    info.port = c.https ? device.HttpsPort() : device.HttpPort();
    info.userName = "admin";
    info.password = "camsim-pass";
    info.timeout = 3000;
    driver.SetDeviceInfo(info);
    Channel channel(driver);

    std::string reply;
    ASSERT_TRUE(channel.RequestPost("action=list&group=VideoCodec.Ch0.St0", reply));
    // The list reply must carry a value under the group's full key, and the reply is printed on
    // failure.
    EXPECT_FALSE(norvane::GetParamValue(reply, "VideoCodec.Ch0.St0.h264.maxfps").empty()) << reply;

    ASSERT_TRUE(channel.RequestPost("action=update&group=VideoCodec.Ch0.St0.h264&maxfps=5", reply));
    // rfind with position 0 is a prefix test: the reply must begin with the emulator's update
    // acknowledgement.
    EXPECT_EQ(reply.rfind("#200|OK|update", 0), 0u) << reply;
    EXPECT_EQ(device.GetParameter("VideoCodec.Ch0.St0.h264.maxfps").value_or(""), "5");
    EXPECT_EQ(channel.Sender().UseHttps(), c.https);
    EXPECT_TRUE(driver.Lines().empty());
    device.Stop();
}

const EmulatorCase kEmulatorCases[] = {
    {"Basic over HTTP", camsim::AuthMode::Basic, false},
    {"Digest RFC 2617 over HTTP", camsim::AuthMode::Digest, false},
    {"Digest qop=auth over HTTP", camsim::AuthMode::DigestQop, false},
    {"Digest qop=auth over HTTPS", camsim::AuthMode::DigestQop, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParamEmulator, ::testing::ValuesIn(kEmulatorCases));

}  // namespace

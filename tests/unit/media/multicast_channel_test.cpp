// The multicast video channel's preparation of the device's multicast stream
// against the emulator (primary and secondary receivers), and the session
// descriptions it refuses.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../support/emulated_device.h"
#include "../../support/fake_driver.h"
#include "media/multicast_channel_rtsp.h"

namespace {

using fennocap::test::FakeDriver;
using norvane::CToviMulticastChannelRTSP;

// Fixture that runs the channel against the emulated device. Posted returns the forms sent to the
// device, each call giving only those since the previous one, and Get reads a device parameter
// back.
class MulticastPreparation : public fennocap::test::EmulatedDeviceTest {
protected:
    MulticastPreparation() : EmulatedDeviceTest(/*recursiveList=*/false) {}
};

// A primary channel (last argument true) must turn an enabled output off before changing the codec
// from mjpeg to h264, and turn it back on as its final form.
TEST_F(MulticastPreparation, PrimarySwitchesAnEnabledOutputOffAroundAChangeAndEndsItOn) {
    CToviMulticastChannelRTSP channel(&driver_, 0, nullptr, norvane::kChannelCodecH264, true);
    ASSERT_TRUE(device_->SetParameter("Server.RTSP.S0.RTP0.enable", "yes"));
    ASSERT_TRUE(device_->SetParameter("VideoCodec.Ch0.St0.standard", "mjpeg"));
    ASSERT_TRUE(channel.PrepareStream());
    const Forms forms = Posted();
    ASSERT_GE(forms.size(), 4u);
    // The first form reads both groups in one list request, before any update.
    EXPECT_EQ(forms.front(), "action=list&group=Server.RTSP,VideoCodec.Ch0.St0");
    EXPECT_EQ(forms[1], "action=update&group=Server.RTSP.S0.RTP0&enable=no");
    EXPECT_EQ(forms[2], "action=update&group=VideoCodec.Ch0.St0&standard=h264");
    EXPECT_EQ(forms.back(), "action=update&group=Server.RTSP.S0.RTP0&enable=yes");
    EXPECT_EQ(Get("Server.RTSP.S0.RTP0.enable"), "yes");
    EXPECT_EQ(Get("VideoCodec.Ch0.St0.standard"), "h264");
    EXPECT_EQ(channel.RtspPath(), "/ch0_multicast_firststream");
    EXPECT_EQ(channel.RtspPort(), device_->RtspPort());
}

// The output starts disabled here, so no form may switch it off; the final form switches it on.
TEST_F(MulticastPreparation, PrimarySwitchesADisabledOutputOnWithoutSwitchingItOffFirst) {
    CToviMulticastChannelRTSP channel(&driver_, 0, nullptr, norvane::kChannelCodecH264, true);
    ASSERT_TRUE(channel.PrepareStream());
    const Forms forms = Posted();
    ASSERT_GE(forms.size(), 2u);
    for (const std::string& form : forms)
        EXPECT_EQ(form.find("enable=no"), std::string::npos) << form;
    EXPECT_EQ(forms.back(), "action=update&group=Server.RTSP.S0.RTP0&enable=yes");
}

// A secondary channel (last argument false) only lists Server.RTSP and never touches the codec. It
// fails while the output is off and succeeds once the device's output is enabled by someone else.
TEST_F(MulticastPreparation, SecondaryReadsOnlyAndWaitsForTheOwnerToSwitchTheOutputOn) {
    CToviMulticastChannelRTSP channel(&driver_, 0, nullptr, 0, false);
    ASSERT_TRUE(device_->SetParameter("VideoCodec.Ch0.St0.standard", "mjpeg"));
    EXPECT_FALSE(channel.PrepareStream()) << "no session while the device sends nothing";
    ASSERT_TRUE(device_->SetParameter("Server.RTSP.S0.RTP0.enable", "yes"));
    EXPECT_TRUE(channel.PrepareStream());
    EXPECT_EQ(Posted(), (Forms{"action=list&group=Server.RTSP", "action=list&group=Server.RTSP"}));
    EXPECT_EQ(Get("VideoCodec.Ch0.St0.standard"), "mjpeg");
    // A secondary channel refuses to change the frame rate and posts nothing for it.
    EXPECT_FALSE(channel.SetMaxFrameRate(0x7005));
    EXPECT_TRUE(Posted().empty());
}

// Each row leaves out or spoils one part of the video description: no address, port 0, or an H265
// encoding. SdpInfoReceived must return false and log exactly the one line given.
TEST(MulticastDescription, RefusesWhatItCannotReceive) {
    struct Row {
        const char* address;
        std::uint16_t port;
        const char* encoding;
        const char* line;
    };
    const Row rows[] = {
        {"", 5560, "H264/90000",
         "norvane::CToviMulticastChannelRTSP::SdpInfoReceived: RTSP response doesn't contain connection data section. "
         "RTP multicast stream cannot be started for device 127.0.0.1:80"},
        {"239.0.0.1", 0, "H264/90000",
         "norvane::CToviMulticastChannelRTSP::SdpInfoReceived: RTSP response doesn't contain correct streaming port "
         "in media section. RTP multicast stream cannot be started for device 127.0.0.1:80"},
        {"239.0.0.1", 5560, "H265/90000",
         "norvane::CToviMulticastChannelRTSP::SdpInfoReceived: Unable to handle RTP video data from device "
         "127.0.0.1:80 - unexpected payload type \"H265/90000\""},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh driver, so Texts holds only that row's line.
        FakeDriver driver;
        CToviMulticastChannelRTSP channel(&driver, 0, nullptr, 0, false);
        norvane::SdpDescription description;
        norvane::MediaDescription& video = *description.Media(norvane::kMediaKindVideo);
        video.address = row.address;
        video.port = row.port;
        video.encoding = row.encoding;
        EXPECT_FALSE(channel.SdpInfoReceived(description));
        EXPECT_EQ(driver.Texts(), std::vector<std::string>{row.line});
    }
}

}  // namespace

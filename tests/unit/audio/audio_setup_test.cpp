// The device side of an audio input against the emulator's parameter tree:
// which requests a set-up sends, in which order, for unicast, for the
// multicast primary receiver and for a receiver that must change nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/emulated_device.h"
#include "../../support/fake_driver.h"
#include "audio/audio_rtsp_common_channel.h"
#include "fennocap/codec_tags.h"

namespace {

using fennocap::test::FakeDriver;
using norvane::CToviAudioRTSPCommonChannel;

class SetUpChannel : public CToviAudioRTSPCommonChannel {
public:
    SetUpChannel(FakeDriver& driver, bool multicast, std::uint16_t volume)
        : CToviAudioRTSPCommonChannel(&driver, 0, 3, multicast, [volume] { return volume; }) {}
    bool OnAudioFrame(norvane::ipcapture::IHostFrame*) override { return true; }

protected:
    bool IsChannelStopping() override { return false; }
};

class AudioSetUp : public fennocap::test::EmulatedDeviceTest {
protected:
    AudioSetUp() : EmulatedDeviceTest(/*recursiveList=*/true) {}
};

TEST_F(AudioSetUp, UnicastSwitchesTheInputOnOnceAndFindsTheStream) {
    SetUpChannel channel(driver_, false, 200);
    ASSERT_TRUE(channel.UnicastSetUp());
    // The profile's input is off at volume 128 in µ-law at 8000 Hz: only the
    // input update is needed, and µ-law stays because it is G.711.
    EXPECT_EQ(Posted(), (Forms{"action=list&group=AudioIn.Ch0.*,Server.RTSP.S*",
                               "action=update&group=AudioIn.Ch0&enable=yes&volume=200"}));
    EXPECT_EQ(Get("AudioIn.Ch0.enable"), "yes");
    EXPECT_EQ(channel.CodecName(), "ulaw");
    EXPECT_EQ(channel.StreamPath(), "/ch0_unicast_firststream");
    EXPECT_EQ(channel.RtspPort(), device_->RtspPort());
    EXPECT_EQ(channel.ParserFormat().codec, norvane::ipcapture::kCodecG711MuLaw);
    EXPECT_EQ(channel.ParserFormat().sampleRate, 8000u);
    EXPECT_EQ(channel.ParserFormat().bitRate, 64000u);

    // Everything is right now, and the stream is known: the list alone.
    ASSERT_TRUE(channel.UnicastSetUp());
    EXPECT_EQ(Posted(), (Forms{"action=list&group=AudioIn.Ch0.*"}));
}

TEST_F(AudioSetUp, ACodecOutsideG711IsReplacedByALawFromTheQuery) {
    ASSERT_TRUE(device_->SetParameter("AudioIn.Ch0.adc.codec", "g726"));
    ASSERT_TRUE(device_->SetParameter("AudioIn.Ch0.adc.frequency", "16000"));
    SetUpChannel channel(driver_, false, 0);
    ASSERT_TRUE(channel.UnicastSetUp());
    // Volume 0 leaves the device's volume alone; the input update goes first.
    EXPECT_EQ(Posted(), (Forms{"action=list&group=AudioIn.Ch0.*,Server.RTSP.S*", "action=query&group=AudioIn.Ch0.adc.*",
                               "action=update&group=AudioIn.Ch0&enable=yes",
                               "action=update&group=AudioIn.Ch0.adc&frequency=8000&codec=alaw"}));
    EXPECT_EQ(Get("AudioIn.Ch0.adc.codec"), "alaw");
    EXPECT_EQ(Get("AudioIn.Ch0.volume"), "128");
    EXPECT_EQ(channel.ParserFormat().codec, norvane::ipcapture::kCodecG711ALaw);
}

TEST_F(AudioSetUp, ADeviceThatRefusesTheUpdateFailsTheSetUp) {
    // 300 is outside the device's volume range: it answers 200 with an error text.
    SetUpChannel channel(driver_, false, 300);
    EXPECT_FALSE(channel.UnicastSetUp());
    EXPECT_EQ(Get("AudioIn.Ch0.enable"), "no");
    EXPECT_EQ(driver_.CountContaining("failed on device"), 1u);
}

TEST_F(AudioSetUp, PrimaryIncludesTheAudioAndSwitchesTheGroupOnAtTheEnd) {
    SetUpChannel channel(driver_, true, 128);
    // The group's output is off: nothing to switch off first.
    ASSERT_TRUE(channel.MulticastSetUp(true));
    EXPECT_EQ(Posted(),
              (Forms{"action=list&group=AudioIn.Ch0.*,Server.RTSP.S*", "action=update&group=AudioIn.Ch0&enable=yes",
                     "action=update&group=Server.RTSP.S0.RTP0&includeaudio=yes&enable=yes"}));
    EXPECT_EQ(Get("Server.RTSP.S0.RTP0.enable"), "yes");
    EXPECT_EQ(Get("Server.RTSP.S0.RTP0.includeaudio"), "yes");
    EXPECT_EQ(channel.StreamPath(), "/ch0_multicast_firststream");

    // Output on and a change due: off, the change, on again.
    ASSERT_TRUE(device_->SetParameter("AudioIn.Ch0.standard", "line-mono"));
    ASSERT_TRUE(channel.MulticastSetUp(true));
    EXPECT_EQ(Posted(), (Forms{"action=list&group=AudioIn.Ch0.*,Server.RTSP.S*",
                               "action=update&group=Server.RTSP.S0.RTP0&enable=no",
                               "action=update&group=AudioIn.Ch0&standard=mic-mono",
                               "action=update&group=Server.RTSP.S0.RTP0&enable=yes"}));

    // Output on and nothing to change: the list alone.
    ASSERT_TRUE(channel.MulticastSetUp(true));
    EXPECT_EQ(Posted(), (Forms{"action=list&group=AudioIn.Ch0.*,Server.RTSP.S*"}));
}

TEST_F(AudioSetUp, PrimaryThatCannotChangeTheInputStillSwitchesTheGroupBackOn) {
    ASSERT_TRUE(device_->SetParameter("Server.RTSP.S0.RTP0.enable", "yes"));
    SetUpChannel channel(driver_, true, 300);
    EXPECT_FALSE(channel.MulticastSetUp(true));
    const Forms forms = Posted();
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_EQ(forms[1], "action=update&group=Server.RTSP.S0.RTP0&enable=no");
    EXPECT_EQ(forms[3], "action=update&group=Server.RTSP.S0.RTP0&includeaudio=yes&enable=yes");
    EXPECT_EQ(Get("Server.RTSP.S0.RTP0.enable"), "yes");
}

TEST_F(AudioSetUp, PlainMulticastReceiverOnlyReadsWhereTheStreamIs) {
    SetUpChannel channel(driver_, true, 128);
    ASSERT_TRUE(channel.MulticastSetUp(false));
    ASSERT_TRUE(channel.MulticastSetUp(false));
    EXPECT_EQ(Posted(), (Forms{"action=list&group=Server.RTSP.S*"}));
    EXPECT_EQ(Get("AudioIn.Ch0.enable"), "no");
    EXPECT_EQ(Get("Server.RTSP.S0.RTP0.enable"), "no");
    EXPECT_EQ(channel.StreamPath(), "/ch0_multicast_firststream");
}

TEST(AudioCodecChoice, ALawIsPreferredAmongTheAllowedG711Codecs) {
    struct Row {
        const char* list;
        const char* query;
        const char* chosen;
        const char* reason;
    };
    const Row rows[] = {
        {"alaw", "", "alaw", "A-law stays without a query"},
        {"ulaw", "", "ulaw", "µ-law stays too: only codecs outside G.711 are changed"},
        {"g726", "enum|rw|ulaw,alaw", "alaw", "A-law wins even when listed second"},
        {"g726", "enum|rw|ulaw", "ulaw", "µ-law when it is all there is"},
        {"g726", "enum|rw|g726,aac", "", "no G.711 codec offered"},
        {"g726", "alaw,ulaw", "", "a value without fields allows nothing"},
        {"ALAW", "enum|rw|ALAW,ulaw", "ulaw", "names are compared exactly"},
        {"", "enum|rw|", "", "an empty list"},
    };
    for (const Row& row : rows) {
        const std::string list = std::string("AudioIn.Ch0.adc.codec=") + row.list + "\r\n";
        const std::string query = std::string("AudioIn.Ch0.adc.codec=") + row.query + "\r\n";
        std::string chosen = norvane::CurrentG711Codec(list, "AudioIn.Ch0");
        if (chosen.empty())
            chosen = norvane::ChooseG711Codec(query, "AudioIn.Ch0");
        EXPECT_EQ(chosen, row.chosen) << row.reason;
    }
}

}  // namespace

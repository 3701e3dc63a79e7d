// The host-facing audio capture object, the channel status rules, the
// signal lines, and the formats a multicast description announces.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../support/fake_driver.h"
#include "audio/audio_channel_state.h"
#include "audio/audio_multicast_channel.h"
#include "audio/ip_audio_capture.h"
#include "fennocap/codec_tags.h"
#include "host/host_sinks.h"

namespace {

using fennocap::test::FakeDriver;
using norvane::AudioChannelStatus;
using S = norvane::AudioChannelStatus;

// Input channel double whose constructor and destructor move a counter owned by the creator, so a
// test can see how many channels are still alive. Start answers with the value it was built with,
// and GetStatus always answers 2.
class FakeInput : public norvane::IAudioInputChannel {
public:
    FakeInput(bool startWorks, int& alive) : startWorks_(startWorks), alive_(alive) { ++alive_; }
    ~FakeInput() override { --alive_; }
    bool Start() override { return startWorks_; }
    bool Stop() override {
        stopped = true;
        return true;
    }
    uint32_t GetStatus() override { return 2; }
    bool stopped = false;

private:
    bool startWorks_;
    int& alive_;
};

// Creator double. Every input channel it makes shares the creator's alive counter. startWorks is
// read at each creation, so changing it mid-test affects only channels opened afterwards.
class FakeCreator : public norvane::IAudioChannelCreator {
public:
    norvane::IAudioInputChannel* CreateAudioInputChannel(uint32_t, uint32_t, norvane::ipcapture::IAudioCaptureSink*,
                                                         uint32_t) override {
        ++created;
        return new FakeInput(startWorks, alive);
    }
    norvane::IAudioOutputChannel* CreateAudioOutputChannel(uint32_t, uint32_t, norvane::ipcapture::IAudioSendSink*,
                                                           norvane::ipcapture::IAudioFormatList*) override {
        return nullptr;
    }
    int created = 0;
    int alive = 0;
    bool startWorks = true;
};

TEST(AudioCaptureObject, OpensEachIdOnceWithinTheLimitAndClosesWhatItOpened) {
    FakeCreator creator;
    {
        // This capture object allows at most two channels open at once.
        norvane::CIPAudioCapture capture(&creator, 2);
        EXPECT_TRUE(capture.OpenChannel(7, 0, nullptr, 0));
        // Reopening id 7 succeeds but, as the next check shows, builds no new channel.
        EXPECT_TRUE(capture.OpenChannel(7, 0, nullptr, 0));
        EXPECT_EQ(creator.created, 1) << "a second open of the same id makes no channel";
        EXPECT_TRUE(capture.OpenChannel(8, 1, nullptr, 0));
        // Ids 7 and 8 fill both places, so id 9 is refused before any channel is made.
        EXPECT_FALSE(capture.OpenChannel(9, 0, nullptr, 0)) << "the maximum is 2";
        EXPECT_EQ(capture.GetChannelCount(), 2u);
        // FakeInput::GetStatus answers 2, so the capture object passes the channel's own status
        // through; an id that is not open reads 0.
        EXPECT_EQ(capture.GetChannelStatus(8), 2u);
        EXPECT_EQ(capture.GetChannelStatus(9), 0u);
        EXPECT_TRUE(capture.CloseChannel(8));
        // The second close fails because the first one already removed id 8.
        EXPECT_FALSE(capture.CloseChannel(8));
        EXPECT_FALSE(capture.ReservedAudioCapture5(0, 0, nullptr));
        creator.startWorks = false;
        // Only id 7 is open here, so the limit is not what refuses id 10; its Start fails instead.
        // alive staying at 1 shows that the channel built for id 10 was destroyed again.
        EXPECT_FALSE(capture.OpenChannel(10, 0, nullptr, 0)) << "a channel that does not start is destroyed";
        EXPECT_EQ(creator.alive, 1);
    }
    // Leaving the block destroys the capture object, which must destroy the one remaining channel
    // to bring alive to 0.
    EXPECT_EQ(creator.alive, 0) << "destruction stops and frees every channel";
}

// Each step names a target status and whether the move from the status reached so far is allowed.
// From the initial state, Running is refused but Starting is taken. Running may go to SignalLost
// but not back to Starting. SignalLost may go to Starting but not straight to Running. Stopping
// accepts only Stopped, and Stopped refuses SignalLost.
TEST(AudioChannelStatus, OnlyTheAllowedTransitionsReachTheHost) {
    FakeDriver driver;
    fennocap::host::RecordingAudioCaptureSink sink;
    norvane::CAudioChannelState state(&driver, 4, &sink, 0, "X::SetDeviceState");
    const std::vector<std::pair<S, bool>> steps = {
        {S::Running, false},   {S::Starting, true}, {S::Running, true},     {S::Starting, false},
        {S::SignalLost, true}, {S::Running, false}, {S::Starting, true},    {S::Stopping, true},
        {S::Starting, false},  {S::Stopped, true},  {S::SignalLost, false},
    };
    std::vector<uint32_t> expected;
    // Only the accepted moves should reach the sink, in the same order, each tagged with the
    // channel id 4 given to the constructor.
    for (const auto& [to, allowed] : steps) {
        EXPECT_EQ(state.Set(to), allowed) << static_cast<int>(to);
        if (allowed)
            expected.push_back(static_cast<uint32_t>(to));
    }
    std::vector<uint32_t> heard;
    for (const auto& event : sink.Statuses()) {
        EXPECT_EQ(event.channelId, 4u);
        heard.push_back(event.status);
    }
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(state.Get(), S::Stopped);
}

// A signal report that changes nothing logs nothing. The first true while Running logs OK once,
// and the repeat logs nothing. False while SignalLost logs the loss. Once the driver reports 4
// channels, the device is named as a video-server with channel 2. False while Stopping gives the
// unexpected-status line.
TEST(AudioChannelStatus, SignalLinesNameTheDeviceAndFollowTheStatus) {
    FakeDriver driver;
    // No sink here, so only the driver's text lines are checked.
    norvane::CAudioChannelState state(&driver, 0, nullptr, 0, "X::SetDeviceState");
    state.SetDeviceState(false);  // unchanged: nothing
    state.Set(S::Starting);
    state.Set(S::Running);
    state.SetDeviceState(true);
    state.SetDeviceState(true);
    state.Set(S::SignalLost);
    state.SetDeviceState(false);
    driver.SetChannelCount(4);
    driver.SetChannel(2);
    state.SetDeviceState(true);
    state.Set(S::Stopping);
    state.SetDeviceState(false);
    const std::vector<std::string> expected = {
        "X::SetDeviceState: Audio signal from camera 127.0.0.1 is OK",
        "X::SetDeviceState: Audio signal was lost for camera 127.0.0.1",
        "X::SetDeviceState: Audio signal from video-server 127.0.0.1 (channel 2) is OK",
        "X::SetDeviceState: Unexpected channel status for video-server 127.0.0.1 (channel 2)",
    };
    EXPECT_EQ(driver.Texts(), expected);
}

// Static payload types 0 and 8 fix the codec whatever the encoding text says; other static types
// and 255 give none. For dynamic types the name is matched regardless of case. G.726 takes its bit
// rate in kbit/s from digits after any separator (32 gives 32000), and an oversized digit run
// gives 0. The field after the slash sets the sample rate, else 8000 stays. The codec value 1 sits
// where the reason says none.
TEST(MulticastAudioFormat, PayloadTypeAndEncodingGiveTheFormat) {
    using namespace norvane::ipcapture;
    struct Row {
        uint8_t payloadType;
        const char* encoding;
        uint32_t codec;
        uint32_t sampleRate;
        uint32_t bitRate;
        const char* reason;
    };
    const Row rows[] = {
        {0, "PCMU/8000", kCodecG711MuLaw, 8000, 64000, "static µ-law"},
        {8, "", kCodecG711ALaw, 8000, 64000, "static A-law needs no rtpmap"},
        {3, "GSM/8000", 1, 8000, 0, "another static type is left as none"},
        {97, "G726-32/8000", kCodecG726, 8000, 32000, "G.726 names its bit rate"},
        {97, "g726/8000", kCodecG726, 8000, 0, "G.726 without a rate: the digits of its own name are none"},
        {97, "G726_24/8000", kCodecG726, 8000, 24000, "any separator before the rate"},
        {96, "PCMA/16000", kCodecG711ALaw, 16000, 64000, "dynamic A-law takes the announced rate"},
        {98, "pcmu", kCodecG711MuLaw, 8000, 64000, "no rate field keeps 8000"},
        {99, "opus/48000/2", 1, 48000, 0, "an unknown name keeps codec none"},
        {97, "G726-99999999999/8000", kCodecG726, 8000, 0, "a digit run that is no bit rate"},
        {255, "PCMA/8000", 1, 8000, 0, "no payload type given"},
    };
    for (const Row& row : rows) {
        norvane::MediaDescription media;
        media.payloadType = row.payloadType;
        media.encoding = row.encoding;
        const norvane::AudioFormat format = norvane::AudioFormatFromSdp(media);
        EXPECT_EQ(format.codec, row.codec) << row.reason;
        EXPECT_EQ(format.sampleRate, row.sampleRate) << row.reason;
        EXPECT_EQ(format.bitRate, row.bitRate) << row.reason;
        EXPECT_EQ(format.bitsPerSample, 8) << row.reason;
        EXPECT_EQ(format.stereo, 0) << row.reason;
    }
}

}  // namespace

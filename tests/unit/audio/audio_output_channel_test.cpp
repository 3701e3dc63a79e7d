// The talk-back channel against the device emulator: what the device receives
// (header and sound, in order), the requests it sees, the format choice, the
// frames refused, the reconnect after the device drops the talker, and the
// queue bound while the device is away.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/fake_driver.h"
#include "../../support/wait_for.h"
#include "audio/audio_output_device_channel.h"
#include "audio/audio_output_protocol.h"
#include "audio/audio_sender.h"
#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/talkback_receiver.h"
#include "driver/collaborators.h"
#include "host/host_audio_formats.h"
#include "host/host_frames.h"
#include "host/host_sinks.h"
#include "media/tcp_sender.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using fennocap::host::HostAudioFormatEntry;
using fennocap::host::HostAudioFormatList;
using fennocap::host::RecordingAudioSendSink;
using fennocap::host::RecordingFrameFactory;
using fennocap::test::FakeDriver;
using fennocap::test::WaitFor;

// Statuses as plain numbers, the form in which GetStatus and the sink's events report them.
constexpr uint32_t kRunning = static_cast<uint32_t>(AudioChannelStatus::Running);
constexpr uint32_t kSignalLost = static_cast<uint32_t>(AudioChannelStatus::SignalLost);
constexpr uint32_t kError = static_cast<uint32_t>(AudioChannelStatus::Error);

// The fixture gives the driver this same user name and password for its requests to the emulator.
camsim::DeviceOptions Options() {
    camsim::DeviceOptions options;
    options.user = "admin";
    options.password = "camsim-pass";
    return options;
}

// Sound whose first two bytes number the frame, so that order, loss and
// repetition show at the receiver.
std::vector<uint8_t> Sound(uint32_t sequence, uint32_t size) {
    // Worked example: sequence 3 with size 4 first gives {3, 10, 17, 24}. The first two bytes then
    // become the big-endian sequence, giving {0, 3, 17, 24}. A 1-byte frame keeps only 3 and
    // carries no readable number, and only 16 bits of a sequence are stored.
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + sequence);
    if (size >= 2) {
        data[0] = static_cast<uint8_t>(sequence >> 8);
        data[1] = static_cast<uint8_t>(sequence);
    }
    return data;
}

uint32_t SequenceOf(const std::vector<uint8_t>& data) {
    // Reverses Sound's first two bytes; 0xFFFFFFFF marks a frame too short to carry a number.
    return data.size() >= 2 ? (data[0] << 8) | data[1] : 0xFFFFFFFF;
}

class TalkbackChannel : public ::testing::Test {
protected:
    // The emulator is started and the driver pointed at its HTTP port with the same credentials. A
    // failed start is only recorded in started_, which every test asserts first, since a fixture
    // constructor cannot use ASSERT. The default list holds one A-law 8000 Hz 64 kbit/s entry.
    TalkbackChannel() : device_(camsim::Profile::LoadNamed("single-h264"), Options()) {
        std::string error;
        started_ = device_.Start(&error);
        EXPECT_TRUE(started_) << error;
        DEVICE_INFO info;
        info.address = "127.0.0.1";
        info.port = device_.HttpPort();
        info.userName = "admin";
        info.password = "camsim-pass";
        info.timeout = 3000;
        driver_.SetDeviceInfo(info);
        driver_.SetFrameFactory(&factory_);
        formats_.Add(HostAudioFormatEntry(kCodecG711ALaw, 8000, 64000, 0));
    }

    // The talk-back receiver behind device audio output 0, the output every channel in these tests
    // opens.
    camsim::TalkbackReceiver& Receiver() { return *device_.Media().Talkback(0); }

    // Builds channel 7 on device output 0 with a fixed volume. Start is expected to succeed even
    // for format lists that end in Error; the tests then wait for the status the channel reaches
    // afterwards.
    std::unique_ptr<CToviAudioOutputChannel> Open(ipcapture::IAudioFormatList* formats = nullptr,
                                                  uint16_t volume = 255) {
        auto channel = std::make_unique<CToviAudioOutputChannel>(
            &driver_, 7, 0, &sink_, formats != nullptr ? formats : &formats_, [volume] { return volume; });
        EXPECT_TRUE(channel->Start());
        return channel;
    }

    // Every argument defaults to the format the channel sends, so a test changes one property to
    // get a refused frame. Channel 7 matches the channel Open makes, which the sender test relies
    // on for routing.
    ipcapture::IHostFrame* Frame(uint32_t sequence, uint32_t size = 160, uint32_t codec = kCodecG711ALaw,
                                 uint32_t rate = 8000, bool stereo = false, uint32_t bitRate = 64000) {
        ipcapture::IHostFrame* frame = factory_.CreateAudioFrame(codec, size, "test");
        const std::vector<uint8_t> data = Sound(sequence, size);
        frame->SetCodec(codec);
        frame->SetData(data.data(), size);
        frame->SetAudioParameters(rate, 8, stereo);
        frame->SetBitRate(bitRate);
        frame->SetChannel(7);
        frame->Finish();
        return frame;
    }

    // Queues a frame; a refused one is given back here, as a host does.
    bool Queue(CBaseAudioOutputChannel& channel, ipcapture::IHostFrame* frame) {
        // An accepted frame belongs to the channel from here on. A refused one stays with the
        // caller and is released, so factory_.Outstanding() counts only frames the channel still
        // holds.
        if (channel.QueueFrame(frame))
            return true;
        factory_.ReleaseFrame(frame);
        return false;
    }

    std::vector<uint32_t> Statuses() const {
        std::vector<uint32_t> statuses;
        for (const auto& event : sink_.Statuses())
            statuses.push_back(event.status);
        return statuses;
    }

    bool WaitForStatus(CBaseAudioOutputChannel& channel, uint32_t status, std::chrono::milliseconds limit = 5s) {
        return WaitFor([&] { return channel.GetStatus() == status; }, limit);
    }

    // Targets of the parameter requests the device answered with 200, in order.
    std::vector<std::string> AnsweredParameterRequests() {
        std::vector<std::string> targets;
        // Only successful requests to the parameter script are kept, so refused or failed ones do
        // not appear.
        for (const auto& record : device_.Requests().All()) {
            if (record.status == 200 && record.path == "/nvc-cgi/admin/param.cgi")
                targets.push_back(record.target);
        }
        return targets;
    }

    camsim::Device device_;
    bool started_ = false;
    FakeDriver driver_;
    RecordingFrameFactory factory_;
    RecordingAudioSendSink sink_;
    HostAudioFormatList formats_;
};

// A clean run: the channel reads the port and sends one update with volume and source. The device
// must then see each frame as a 64-byte header followed by its sound, back to back on a single
// connection.
TEST_F(TalkbackChannel, DeviceReceivesEveryFrameWholeAndInOrder) {
    ASSERT_TRUE(started_);
    auto channel = Open();
    ASSERT_TRUE(WaitForStatus(*channel, kRunning));
    EXPECT_EQ(AnsweredParameterRequests(),
              (std::vector<std::string>{
                  "/nvc-cgi/admin/param.cgi?action=list&group=AudioOut.Ch0.tcp.port",
                  "/nvc-cgi/admin/param.cgi?action=update&group=AudioOut.Ch0&enable=yes&standard=line-mono&volume=255"
                  "&source=tcp"}));
    EXPECT_EQ(device_.GetParameter("AudioOut.Ch0.source"), "tcp");
    EXPECT_EQ(device_.GetParameter("AudioOut.Ch0.enable"), "yes");

    // Sizes around the edges: one byte, a usual 20 ms frame, one second.
    const std::vector<uint32_t> sizes = {160, 1, 2, 320, 8000, 160, 4095, 160};
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < sizes.size(); ++i) {
        ASSERT_TRUE(Queue(*channel, Frame(i, sizes[i])));
        TalkbackHeader header;
        // Device output 0, the output Open uses; the channel must produce these same header bytes.
        ASSERT_TRUE(BuildTalkbackHeader(sizes[i], 0, header));
        const auto data = Sound(i, sizes[i]);
        expected.insert(expected.end(), header.begin(), header.end());
        expected.insert(expected.end(), data.begin(), data.end());
    }
    ASSERT_TRUE(Receiver().WaitForFrames(sizes.size(), 5s));
    // Comparing the raw stream, headers included, exposes split, merged, reordered or repeated
    // frames as well as changed bytes.
    EXPECT_EQ(Receiver().Stream(), expected);
    EXPECT_EQ(Receiver().ConnectionsAccepted(), 1u);
    EXPECT_EQ(Receiver().BadHeaders(), 0u);

    EXPECT_TRUE(channel->Stop());
    const uint32_t stopped = static_cast<uint32_t>(AudioChannelStatus::Stopped);
    // Exactly four statuses reach the sink in this order, so a clean run never reports SignalLost.
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{1, kRunning, 3, stopped}));
    EXPECT_EQ(channel->Counters().framesSent, sizes.size());
    EXPECT_EQ(factory_.Outstanding(), 0u) << "every frame goes back to the host";
}

// The channel needs a usable A-law 8000 Hz 64 kbit/s entry somewhere in the host's list. Without
// one it goes to Error without touching the device and logs one line, yet it still takes frames
// and gives them back.
TEST_F(TalkbackChannel, FormatChoiceFromTheHostList) {
    ASSERT_TRUE(started_);
    struct Row {
        std::vector<HostAudioFormatEntry> entries;
        uint32_t status;
        const char* reason;
    };
    const uint32_t muLaw = kCodecG711MuLaw;
    const std::vector<Row> rows = {
        {{HostAudioFormatEntry(muLaw, 8000, 64000, 0), HostAudioFormatEntry(kCodecG711ALaw, 8000, 64000, 0)},
         kRunning,
         "A-law after another format"},
        {{}, kError, "an empty list"},
        {{HostAudioFormatEntry(muLaw, 8000, 64000, 0)}, kError, "mu-law only"},
        {{HostAudioFormatEntry(kCodecG711ALaw, 8000, 64000, 0, false)}, kError, "A-law that the host marks unusable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Cleared for each row, so the request and line counts below belong to that row alone.
        device_.Requests().Clear();
        driver_.ClearLines();
        // Declared before the channel, so the channel is destroyed before the list it was given.
        HostAudioFormatList list(row.entries);
        auto channel = Open(&list);
        ASSERT_TRUE(WaitForStatus(*channel, row.status));
        if (row.status == kError) {
            EXPECT_TRUE(AnsweredParameterRequests().empty()) << "the device is not touched";
            EXPECT_EQ(driver_.CountContaining("The host offers no audio format"), 1u);
            ipcapture::IHostFrame* frame = Frame(0);
            // Taken, not refused: the channel drops the frame itself, and the Outstanding check
            // after the loop shows it was given back.
            EXPECT_TRUE(Queue(*channel, frame)) << "queued, then dropped";
        }
        EXPECT_TRUE(channel->Stop());
        EXPECT_EQ(sink_.Statuses().back().status, static_cast<uint32_t>(AudioChannelStatus::Stopped));
    }
    EXPECT_EQ(factory_.Outstanding(), 0u);
}

// Each row differs from the accepted format in one property. 8000 Hz 8-bit mono is 8000 bytes per
// second, so 16001 bytes is over two seconds, while 16000 is exactly two and still taken.
TEST_F(TalkbackChannel, RefusesFramesItCannotSend) {
    ASSERT_TRUE(started_);
    auto channel = Open();
    ASSERT_TRUE(WaitForStatus(*channel, kRunning));
    struct Row {
        ipcapture::IHostFrame* frame;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {Frame(0, 160, kCodecG711MuLaw), "mu-law"},
        {Frame(1, 160, kCodecG711ALaw, 16000), "16000 Hz"},
        {Frame(2, 160, kCodecG711ALaw, 8000, true), "stereo"},
        {Frame(3, 160, kCodecG711ALaw, 8000, false, 32000), "another bit rate"},
        {Frame(4, 0), "no sound"},
        {Frame(5, 16001), "more than two seconds in one frame"},
    };
    for (const Row& row : rows)
        EXPECT_FALSE(Queue(*channel, row.frame)) << row.reason;
    EXPECT_FALSE(channel->QueueFrame(nullptr));
    // With no frame factory on the driver, the channel refuses even an otherwise valid frame.
    driver_.SetFrameFactory(nullptr);
    EXPECT_FALSE(Queue(*channel, Frame(6))) << "a driver without the host's factory cannot give frames back";
    driver_.SetFrameFactory(&factory_);
    EXPECT_TRUE(Queue(*channel, Frame(7, 16000))) << "two seconds is still taken";
    ASSERT_TRUE(Receiver().WaitForFrames(1, 5s));
    // The first frame the device receives is sequence 7, so none of the refused frames reached it.
    EXPECT_EQ(SequenceOf(Receiver().Frames().front().data), 7u);
    EXPECT_TRUE(channel->Stop());
    EXPECT_EQ(factory_.Outstanding(), 0u);
}

// The device hangs up after 10 frames and refuses new connections for one second. Frames are
// queued at real-time pace, one 160-byte frame every 20 ms (160 bytes at 8000 bytes per second).
// The 150 frames therefore span three seconds, with the outage in between.
TEST_F(TalkbackChannel, ReconnectsAfterTheDeviceDropsTheTalker) {
    ASSERT_TRUE(started_);
    camsim::TalkbackFaults faults;
    faults.dropAfterFrames = 10;
    faults.refuseAfterDrop = 1000ms;  // as a device restarting its audio service
    Receiver().SetFaults(faults);
    auto channel = Open();
    ASSERT_TRUE(WaitForStatus(*channel, kRunning));
    constexpr uint32_t kFrames = 150;  // three seconds in real time
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kFrames; ++i) {
        std::this_thread::sleep_until(start + i * 20ms);
        EXPECT_TRUE(Queue(*channel, Frame(i)));
    }
    // The channel must be Running again, with every frame given back, before the counts below are
    // read.
    ASSERT_TRUE(WaitForStatus(*channel, kRunning));
    ASSERT_TRUE(WaitFor([&] { return factory_.Outstanding() == 0; }, 5s));

    const auto frames = Receiver().Frames();
    ASSERT_GE(frames.size(), 11u);
    uint32_t previous = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t sequence = SequenceOf(frames[i].data);
        // The first 10 frames arrive before the drop, so they must be exactly 0 to 9; later ones
        // may skip numbers but must rise.
        if (i < 10) {
            EXPECT_EQ(sequence, i) << "before the drop, nothing is lost";
        } else {
            EXPECT_GT(sequence, previous) << "no frame twice, none out of order (frame " << i << ")";
        }
        EXPECT_EQ(frames[i].data, Sound(sequence, 160)) << "whole frames only";
        previous = sequence;
    }
    // The last frame came on the second connection, and its number, at least 145, shows that
    // sending went on to the end.
    EXPECT_EQ(frames.back().connection, 2u);
    EXPECT_GE(SequenceOf(frames.back().data), kFrames - 5) << "sending resumed on the new connection";
    EXPECT_EQ(Receiver().BadHeaders(), 0u);
    const AudioOutputCounters counters = channel->Counters();
    EXPECT_EQ(counters.reconnects, 1u);
    // Every queued frame is counted once, either as sent or as dropped.
    EXPECT_EQ(counters.framesSent + counters.framesDropped, kFrames);
    EXPECT_GE(counters.framesSent, frames.size());
    // Lost without notice: what the device had received but discarded as it
    // hung up, and the few frames written before the reset came back (one as
    // a rule; a late sender thread on a loaded machine writes a short burst).
    const auto connections = Receiver().Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].closedBy, "fault");
    // Bytes the device held unread when it hung up, in whole 224-byte frames (64 header plus 160
    // sound), rounded up. For example, 300 leftover bytes give (300 + 223) / 224 = 2 frames.
    const uint64_t discarded = (connections[0].leftover + 223) / 224;
    EXPECT_LE(counters.framesSent, frames.size() + discarded + 3);
    const auto statuses = Statuses();
    // The outage must have been reported to the host as SignalLost, and its end logged once.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), kSignalLost), statuses.end());
    EXPECT_EQ(driver_.CountContaining("is connected again"), 1u);
    EXPECT_TRUE(channel->Stop());
}

TEST_F(TalkbackChannel, QueueStaysBoundedWhileTheDeviceIsAway) {
    ASSERT_TRUE(started_);
    camsim::TalkbackFaults faults;
    faults.refuse = true;
    Receiver().SetFaults(faults);
    CTcpSender probe;
    // Waits until a direct connect really fails, so the channel meets the refusal from its first
    // attempt.
    ASSERT_TRUE(WaitFor([&] { return !probe.Connect("127.0.0.1", Receiver().Port()); }, 2s));
    auto channel = Open();
    ASSERT_TRUE(WaitForStatus(*channel, kSignalLost));
    // A host sending far faster than real time, into an absent device.
    uint32_t accepted = 0;
    for (uint32_t i = 0; i < 2000; ++i)
        accepted += Queue(*channel, Frame(i)) ? 1 : 0;
    const AudioOutputCounters counters = channel->Counters();
    EXPECT_EQ(counters.framesRefused, 2000u - accepted);
    EXPECT_GT(counters.framesRefused, 0u);
    // Four seconds of 8 kHz sound in 160-byte frames, plus what the thread
    // already took out of the queue.
    EXPECT_LE(accepted - counters.framesDropped, 200u);
    EXPECT_LE(factory_.Outstanding(), 200u + 1);

    // Attempts are paced by the refresh, not by the frames.
    std::this_thread::sleep_for(2s);
    size_t updates = 0;
    for (const std::string& target : AnsweredParameterRequests())
        updates += target.find("action=update") != std::string::npos ? 1 : 0;
    // In about two seconds at most four updates were sent, so queued frames do not drive the
    // connection attempts.
    EXPECT_LE(updates, 4u);
    EXPECT_EQ(driver_.CountContaining("Cannot connect to 127.0.0.1"), 1u) << "a repeated error is logged once";

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(channel->Stop());
    // Stop must return within a second even though the channel is waiting to retry.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the stop cuts the refresh wait short";
    EXPECT_EQ(factory_.Outstanding(), 0u) << "queued frames go back to the host at the stop";
}

// With port 0 the channel stops after the list request, reports SignalLost and logs one line until
// the refresh reads a real port. Later, a source parameter allowing only rtsp makes the device
// refuse the update, which must leave the channel in SignalLost without connecting.
TEST_F(TalkbackChannel, DeviceWithoutPortOrRefusingTheUpdate) {
    ASSERT_TRUE(started_);
    ASSERT_TRUE(device_.SetParameter("AudioOut.Ch0.tcp.port", "0"));
    {
        auto channel = Open();
        ASSERT_TRUE(WaitForStatus(*channel, kSignalLost));
        EXPECT_EQ(AnsweredParameterRequests(),
                  (std::vector<std::string>{"/nvc-cgi/admin/param.cgi?action=list&group=AudioOut.Ch0.tcp.port"}))
            << "no update without a port";
        EXPECT_EQ(driver_.CountContaining("names no TCP port for audio output 0"), 1u);
        // The device gets its port back: the refresh finds it.
        ASSERT_TRUE(device_.SetParameter("AudioOut.Ch0.tcp.port", std::to_string(Receiver().Port())));
        EXPECT_TRUE(WaitForStatus(*channel, kRunning));
        EXPECT_TRUE(channel->Stop());
    }
    // A firmware that cannot feed its loudspeaker from TCP refuses the update
    // with status 200 and an error line.
    device_.Parameters().Add("AudioOut.Ch0.source", "rtsp", "enum|rw|rtsp");
    device_.Requests().Clear();
    driver_.ClearLines();
    auto channel = Open();
    ASSERT_TRUE(WaitFor([&] { return driver_.CountContaining("refused") == 1; }, 5s));
    EXPECT_EQ(channel->GetStatus(), kSignalLost);
    // The receiver's count still includes the connection from the first block, so no new one was
    // made.
    EXPECT_EQ(Receiver().ConnectionsAccepted(), 1u) << "no connection after a refused update";
    EXPECT_TRUE(channel->Stop());
}

TEST_F(TalkbackChannel, VolumeComesFromTheSettingsFile) {
    ASSERT_TRUE(started_);
    // mkdtemp replaces the X's in place with a unique name and creates the directory, so the
    // pattern must be a writable array rather than a string literal.
    char pattern[] = "/tmp/fennocap-talkback-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    {
        std::ofstream file(directory + "/Fennocap.xml");
        file << "<Configuration><Default><AudioOutput><Volume>77</Volume></AudioOutput></Default></Configuration>";
    }
    // MakeAudioOutputChannel gets its volume from the settings file in this directory; the 77
    // written above must reach the device's volume parameter.
    driver_.SetModulePath(directory + "/");
    std::unique_ptr<IAudioOutputChannel> channel(MakeAudioOutputChannel(driver_, 7, 0, &sink_, &formats_));
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(channel->Start());
    EXPECT_TRUE(WaitFor([&] { return channel->GetStatus() == kRunning; }, 5s));
    EXPECT_EQ(device_.GetParameter("AudioOut.Ch0.volume"), "77");
    EXPECT_TRUE(channel->Stop());
    // The file is removed first, because removing a directory succeeds only when it is empty.
    std::remove((directory + "/Fennocap.xml").c_str());
    std::remove(directory.c_str());
}

// Builds device channels for the sender, as the driver object does.
class Creator : public IAudioChannelCreator {
public:
    // The driver is held by reference and must outlive the creator.
    explicit Creator(IDriver& driver) : driver_(driver) {}
    IAudioInputChannel* CreateAudioInputChannel(uint32_t, uint32_t, ipcapture::IAudioCaptureSink*, uint32_t) override {
        return nullptr;
    }
    IAudioOutputChannel* CreateAudioOutputChannel(uint32_t channelId, uint32_t deviceOutput,
                                                  ipcapture::IAudioSendSink* sink,
                                                  ipcapture::IAudioFormatList* formats) override {
        ++created;
        // Unlike Open, no volume function is passed here.
        return new CToviAudioOutputChannel(&driver_, channelId, deviceOutput, sink, formats);
    }
    int created = 0;

private:
    IDriver& driver_;
};

// The sender allows one channel. Reopening id 7 succeeds without building a second, id 8 is
// refused, and an unopened id reports status 0 and no format. SendAudio routes each frame by its
// channel number.
TEST_F(TalkbackChannel, SenderRoutesByChannelAndKeepsItsLimit) {
    ASSERT_TRUE(started_);
    Creator creator(driver_);
    CIPAudioSender sender(creator, 1);
    EXPECT_TRUE(sender.OpenChannel(7, 0, &sink_, &formats_));
    EXPECT_TRUE(sender.OpenChannel(7, 0, &sink_, &formats_)) << "already open";
    EXPECT_EQ(creator.created, 1);
    EXPECT_FALSE(sender.OpenChannel(8, 0, &sink_, &formats_)) << "one channel at most";
    EXPECT_EQ(sender.GetChannelCount(), 1u);
    ASSERT_TRUE(WaitFor([&] { return sender.GetChannelStatus(7) == kRunning; }, 5s));
    EXPECT_EQ(sender.GetChannelStatus(8), 0u);

    fennocap::host::HostAudioFormatDescription format;
    // The reported format is the one chosen from formats_, its single A-law entry.
    EXPECT_TRUE(sender.GetChannelFormat(7, &format));
    EXPECT_EQ(format.codec, kCodecG711ALaw);
    EXPECT_EQ(format.sampleRate, 8000u);
    EXPECT_EQ(format.bitRate, 64000u);
    EXPECT_EQ(format.stereo, 0);
    EXPECT_FALSE(sender.GetChannelFormat(8, &format));

    ipcapture::IHostFrame* elsewhere = Frame(1);
    elsewhere->SetChannel(8);
    EXPECT_FALSE(sender.SendAudio(elsewhere)) << "no channel 8";
    // A frame that SendAudio refuses stays with the caller, who must release it.
    factory_.ReleaseFrame(elsewhere);
    EXPECT_TRUE(sender.SendAudio(Frame(2)));
    ASSERT_TRUE(Receiver().WaitForFrames(1, 5s));
    EXPECT_EQ(SequenceOf(Receiver().Frames().front().data), 2u);

    EXPECT_FALSE(sender.CloseChannel(8));
    EXPECT_TRUE(sender.CloseChannel(7));
    EXPECT_EQ(sender.GetChannelCount(), 0u);
    // Closing the channel must have given every frame back to the host.
    EXPECT_EQ(factory_.Outstanding(), 0u);
}

}  // namespace
}  // namespace norvane

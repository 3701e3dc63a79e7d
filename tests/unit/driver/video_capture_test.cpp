/*
 * Tests CIPVideoCapture against a FakeCreator whose channels and edge-storage handler write every
 * create, start, stop, destroy, register and unregister into one shared Journal, so each test can
 * compare the exact order of those events. The creator names each video channel after its slot,
 * its stream index and a running counter, such as "ch1s0#2", which tells the creations apart. The
 * tests cover refused indices, building settings from host parameters, replacing and failing
 * channels, closing, the auxiliary channel, the edge-storage property and registration, changing
 * parameters, teardown order on destruction, and the SizeClass table.
 */
#include "driver/video_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/device_parameters.h"
#include "host/host_sinks.h"

namespace norvane {
namespace {

// Everything the fake channels and creator did, in order.
struct Journal {
    // Tests clear this between phases so an expectation covers only the events of the next step.
    std::vector<std::string> events;
    void Add(std::string event) { events.push_back(std::move(event)); }
};

// Keeps copies of the settings it was started or changed with, so a test can read what
// CIPVideoCapture built from the host parameters.
class FakeChannel : public ICameraChannel {
public:
    FakeChannel(Journal& journal, std::string name, bool startResult)
        : journal_(journal), name_(std::move(name)), startResult_(startResult) {}
    // Logging on destruction shows when the capture deletes a channel; in the expected sequences
    // "destroy" must follow "stop" for the same name.
    ~FakeChannel() override { journal_.Add("destroy " + name_); }

    uint32_t GetChannelNumber() override { return 0; }
    ipcapture::IVideoCaptureSink* GetFrameTarget() override { return nullptr; }
    void SetEdgeStorageCallback(IEdgeStorageCallback*) override {}
    // Dereferences settings, so a null pointer is not allowed here; the return value is fixed at
    // construction, which lets a test simulate a failing start.
    bool Start(const STREAM_SETTINGS* settings) override {
        started = *settings;
        journal_.Add("start " + name_);
        return startResult_;
    }
    void Stop() override { journal_.Add("stop " + name_); }
    void ChangeParameters(const STREAM_SETTINGS* settings) override { changed = *settings; }
    bool QueryOptionA() override { return false; }
    bool QueryOptionB() override { return false; }
    // ChangeChannelAndStateGoToStreamZero expects this 2 to come back as the state reported by
    // GetChannelState.
    uint32_t GetState() override { return 2; }

    const std::string& Name() const { return name_; }
    STREAM_SETTINGS started{};
    STREAM_SETTINGS changed{};

private:
    Journal& journal_;
    std::string name_;
    bool startResult_;
};

class FakeEdgeStorage : public IEdgeStorageHandler {
public:
    explicit FakeEdgeStorage(Journal& journal) : journal_(journal) {}
    ~FakeEdgeStorage() override { journal_.Add("destroy handler"); }
    void AddChannel(IEdgeMonitorChannel* channel) override {
        // The cast holds because every channel the capture registers in these tests was made by
        // FakeCreator as a FakeChannel.
        journal_.Add("register " + static_cast<FakeChannel*>(channel)->Name());
    }
    void RemoveChannel(IEdgeMonitorChannel* channel) override {
        journal_.Add("unregister " + static_cast<FakeChannel*>(channel)->Name());
    }

private:
    Journal& journal_;
};

class FakeCreator : public IVideoChannelCreator {
public:
    explicit FakeCreator(Journal& journal) : journal_(journal) {}

    ICameraChannel* CreateVideoChannel(uint32_t index, ipcapture::IVideoCaptureSink*,
                                       const STREAM_SETTINGS* settings) override {
        // A refusing creator returns null before logging anything, so the journal shows no
        // creation.
        if (refuse) {
            return nullptr;
        }
        // The counter is incremented before use, so the first channel ends in "#1"; slot 1, stream
        // 0, second creation gives "ch1s0#2".
        std::string name =
            "ch" + std::to_string(index) + "s" + std::to_string(settings->streamIndex) + "#" + std::to_string(++made_);
        journal_.Add("create " + name);
        // The capture owns and deletes the channel; last is only read while that channel is still
        // open.
        last = new FakeChannel(journal_, name, startResult);
        return last;
    }
    ICameraChannel* CreateAuxChannel(uint32_t index, ipcapture::IVideoCaptureSink*) override {
        std::string name = "aux" + std::to_string(index);
        journal_.Add("create " + name);
        // Auxiliary channels ignore startResult and always report a successful start.
        return new FakeChannel(journal_, name, true);
    }
    // The tests expect this to be called only when a channel is opened with edge storage switched
    // on, not when the property is set.
    IEdgeStorageHandler* CreateEdgeStorageHandler() override {
        journal_.Add("create handler");
        return new FakeEdgeStorage(journal_);
    }

    bool refuse = false;
    bool startResult = true;
    FakeChannel* last = nullptr;

private:
    Journal& journal_;
    int made_ = 0;
};

using fennocap::host::ChannelDescription;
using fennocap::host::HostChannelParameters;

// The frame rate value is compared only for passing through unchanged, never interpreted.
ChannelDescription Vga() {
    ChannelDescription description;
    description.width = 640;
    description.height = 480;
    description.codec = 3;
    description.frameRate = 0x7000 | 25;
    description.quality = 60;
    return description;
}

// With a channel count of 4, slot 4 is past the end; an empty journal afterwards proves none of
// the refused calls created a channel.
TEST(VideoCaptureTest, IndexAtOrBeyondTheChannelCountIsRefusedEverywhere) {
    Journal journal;
    FakeCreator creator(journal);
    CIPVideoCapture capture(&creator, 4);
    HostChannelParameters parameters(Vga());
    uint32_t state = 99;
    EXPECT_EQ(capture.GetChannelCount(), 4u);
    EXPECT_FALSE(capture.OpenChannel(4, nullptr, &parameters));
    EXPECT_FALSE(capture.OpenStream(4, 1, nullptr, &parameters));
    EXPECT_FALSE(capture.CloseChannel(4));
    EXPECT_FALSE(capture.CloseStream(4, 0));
    EXPECT_FALSE(capture.ChangeChannel(4, parameters.Size(), 0));
    EXPECT_FALSE(capture.GetChannelState(4, &state, nullptr, nullptr, 0));
    // The second argument is the stream index, which must be below 4 even in a valid slot.
    EXPECT_FALSE(capture.OpenStream(0, 4, nullptr, &parameters)) << "a slot holds streams 0-3 only";
    EXPECT_FALSE(capture.CloseStream(0, 4));
    EXPECT_TRUE(journal.events.empty());
}

TEST(VideoCaptureTest, OpenChannelBuildsSettingsAndSecondOpenReplacesTheFirst) {
    Journal journal;
    FakeCreator creator(journal);
    CIPVideoCapture capture(&creator, 2);
    HostChannelParameters parameters(Vga());
    ASSERT_TRUE(capture.OpenChannel(1, nullptr, &parameters));
    // Read before the second OpenChannel below destroys this channel.
    const STREAM_SETTINGS& settings = creator.last->started;
    EXPECT_EQ(settings.width, 640u);
    EXPECT_EQ(settings.height, 480u);
    EXPECT_EQ(settings.codec, 3u);
    EXPECT_EQ(settings.frameRate, 0x7000u | 25);
    EXPECT_EQ(settings.quality, 60u);
    // OpenChannel always uses stream 0 of the slot.
    EXPECT_EQ(settings.streamIndex, 0u);

    ASSERT_TRUE(capture.OpenChannel(1, nullptr, &parameters));
    // Opening an occupied slot stops and destroys the old channel before the new one is created.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"create ch1s0#1", "start ch1s0#1", "stop ch1s0#1",
                                                        "destroy ch1s0#1", "create ch1s0#2", "start ch1s0#2"}));
}

// A failed start makes OpenChannel return false but leaves the channel in its slot, so state
// queries and CloseChannel still succeed; a refused creation leaves the slot empty.
TEST(VideoCaptureTest, FailedStartIsReportedButTheChannelIsKept) {
    Journal journal;
    FakeCreator creator(journal);
    creator.startResult = false;
    CIPVideoCapture capture(&creator, 1);
    HostChannelParameters parameters(Vga());
    EXPECT_FALSE(capture.OpenChannel(0, nullptr, &parameters));
    uint32_t state = 0;
    EXPECT_TRUE(capture.GetChannelState(0, &state, nullptr, nullptr, 0));
    EXPECT_TRUE(capture.CloseChannel(0));

    creator.refuse = true;
    EXPECT_FALSE(capture.OpenChannel(0, nullptr, &parameters));
    EXPECT_FALSE(capture.CloseChannel(0)) << "nothing was stored";
}

// Streams 1 and 3 are open with no stream 0; CloseChannel still stops and destroys each, in stream
// order.
TEST(VideoCaptureTest, CloseChannelStopsEveryStreamEvenWithoutEntryZero) {
    Journal journal;
    FakeCreator creator(journal);
    CIPVideoCapture capture(&creator, 1);
    HostChannelParameters parameters(Vga());
    ASSERT_TRUE(capture.OpenStream(0, 1, nullptr, &parameters));
    EXPECT_EQ(creator.last->started.streamIndex, 1u);
    ASSERT_TRUE(capture.OpenStream(0, 3, nullptr, &parameters));
    journal.events.clear();

    EXPECT_TRUE(capture.CloseChannel(0));
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"stop ch0s1#1", "destroy ch0s1#1", "stop ch0s3#2", "destroy ch0s3#2"}));
    // After the close the slot is empty, so both calls find nothing to close.
    EXPECT_FALSE(capture.CloseChannel(0));
    EXPECT_FALSE(capture.CloseStream(0, 1));
}

// A nonzero auxStream makes OpenChannel create and start the auxiliary channel after the main one;
// closing tears the auxiliary one down first.
TEST(VideoCaptureTest, AuxiliaryChannelOnlyWhenTheRateObjectAsksForIt) {
    Journal journal;
    FakeCreator creator(journal);
    CIPVideoCapture capture(&creator, 1);
    ChannelDescription description = Vga();
    description.auxStream = 1;
    HostChannelParameters parameters(description);
    ASSERT_TRUE(capture.OpenChannel(0, nullptr, &parameters));
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"create ch0s0#1", "start ch0s0#1", "create aux0", "start aux0"}));
    journal.events.clear();
    EXPECT_TRUE(capture.CloseChannel(0));
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"stop aux0", "destroy aux0", "stop ch0s0#1", "destroy ch0s0#1"}));
}

// Covers the EdgeStorageState property: argument checks, case of the name, and which channels get
// a handler registration.
TEST(VideoCaptureTest, EdgeStorageStatePropertyAndRegistration) {
    Journal journal;
    FakeCreator creator(journal);
    CIPVideoCapture capture(&creator, 2);
    HostChannelParameters parameters(Vga());

    // Off: no handler, no registration.
    ASSERT_TRUE(capture.OpenChannel(0, nullptr, &parameters));
    EXPECT_EQ(capture.EdgeStorageHandler(), nullptr);

    int16_t value = 1;
    // The value size must be exactly 2 bytes for both set and get.
    EXPECT_FALSE(capture.SetProperty("EdgeStorageState", &value, 3)) << "only 16-bit values";
    EXPECT_FALSE(capture.SetProperty("EdgeStorage", &value, 2)) << "unknown name";
    EXPECT_FALSE(capture.SetProperty(nullptr, &value, 2));
    EXPECT_FALSE(capture.SetProperty("EdgeStorageState", nullptr, 2));
    // Property names are matched without regard to case.
    EXPECT_TRUE(capture.SetProperty("edgestoragestate", &value, 2)) << "name without regard to case";
    int16_t read = 0;
    EXPECT_TRUE(capture.GetProperty("EDGESTORAGESTATE", &read, 2));
    EXPECT_EQ(read, 1);
    EXPECT_FALSE(capture.GetProperty("EdgeStorageState", &read, 3));

    // Switching on affects only channels opened afterwards.
    journal.events.clear();
    // The handler is created before the channel and the channel is registered only after it
    // started.
    ASSERT_TRUE(capture.OpenChannel(1, nullptr, &parameters));
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"create handler", "create ch1s0#2", "start ch1s0#2", "register ch1s0#2"}));
    // Streams opened with OpenStream are never registered.
    journal.events.clear();
    // Stream 2 of the same slot gets no registration.
    ASSERT_TRUE(capture.OpenStream(1, 2, nullptr, &parameters));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"create ch1s2#3", "start ch1s2#3"}));

    journal.events.clear();
    // Unregistering comes before stopping, so the handler never holds a stopped channel.
    EXPECT_TRUE(capture.CloseChannel(1));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"unregister ch1s0#2", "stop ch1s0#2", "destroy ch1s0#2",
                                                        "stop ch1s2#3", "destroy ch1s2#3"}));
}

// ChangeChannel and GetChannelState act on stream 0 of the slot.
TEST(VideoCaptureTest, ChangeChannelAndStateGoToStreamZero) {
    Journal journal;
    FakeCreator creator(journal);
    CIPVideoCapture capture(&creator, 1);
    HostChannelParameters parameters(Vga());
    char text[8] = "garbage";
    uint32_t state = 99;
    uint32_t detail = 99;
    // Even when the slot is empty, the detail and text outputs are cleared: detail becomes 0 and
    // the one-byte text buffer gets a terminating zero.
    EXPECT_FALSE(capture.GetChannelState(0, &state, &detail, text, 1));
    EXPECT_EQ(detail, 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_FALSE(capture.ChangeChannel(0, parameters.Size(), 10)) << "entry 0 empty";

    ASSERT_TRUE(capture.OpenChannel(0, nullptr, &parameters));
    FakeChannel* channel = creator.last;
    ChannelDescription smaller = Vga();
    smaller.width = 352;
    smaller.height = 288;
    HostChannelParameters resized(smaller);
    // Only the picture size and frame rate are passed, so the changed settings carry codec 0
    // rather than the opened codec 3.
    EXPECT_TRUE(capture.ChangeChannel(0, resized.Size(), 0x7000 | 5));
    EXPECT_EQ(channel->changed.width, 352u);
    EXPECT_EQ(channel->changed.height, 288u);
    EXPECT_EQ(channel->changed.frameRate, 0x7000u | 5);
    EXPECT_EQ(channel->changed.codec, 0u);
    EXPECT_TRUE(capture.GetChannelState(0, &state, &detail, nullptr, 1));
    EXPECT_EQ(state, 2u);
    // Null output pointers are skipped rather than written.
    EXPECT_TRUE(capture.GetChannelState(0, nullptr, nullptr, nullptr, 0)) << "absent outputs are harmless";
    EXPECT_FALSE(capture.QueryChannelOptionA(0));
    EXPECT_FALSE(capture.QueryChannelOptionB(0));
    EXPECT_EQ(capture.GetReservedVideo(), nullptr);
}

// Destroying the capture unregisters, stops and destroys slot 0, then stops and destroys slot 1's
// stream, and destroys the handler last.
TEST(VideoCaptureTest, DestructionClosesEveryChannelAndTheHandler) {
    Journal journal;
    FakeCreator creator(journal);
    {
        CIPVideoCapture capture(&creator, 2);
        int16_t on = 1;
        capture.SetProperty("EdgeStorageState", &on, 2);
        HostChannelParameters parameters(Vga());
        capture.OpenChannel(0, nullptr, &parameters);
        capture.OpenStream(1, 1, nullptr, &parameters);
        journal.events.clear();
    }
    EXPECT_EQ(journal.events, (std::vector<std::string>{"unregister ch0s0#1", "stop ch0s0#1", "destroy ch0s0#1",
                                                        "stop ch1s1#2", "destroy ch1s1#2", "destroy handler"}));
}

// Each row gives a size and the class SizeClass must return, with the reason printed on failure.
TEST(SizeClassTest, PictureSizes) {
    struct Row {
        uint32_t width, height, sizeClass;
        const char* reason;
    };
    const Row rows[] = {
        {176, 144, 1, "narrower than 200"},
        {199, 1000, 1, "narrowness wins over shape"},
        {352, 288, 2, "narrower than 400"},
        {704, 288, 3, "wide and flat"},
        {704, 576, 4, "not wider than twice the height"},
        {704, 352, 4, "exactly twice the height"},
        {800, 399, 3, "just wider than twice the height"},
        {1024, 100, 4, "1024 and wider is always 4"},
        {1920, 1080, 4, "full HD"},
    };
    // Rows are checked independently so one failing row still reports the others.
    for (const Row& row : rows) {
        EXPECT_EQ(SizeClass(row.width, row.height), row.sizeClass)
            << row.width << "x" << row.height << ": " << row.reason;
    }
}

}  // namespace
}  // namespace norvane

// The edge storage task against the device emulator's memory card: paged
// search, recordings that end early, a missing or empty card, a stalled
// replay, cancellation during the card's 15-minute wait, and a whole outage
// of a live channel filled from the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_driver.h"
#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/media_server.h"
#include "edgestorage/edge_storage_handler.h"
#include "edgestorage/tovi_edge_storage_task.h"
#include "host/host_frames.h"
#include "host/host_sinks.h"
#include "media/camera_channel.h"
#include "media/h264_channel_rtsp.h"
#include "support/wait_for.h"
#include "timesync/time_helpers.h"

namespace norvane {
namespace {

using fennocap::test::FakeDriver;
using fennocap::test::WaitFor;
using namespace std::chrono_literals;

// Ticks of file time per second; every expected file time in these tests is built from whole
// seconds multiplied by this.
constexpr std::uint64_t kSecond = kFileTimeTicksPerSecond;

// Stands in for the task's user: each frame the task hands over is stored as a file time, in
// arrival order, so tests can check the count and spacing of frames.
class RecordingUser : public IEdgeStorageTaskUser {
public:
    // Returns true for every frame. The task may call this from its own thread while the test
    // reads through Times, so both take the same lock.
    bool CaptureFrameCallback(std::uint32_t, ipcapture::IHostVideoFrame* frame) override {
        std::lock_guard lock(mutex_);
        times_.push_back(FrameTimeToFileTime(frame->GetTimestamp()));
        return true;
    }
    // Returns a copy taken under the lock, so the caller can inspect it while frames may still be
    // arriving.
    std::vector<std::uint64_t> Times() {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    std::mutex mutex_;
    std::vector<std::uint64_t> times_;
};

// Wall-clock Unix seconds; card recordings are placed relative to this so that they always lie in
// the recent past.
std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Adds a fixed offset to the Unix seconds and then scales by kSecond. This lets card recording
// bounds, given in Unix seconds, be compared with the task's file-time arguments.
std::uint64_t FileTimeOfUnixSeconds(std::int64_t seconds) {
    return static_cast<std::uint64_t>(seconds + 11644473600LL) * kSecond;
}

// Builds one emulated single-H.264 device whose card holds the given recordings, points the fake
// driver at it and creates the task under test. Members are destroyed in reverse order, so the
// task goes before the user, factory, driver and device it uses.
struct CardRig {
    explicit CardRig(std::vector<camsim::RecordingProfile> recordings, bool card = true,
                     std::uint32_t reconnectMs = 1000) {
        camsim::Profile profile = camsim::Profile::LoadNamed("single-h264");
        profile.memoryCard.present = card;
        profile.memoryCard.recordings = std::move(recordings);
        camsim::DeviceOptions options;
        options.auth = camsim::AuthMode::Digest;
        options.user = "admin";
        options.password = "camsim-pass";
        options.cardRing.segmentSeconds = 4;
        // Card segments are set to 4 s before the device is built. The device must be started
        // before HttpPort can be read into the driver's connection info.
        device = std::make_unique<camsim::Device>(profile, options);
        std::string error;
        EXPECT_TRUE(device->Start(&error)) << error;
        DEVICE_INFO info;
        info.address = "127.0.0.1";
        info.port = device->HttpPort();
        info.userName = "admin";
        info.password = "camsim-pass";
        info.timeout = 2000;
        info.reconnectTime = reconnectMs;
        driver.SetDeviceInfo(info);
        driver.SetFrameFactory(&factory);
        driver.SetChannelCount(1);
        // Created last, after the driver already has its device info, frame factory and channel
        // count.
        task = std::make_unique<CToviEdgeStorageTask>(&driver, &user);
    }
    // Counts only card download requests that were answered with HTTP 200 and whose query contains
    // action=<action>. Refused or failed attempts are not counted.
    std::size_t RequestsOf(const std::string& action) {
        std::size_t count = 0;
        for (const auto& record : device->Requests().WithPath("/nvc-cgi/adrdownload.cgi")) {
            count += record.status == 200 && record.query.find("action=" + action) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<camsim::Device> device;
    FakeDriver driver;
    fennocap::host::RecordingFrameFactory factory;
    RecordingUser user;
    std::unique_ptr<CToviEdgeStorageTask> task;
};

TEST(EdgeStorageCardTest, APagedSearchThatKeepsSearchingCollectsEveryPage) {
    const std::int64_t now = NowSeconds();
    CardRig rig({{"rec-a", now - 3000, now - 2000, 0, ""},
                 {"rec-b", now - 1900, now - 1000, 0, ""},
                 {"rec-c", now - 900, now - 100, 0, ""},
                 {"rec-d", now - 90, now - 10, 0, ""}});
    // Three pages of "Searching" with nothing, then one recording a page.
    rig.device->SetSearchPaging(1, 3);
    CardSearch search;
    // The search window is the last hour, which covers all four recordings.
    ASSERT_TRUE(rig.task->Tovi_FindRecording(FileTimeOfUnixSeconds(now - 3600), FileTimeOfUnixSeconds(now), search));
    EXPECT_EQ(search.count, 4u);
    std::set<CardRecording> recordings;
    ASSERT_TRUE(rig.task->Tovi_GetRecordingSearchResults(search, recordings));
    std::vector<std::string> tokens;
    for (const CardRecording& recording : recordings)
        tokens.push_back(recording.token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"rec-a", "rec-b", "rec-c", "rec-d"})) << "in (begin, end) order";
    // Seven result requests: three answered "Searching" with nothing, then one for each of the
    // four recordings.
    EXPECT_EQ(rig.RequestsOf("GetRecordingSearchResults"), 7u);

    // A device that never stops searching is given up, not asked for ever.
    rig.device->SetSearchPaging(0, 100000);
    ASSERT_TRUE(rig.task->Tovi_FindRecording(FileTimeOfUnixSeconds(now - 3600), FileTimeOfUnixSeconds(now), search));
    const auto began = std::chrono::steady_clock::now();
    // With 100000 pages of searching, the task must stop on its own limit. It fails, returns
    // within 20 s and logs the still-searching message exactly once.
    EXPECT_FALSE(rig.task->Tovi_GetRecordingSearchResults(search, recordings));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_EQ(rig.driver.CountContaining("is still searching"), 1u);
}

TEST(EdgeStorageCardTest, RecordingsThatEndEarlyEndTheItemAndLandAtTheirTimes) {
    const std::int64_t now = NowSeconds();
    // One 5 s recording. The item starts 1 s before it and ends 10 s after it, so the card runs
    // out before the item does.
    CardRig rig({{"short", now - 20, now - 15, 0, ""}});
    // Replay at speed 10 keeps the 5 s of material well under the 20 s limit.
    rig.device->Media().Server().SetReplaySpeed(10);
    const std::uint64_t from = FileTimeOfUnixSeconds(now - 20);
    rig.task->StartTask(0, from - kSecond, FileTimeOfUnixSeconds(now - 5));
    std::uint64_t position = from - kSecond;
    const auto began = std::chrono::steady_clock::now();
    // True means the item is complete, even though its requested end lies after the recording's
    // end.
    EXPECT_TRUE(rig.task->ProcessTaskItem(&position));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    // The second pass finds only what was played and ends the item.
    EXPECT_EQ(rig.RequestsOf("FindRecording"), 2u);
    EXPECT_EQ(rig.RequestsOf("GetReplayUri"), 1u);
    const std::vector<std::uint64_t> times = rig.user.Times();
    ASSERT_EQ(times.size(), 125u) << "5 s at 25 frames/s";
    for (std::size_t k = 0; k < times.size(); ++k) {
        // Frame k must land exactly k*400000 ticks after the recording's start: frame 0 at from,
        // frame 124 at from + 49,600,000. This shows the times come from the stream's clock, not
        // from arrival.
        ASSERT_EQ(times[k], from + k * 400'000) << "frame " << k << " at its place on the 90 kHz clock";
    }
    // The position reported back is the time of the last delivered frame, not the item's requested
    // end.
    EXPECT_EQ(position, times.back());
    EXPECT_EQ(rig.driver.CountContaining("Processing of recording item short on device"), 1u);
    EXPECT_EQ(rig.driver.CountContaining("125 frames were received"), 1u);
}

TEST(EdgeStorageCardTest, AnIntervalBeforeTheCardsFirstRecordingIsSkipped) {
    const std::int64_t now = NowSeconds();
    CardRig rig({{"late", now - 100, now - 10, 0, ""}});
    // The interval from now-300 to now-200 ends before the only recording begins at now-100.
    rig.task->StartTask(0, FileTimeOfUnixSeconds(now - 300), FileTimeOfUnixSeconds(now - 200));
    std::uint64_t position = FileTimeOfUnixSeconds(now - 300);
    EXPECT_TRUE(rig.task->ProcessTaskItem(&position));
    EXPECT_EQ(rig.driver.CountContaining("has no recorded material before"), 1u);
    // No FindRecording request is sent at all, so the skip is decided before any search.
    EXPECT_EQ(rig.RequestsOf("FindRecording"), 0u);
}

TEST(EdgeStorageCardTest, AMissingCardGivesTheItemUp) {
    CardRig rig({}, true);
    // The profile has a card, but the emulator reports it removed.
    rig.device->Card().SetRemoved(true);
    const std::uint64_t now = GetCurrentFileTime();
    rig.task->StartTask(0, now - 60 * kSecond, now);
    std::uint64_t position = now - 60 * kSecond;
    // True: a missing card ends the item as handled rather than keeping it for another attempt.
    // The card's answer must also be recognised rather than reported as unparsable XML.
    EXPECT_TRUE(rig.task->ProcessTaskItem(&position));
    EXPECT_EQ(rig.driver.CountContaining("has no memory card installed"), 1u);
    EXPECT_EQ(rig.driver.CountContaining("Unable to parse XML"), 0u);
}

TEST(EdgeStorageCardTest, AnEmptyCardIsWatchedAndCancelledWithinASecond) {
    CardRig rig({});
    const std::uint64_t now = GetCurrentFileTime();
    // Channel 3 is used so that a cancellation for another channel (2) can be told apart from one
    // for this channel.
    rig.task->StartTask(3, now - 60 * kSecond, now);
    std::uint64_t position = now - 60 * kSecond;
    std::atomic<bool> done{false};
    // ProcessTaskItem blocks while it watches the card, so it runs on its own thread, and done
    // marks its return.
    std::thread worker([&] {
        EXPECT_TRUE(rig.task->ProcessTaskItem(&position));
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return rig.driver.CountContaining("will monitor SD card state") == 1; }, 10s));
    EXPECT_EQ(rig.driver.CountContaining("has no recorded material. The driver"), 1u) << "no \" after \"";
    rig.task->CancelChannel(2);
    // Gives a wrongly routed cancellation time to end the item before the test checks that the
    // item is still running.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(done.load()) << "another channel's cancellation";
    const auto cancelled = std::chrono::steady_clock::now();
    rig.task->CancelChannel(3);
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 1s));
    // The card wait must be interruptible: cancelling this channel ends it within 1 s, not at the
    // end of the watch period.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
    worker.join();
    EXPECT_EQ(rig.driver.CountContaining("during 720 minutes"), 1u);
}

TEST(EdgeStorageCardTest, AStalledReplayIsLostAndTheItemKept) {
    const std::int64_t now = NowSeconds();
    CardRig rig({{"stalls", now - 60, now - 10, 0, ""}});
    // The stall fault makes the emulator's RTP stop partway, so the replay goes silent instead of
    // ending.
    camsim::RtpFaults stall;
    stall.stall = true;
    rig.device->Media().Server().Faults().SetRtp(stall);
    const std::uint64_t begin = FileTimeOfUnixSeconds(now - 50);
    rig.task->StartTask(0, begin, FileTimeOfUnixSeconds(now - 20));
    std::uint64_t position = begin;
    const auto began = std::chrono::steady_clock::now();
    // False means the item is kept for another attempt. It must fail within 15 s rather than wait
    // forever on the silent stream.
    EXPECT_FALSE(rig.task->ProcessTaskItem(&position));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    EXPECT_EQ(rig.driver.CountContaining("Signal was lost during processing of recording item stalls"), 1u);
    // The position stays at the item's begin, so another attempt covers the whole interval again.
    EXPECT_EQ(position, begin);
}

TEST(EdgeStorageCardTest, AReplayOfAnotherCodecIsRefused) {
    CardRig rig({});
    SdpDescription description;
    // The media array is indexed by kind minus one, so this sets the video entry.
    description.media[kMediaKindVideo - 1].encoding = "VP8/90000";
    // Only the name before the slash is checked: VP8 is refused and logged, H264 is accepted, and
    // an empty name is accepted too.
    EXPECT_FALSE(rig.task->SdpInfoReceived(description));
    EXPECT_EQ(rig.driver.CountContaining("unexpected payload type \"VP8\""), 1u);
    description.media[kMediaKindVideo - 1].encoding = "H264/90000";
    EXPECT_TRUE(rig.task->SdpInfoReceived(description));
    description.media[kMediaKindVideo - 1].encoding = "";
    EXPECT_TRUE(rig.task->SdpInfoReceived(description)) << "no name: JPEG";
}

// The whole path: a live channel registered with the handler, the live RTP
// cut while the card records, the gap filled from the card when the live
// stream returns. Live plus card frames must equal, in time order, the
// units the device produced, with nothing twice. FENNOCAP_EDGE_CUT_SECONDS
// lengthens the outage (default 6 s).
TEST(EdgeStorageCardTest, AnOutageOfALiveChannelIsFilledFromTheCard) {
    // When the variable is unset, 6 s is used. Any value is raised to at least 3, and text that
    // atoi cannot read becomes 0 and therefore 3.
    const char* cutText = std::getenv("FENNOCAP_EDGE_CUT_SECONDS");
    const int cutSeconds = cutText != nullptr ? std::max(3, std::atoi(cutText)) : 6;
    // No recordings are preloaded; the card records while the test runs. A 2000 ms reconnect time
    // paces the channel's retries during the cut.
    CardRig rig({}, true, 2000);
    const std::string dump = std::string(FENNOCAP_BINARY_DIR) + "/edge_storage_units.bin";
    // The card writes each unit it stores to this file. That file is the reference the received
    // frames are compared against.
    ASSERT_TRUE(rig.device->Card().DumpTo(dump));
    fennocap::host::RecordingVideoSink sink;
    sink.SetKeepFrames(true);
    CToviEdgeStorageHandler handler(&rig.driver, 10);
    auto channel = std::make_unique<CH264ChannelRTSP>(&rig.driver, 0, &sink);
    STREAM_SETTINGS settings;
    settings.codec = kVideoCodecH264;
    settings.frameRate = 0x7000 | 25;
    ASSERT_TRUE(channel->Start(&settings));
    // The channel is registered with the handler only after it has started, so the handler can
    // fill its gaps from the card.
    handler.AddChannel(channel.get());
    // At least 75 live frames must arrive before the outage begins.
    ASSERT_TRUE(WaitFor([&] { return sink.FramesAccepted() >= 75; }, 20s));
    rig.device->Media().Server().Faults().SetLiveCut(true);
    std::this_thread::sleep_for(std::chrono::seconds(cutSeconds));
    rig.device->Media().Server().Faults().SetLiveCut(false);
    // With the default 6 s cut, the handler gets 6*3+30 = 48 s to log that its card processing has
    // finished.
    ASSERT_TRUE(WaitFor([&] { return rig.driver.CountContaining("Processing finished.") >= 1; },
                        std::chrono::seconds(cutSeconds * 3 + 30)));
    // The channel leaves the handler before it is stopped and destroyed.
    handler.RemoveChannel(channel.get());
    channel->Stop();
    channel.reset();

    // One unit the device produced: its time in microseconds and its stored bytes.
    struct Unit {
        std::int64_t micros;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Unit> units;
    {
        std::ifstream in(dump, std::ios::binary);
        std::string line;
        // Each record is a text header line, "unit <path> <micros> <key> <size>", followed by size
        // raw bytes. After those bytes are read, the next getline starts at the following header.
        while (std::getline(in, line)) {
            char path[256];
            long long micros = 0;
            int key = 0;
            std::size_t size = 0;
            // %255s keeps the path within its 256-byte buffer. All four fields must parse, or the
            // test stops.
            ASSERT_EQ(std::sscanf(line.c_str(), "unit %255s %lld %d %zu", path, &micros, &key, &size), 4);
            Unit unit{micros, std::vector<std::uint8_t>(size)};
            in.read(reinterpret_cast<char*>(unit.bytes.data()), static_cast<std::streamsize>(size));
            units.push_back(std::move(unit));
        }
    }
    std::vector<fennocap::host::RecordedVideoFrame> frames = sink.Frames();
    ASSERT_FALSE(frames.empty());
    // A stable sort by file time, so frames with equal times keep the order in which the sink
    // received them.
    std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
        return FrameTimeToFileTime(a.time) < FrameTimeToFileTime(b.time);
    });
    // The host's H.264 frames carry parameter sets before key frames and a
    // closing delimiter; the device's units carry neither.
    auto comparable = [](const std::vector<std::uint8_t>& bytes) {
        std::vector<std::vector<std::uint8_t>> nals;
        std::size_t i = 0;
        std::vector<std::size_t> starts;
        // Each 00 00 01 marks the start of a unit. A four-byte start code leaves one extra zero at
        // the end of the previous unit.
        while (i + 3 <= bytes.size()) {
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
                starts.push_back(i + 3);
                i += 3;
            } else {
                ++i;
            }
        }
        for (std::size_t n = 0; n < starts.size(); ++n) {
            std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : bytes.size();
            // Trailing zeros are trimmed, so a four-byte start code's leading zero or padding does
            // not make two units differ.
            while (end > starts[n] && bytes[end - 1] == 0)
                --end;
            std::vector<std::uint8_t> nal(bytes.begin() + starts[n], bytes.begin() + end);
            // The low five bits of the first byte give the NAL unit type. An empty unit counts as
            // type 0 and is kept.
            const int type = nal.empty() ? 0 : nal[0] & 0x1F;
            if (type != 7 && type != 8 && type != 9)
                nals.push_back(std::move(nal));
        }
        return nals;
    };
    // Finds the first device unit equal to the earliest received frame; the matching below starts
    // from there.
    std::size_t first = 0;
    while (first < units.size() && comparable(units[first].bytes) != comparable(frames.front().data))
        ++first;
    ASSERT_LT(first, units.size()) << "the first frame is one of the device's units";
    std::size_t matched = 0;
    // From that unit on, each frame in time order must equal the next unit. The count stops at the
    // first mismatch, so a gap or a repeated frame ends it early.
    for (; matched < frames.size() && first + matched < units.size(); ++matched) {
        if (comparable(units[first + matched].bytes) != comparable(frames[matched].data))
            break;
    }
    EXPECT_EQ(matched, frames.size()) << "every frame, live or from the card, in the device's order";
    // Frames whose source name contains "EdgeChannel" are counted as card frames; all the others
    // are live.
    const std::size_t cardFrames =
        frames.size() - static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](const auto& frame) {
            return frame.sourceName.find("EdgeChannel") == std::string::npos;
        }));
    // The channel reconnects during the outage; between its sessions the
    // device produced nothing, so somewhat less than the outage is on the card.
    EXPECT_GE(cardFrames, static_cast<std::size_t>(cutSeconds * 25 / 2)) << "the outage came from the card";
    // The dump is removed only when the test reaches its end; a failed ASSERT earlier leaves the
    // file behind.
    std::remove(dump.c_str());
}

}  // namespace
}  // namespace norvane

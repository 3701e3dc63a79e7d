// Which replayed frames reach the host: the interval's edges (where the live
// stream already delivered), the key-frame rule, refusals.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "edgestorage/edge_storage_task.h"
#include "host/host_frames.h"
#include "media/camera_channel.h"
#include "support/fake_driver.h"
#include "timesync/time_helpers.h"

namespace norvane {
namespace {

constexpr std::uint64_t kMs = 10'000;

class RecordingUser : public IEdgeStorageTaskUser {
public:
    bool CaptureFrameCallback(std::uint32_t, ipcapture::IHostVideoFrame* frame) override {
        times.push_back(FrameTimeToFileTime(frame->GetTimestamp()));
        return accept;
    }
    std::vector<std::uint64_t> times;
    bool accept = true;
};

class FrameRuleTask : public CBaseEdgeStorageTask {
public:
    using CBaseEdgeStorageTask::CBaseEdgeStorageTask;
    using CBaseEdgeStorageTask::StartRecording;
    bool ProcessTaskItem(std::uint64_t*) override { return true; }
};

class EdgeStorageTaskTest : public ::testing::Test {
protected:
    // A frame at `offsetMs` from the interval's begin.
    bool Offer(std::int64_t offsetMs, bool key) {
        fennocap::host::HostVideoFrame frame(kCodecH264, 16, "test");
        SystemTime time;
        ToSystemTime(begin_ + static_cast<std::uint64_t>(offsetMs * static_cast<std::int64_t>(kMs)), time);
        frame.SetTimestamp(
            {time.year, time.month, time.dayOfWeek, time.day, time.hour, time.minute, time.second, time.milliseconds});
        frame.SetKeyFrame(key);
        return task_.OnFrame(&frame);
    }
    std::vector<std::int64_t> Delivered() const {
        std::vector<std::int64_t> offsets;
        for (std::uint64_t time : user_.times) {
            offsets.push_back((static_cast<std::int64_t>(time) - static_cast<std::int64_t>(begin_)) /
                              static_cast<std::int64_t>(kMs));
        }
        return offsets;
    }
    std::int64_t PositionOffset() const {
        return (static_cast<std::int64_t>(task_.Position()) - static_cast<std::int64_t>(begin_)) /
               static_cast<std::int64_t>(kMs);
    }

    const std::uint64_t begin_ = ParseIsoTime("2026-12-12T08:00:00.000");
    const std::uint64_t end_ = begin_ + 1000 * kMs;
    fennocap::test::FakeDriver driver_;
    RecordingUser user_;
    FrameRuleTask task_{&driver_, &user_};
};

TEST_F(EdgeStorageTaskTest, FramesBeforeTheFirstKeyFrameAreDroppedOnlyOnce) {
    task_.StartTask(1, begin_, end_);
    task_.StartRecording(begin_);
    EXPECT_TRUE(Offer(40, false));
    EXPECT_TRUE(Offer(80, false));
    EXPECT_EQ(PositionOffset(), 0) << "dropped frames do not move the position";
    Offer(120, true);
    Offer(160, false);
    EXPECT_EQ(Delivered(), (std::vector<std::int64_t>{120, 160}));
    // A later replay of the same task delivers from its first frame on.
    task_.StartTask(1, begin_ + 200 * kMs, end_);
    user_.times.clear();
    Offer(240, false);
    Offer(280, false);
    EXPECT_EQ(Delivered(), (std::vector<std::int64_t>{240, 280}));
}

TEST_F(EdgeStorageTaskTest, AKeyFrameTheLiveStreamAlreadyDeliveredOpensTheReplay) {
    // The recording begins before the outage: its key frame is the live
    // stream's, and the pictures after the outage's begin decode from it.
    task_.StartTask(1, begin_, end_);
    Offer(-80, true);
    Offer(-40, false);
    Offer(0, false);
    Offer(40, false);
    EXPECT_EQ(Delivered(), (std::vector<std::int64_t>{40}));
}

TEST_F(EdgeStorageTaskTest, EdgesOfTheIntervalBelongToTheLiveStream) {
    // The card's clock stamps the last live picture 3 ms earlier and the first
    // live picture after the outage 2 ms earlier than the recorder did: both
    // are the live stream's and must not arrive twice.
    task_.StartTask(1, begin_, end_);
    Offer(-43, true);
    Offer(-3, false);
    Offer(37, false);
    Offer(77, false);
    Offer(957, false);
    Offer(998, false);
    EXPECT_EQ(PositionOffset(), 998) << "a frame at the end moves the position";
    Offer(1038, false);
    EXPECT_EQ(Delivered(), (std::vector<std::int64_t>{37, 77, 957}));
    EXPECT_EQ(PositionOffset(), 1038) << "frames after the end only move the position";
    EXPECT_EQ(task_.FrameCount(), 3u);
}

TEST_F(EdgeStorageTaskTest, ALiveClockAheadOfTheCardLosesNoPicture) {
    // The recorder stamped its last live picture 26 ms after the card did
    // (live times run ahead after a late frame); the card's next picture
    // must still come.
    task_.StartTask(1, begin_, end_);
    Offer(-66, true);
    Offer(-26, false);
    Offer(14, false);
    Offer(54, false);
    EXPECT_EQ(Delivered(), (std::vector<std::int64_t>{14, 54}));
}

TEST_F(EdgeStorageTaskTest, ReplayedPicturesMoveOntoTheLiveTimeLine) {
    // The live times were 57 ms ahead of the pictures' arrival before the
    // outage and 1 ms after it; the card's own times are the pictures'.
    task_.StartTask(1, begin_, end_);
    task_.SetLiveClockLead(57 * kMs, 1 * kMs);
    Offer(-97, true);
    Offer(-57, false);  // the last live picture
    Offer(-17, false);  // the first the live stream missed
    Offer(958, false);  // the last it missed
    Offer(999, false);  // the first live picture after the outage
    EXPECT_EQ(Delivered(), (std::vector<std::int64_t>{37, 961})) << "between the live edges, in order";
}

TEST_F(EdgeStorageTaskTest, RefusedFramesAreReportedAndDoNotMoveThePosition) {
    task_.StartTask(1, begin_, end_);
    Offer(0, true);
    user_.accept = false;
    EXPECT_FALSE(Offer(40, false));
    EXPECT_EQ(PositionOffset(), 0);
    user_.accept = true;
    EXPECT_TRUE(Offer(80, false));
    EXPECT_EQ(PositionOffset(), 80);
}

TEST_F(EdgeStorageTaskTest, ReplayClockRunsAtNinetyKilohertzFromTheRecordingsBegin) {
    // Time stamps start at 0 and wrap: frame k lands at begin + k * 40 ms.
    task_.StartRecording(begin_);
    const std::uint32_t first = 0xFFFFFFFFu - 3600 * 5;
    for (std::uint32_t k = 0; k < 2000; ++k) {
        const ipcapture::FrameTime time = task_.GetFrameTime(first + k * 3600);
        SystemTime system{time.year, time.month,  time.dayOfWeek, time.day,
                          time.hour, time.minute, time.second,    time.milliseconds};
        ASSERT_EQ(ToFileTime(system), begin_ + k * 40 * kMs) << "frame " << k;
    }
    task_.StartRecording(begin_);
    EXPECT_EQ(FrameTimeToFileTime(task_.GetFrameTime(0)), begin_) << "a clock that starts at 0";
    EXPECT_EQ(FrameTimeToFileTime(task_.GetFrameTime(90000)), begin_ + 1000 * kMs);
}

}  // namespace
}  // namespace norvane

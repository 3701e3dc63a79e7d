// The host's side of the driver's log: the latest lines kept, older ones
// counted; debug lines kept apart from the printed log, bounded, and read
// back into the RTSP view the capture explains.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/capture_diagnosis.h"
#include "host/host_log_sink.h"

namespace fennocap::host {
namespace {

// Drives RecordingLogSink through OnLogMessage with Record, a minimal CDebugInfoIf that returns a
// fixed level and text, then reads back what the sink kept. The tests check three things. Level 4
// lines go to a bounded debug store apart from Lines() and are not echoed. Ordinary lines are kept
// up to kMaxLines, with the rest counted as dropped. LinesSince advances a caller-held cursor so
// each line is returned once. The last test feeds plain driver log strings to ReadDriverRtspView
// and renders the result with DriverRtspJson.
class Record : public CDebugInfoIf {
public:
    Record(uint8_t level, std::string text) : level_(level), text_(std::move(text)) {}
    uint8_t GetLevel() const override { return level_; }
    const char* GetText() const override { return text_.c_str(); }

private:
    uint8_t level_;
    std::string text_;
};

TEST(RecordingLogSinkDebug, DebugLinesAreKeptApartAndBounded) {
    RecordingLogSink sink;
    int echoed = 0;
    sink.SetEcho([&](const HostLogLine&) { ++echoed; });
    for (int i = 0; i < 300; ++i) {
        Record record(4, "debug " + std::to_string(i));
        sink.OnLogMessage(&record);
    }
    Record error(1, "an error");
    sink.OnLogMessage(&error);
    EXPECT_EQ(echoed, 1) << "only the error is echoed";
    // The error reached Lines() while none of the 300 debug lines did.
    ASSERT_EQ(sink.Lines().size(), 1u);
    const std::vector<std::string> debug = sink.DebugLines();
    ASSERT_EQ(debug.size(), RecordingLogSink::kMaxDebugLines);
    EXPECT_EQ(debug[RecordingLogSink::kFirstDebugLines - 1], "debug 63") << "the first ones stay";
    EXPECT_EQ(debug[RecordingLogSink::kFirstDebugLines], "debug 108");
    EXPECT_EQ(debug.back(), "debug 299");
    EXPECT_EQ(sink.DebugLinesLeftOut(), 44u);
}

TEST(RecordingLogSinkLines, KeepsTheLatestLinesCountsTheRestAndCursorsSeeEachLineOnce) {
    RecordingLogSink sink;
    const auto log = [&sink](int from, int to) {
        for (int i = from; i < to; ++i) {
            Record record(3, "line " + std::to_string(i));
            sink.OnLogMessage(&record);
        }
    };
    const int limit = static_cast<int>(RecordingLogSink::kMaxLines);
    log(0, 10);
    std::uint64_t early = 0;  // a reader that fell behind while lines were dropped
    std::uint64_t steady = 0;
    // LinesSince returns the lines numbered from the cursor on and moves the cursor to the
    // received count, here 10.
    ASSERT_EQ(sink.LinesSince(steady).size(), 10u);
    EXPECT_EQ(steady, 10u);

    // Received reaches 3 * limit and only the last limit lines stay, so 2 * limit are dropped and
    // the first kept line is number 2 * limit.
    log(10, 3 * limit);
    const std::vector<HostLogLine> kept = sink.Lines();
    ASSERT_EQ(kept.size(), RecordingLogSink::kMaxLines);
    EXPECT_EQ(kept.front().text, "line " + std::to_string(2 * limit));
    EXPECT_EQ(kept.back().text, "line " + std::to_string(3 * limit - 1));
    EXPECT_EQ(sink.LinesReceived(), static_cast<std::uint64_t>(3 * limit));
    EXPECT_EQ(sink.LinesDropped(), static_cast<std::uint64_t>(2 * limit));

    // Each reader gets what is still kept of its unseen lines, never a line twice.
    const std::vector<HostLogLine> late = sink.LinesSince(early);
    // early was still 0, far behind the dropped lines, yet it gets only the kMaxLines still kept,
    // starting at the oldest kept one.
    ASSERT_EQ(late.size(), RecordingLogSink::kMaxLines);
    EXPECT_EQ(late.front().text, kept.front().text);
    EXPECT_TRUE(sink.LinesSince(early).empty());
    log(3 * limit, 3 * limit + 2);
    const std::vector<HostLogLine> fresh = sink.LinesSince(early);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].text, "line " + std::to_string(3 * limit));
    EXPECT_EQ(sink.LinesSince(steady).size(), RecordingLogSink::kMaxLines);

    // Letting go of the kept lines does not rewind the count a cursor relies on.
    sink.Clear();
    // The previous call moved steady to 3 * limit + 2, and Clear keeps the received count, so
    // nothing is replayed.
    EXPECT_TRUE(sink.LinesSince(steady).empty());
    log(0, 1);
    EXPECT_EQ(sink.LinesSince(steady).size(), 1u);
    EXPECT_EQ(sink.LinesReceived(), static_cast<std::uint64_t>(3 * limit + 3));
}

// The view takes URL and transport from the last video Open line, skipping audio sessions and
// other lines. The failure comes from the first failed video session, even though a later session
// opened to another host.
TEST(DriverRtspView, TakesTheLatestVideoSessionAndTheFirstVideoFailure) {
    const std::vector<std::string> lines = {
        "norvane::CBaseRTSPClient::Open: audio session to rtsp://10.0.0.7:8554/audio, RTP over UDP to client ports "
        "5000-5001, device 10.0.0.7:80",
        "norvane::CBaseRTSPClient::Run: first failed audio session with device 10.0.0.7:80 (DESCRIBE failed), "
        "transcript:\n  * connect 10.0.0.7:8554: connected",
        "norvane::CBaseRTSPClient::Open: video session to rtsp://10.0.0.7:8554/first, RTP over UDP to client ports "
        "3556-3557, device 10.0.0.7:80",
        "norvane::CBaseRTSPClient::Run: first failed video session with device 10.0.0.7:80 (no connection), "
        "transcript:\n  * connect 10.0.0.7:8554: failed after 1 ms (refused or unreachable)",
        "norvane::CBaseRTSPClient::Open: video session to rtsp://10.0.0.8/second, RTP interleaved in the RTSP "
        "connection, device 10.0.0.7:80",
        "norvane::CBaseRTSPClient::Open: audio session to rtsp://10.0.0.7:9/late, RTP over UDP, device 10.0.0.7:80",
        "norvane::CToviCommonChannel::RequestPost: Cannot send request \"x\" to 10.0.0.7:80",
    };
    const DriverRtspView view = ReadDriverRtspView(lines);
    EXPECT_EQ(view.url, "rtsp://10.0.0.8/second");
    EXPECT_EQ(view.transport, "RTP interleaved in the RTSP connection");
    EXPECT_EQ(view.host, "10.0.0.8");
    EXPECT_EQ(view.port, 554) << "a URL without a port means the standard one";
    // The step is the text in parentheses after the device. The transcript is the lines after the
    // newline, with their leading indentation removed.
    EXPECT_EQ(view.failedSession, "video");
    EXPECT_EQ(view.failedStep, "no connection");
    EXPECT_EQ(view.transcript,
              (std::vector<std::string>{"* connect 10.0.0.7:8554: failed after 1 ms (refused or unreachable)"}));
    EXPECT_EQ(DriverRtspJson(view),
              "{\"url\": \"rtsp://10.0.0.8/second\", \"transport\": \"RTP interleaved in the RTSP connection\", "
              "\"firstFailure\": {\"session\": \"video\", \"step\": \"no connection\", \"lines\": [\"* connect "
              "10.0.0.7:8554: failed after 1 ms (refused or unreachable)\"]}}");
    // With no lines, every field is written as JSON null.
    EXPECT_EQ(DriverRtspJson(ReadDriverRtspView({})), "{\"url\": null, \"transport\": null, \"firstFailure\": null}");
}

}  // namespace
}  // namespace fennocap::host

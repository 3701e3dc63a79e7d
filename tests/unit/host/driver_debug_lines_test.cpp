// The host's side of the driver's debug lines: kept apart from the printed
// log, bounded, and read back into the RTSP view the capture explains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/capture_diagnosis.h"
#include "host/host_log_sink.h"

namespace fennocap::host {
namespace {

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
    ASSERT_EQ(sink.Lines().size(), 1u);
    const std::vector<std::string> debug = sink.DebugLines();
    ASSERT_EQ(debug.size(), RecordingLogSink::kMaxDebugLines);
    EXPECT_EQ(debug[RecordingLogSink::kFirstDebugLines - 1], "debug 63") << "the first ones stay";
    EXPECT_EQ(debug[RecordingLogSink::kFirstDebugLines], "debug 108");
    EXPECT_EQ(debug.back(), "debug 299");
    EXPECT_EQ(sink.DebugLinesLeftOut(), 44u);
}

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
    EXPECT_EQ(view.failedSession, "video");
    EXPECT_EQ(view.failedStep, "no connection");
    EXPECT_EQ(view.transcript,
              (std::vector<std::string>{"* connect 10.0.0.7:8554: failed after 1 ms (refused or unreachable)"}));
    EXPECT_EQ(DriverRtspJson(view),
              "{\"url\": \"rtsp://10.0.0.8/second\", \"transport\": \"RTP interleaved in the RTSP connection\", "
              "\"firstFailure\": {\"session\": \"video\", \"step\": \"no connection\", \"lines\": [\"* connect "
              "10.0.0.7:8554: failed after 1 ms (refused or unreachable)\"]}}");
    EXPECT_EQ(DriverRtspJson(ReadDriverRtspView({})), "{\"url\": null, \"transport\": null, \"firstFailure\": null}");
}

}  // namespace
}  // namespace fennocap::host

#pragma once
// What `capture` works out for itself: the size to ask for when the user
// named none, and why no frame came.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_log_sink.h"

namespace fennocap::host {

// The first resolution a stream capability text offers for `codecKey`
// ("h264", "mpeg4", "mjpeg"; empty: the first codec listed). The text looks
// like "h264(1920x1080,1280x720;1-255;1-30;128-8192;0-127) mjpeg(...)".
std::optional<std::pair<uint16_t, uint16_t>> OfferedResolution(const std::string& capabilities,
                                                               const std::string& codecKey);

// What the driver's debug lines (fennocap/debug_log.h) say about its RTSP
// sessions: where the latest video session went and the first failed
// session's transcript, as the driver logged them (credentials removed).
struct DriverRtspView {
    std::string url;                      // "rtsp://127.0.0.1:554/stream1"; empty: none logged
    std::string transport;                // "RTP over UDP to client ports 3556-3557"
    std::string host;                     // from the URL
    uint16_t port = 0;                    // from the URL; 0 when none was logged
    std::string failedSession;            // "video", "audio", ...
    std::string failedStep;               // "no connection", "DESCRIBE failed", ...
    std::vector<std::string> transcript;  // its lines; empty: no session failed
};

// Asks drivers created from now on in this process for their debug lines
// (fennocap/debug_log.h); the log sink keeps them out of the printed lines.
void AskDriversForDebugLines();

// Video sessions first: another session (audio) counts only without one.
DriverRtspView ReadDriverRtspView(const std::vector<std::string>& debugLines);

// The transcript as printed: a heading and its lines indented; empty when no
// session failed.
std::vector<std::string> TranscriptLines(const DriverRtspView& view);

// The transcript on `out` ("no RTSP session failed" without one).
void PrintTranscript(const DriverRtspView& view, std::FILE* out);
// For a capture that explained itself before any session failed: prints the
// first failed session once it is there; true when it did.
bool PrintLateTranscript(const std::vector<std::string>& debugLines, std::FILE* out);

// The view as a JSON object: {"url", "transport", "firstFailure": {"session",
// "step", "lines"} or null}.
std::string DriverRtspJson(const DriverRtspView& view);

struct NoFramesContext {
    std::string address;
    uint16_t httpPort = 80;
    uint16_t rtspPort = 554;
    bool rtspPortGiven = false;  // --rtsp-port, else the standard port
    std::string stream;          // "recording stream of channel 0"
    std::string transport;       // "unicast RTP over RTSP", "multicast ..."
    std::string asked;           // codec and size asked for
    std::string states;          // the channel states seen so far
    std::vector<HostLogLine> driverLines;
    std::uint64_t driverLinesDropped = 0;  // older lines the log sink no longer keeps
    std::vector<std::string> debugLines;   // the driver's debug lines, if it sent any
};

// Lines that say what the driver is trying and what the host itself sees:
// the RTSP URL and transport from the driver's debug lines, the driver's
// errors and warnings, the first failed session's transcript, and a TCP
// connection attempt to the device's HTTP port and to the RTSP port the
// driver uses (else --rtsp-port or 554).
std::vector<std::string> ExplainNoFrames(const NoFramesContext& context);

}  // namespace fennocap::host

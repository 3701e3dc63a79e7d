#pragma once
// What `capture` works out for itself: the size to ask for when the user
// named none, and why no frame came.

#include <cstdint>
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
};

// Lines that say what the driver is trying and what the host itself sees:
// the driver's errors and warnings, and a TCP connection attempt to the
// device's HTTP and RTSP ports.
std::vector<std::string> ExplainNoFrames(const NoFramesContext& context);

}  // namespace fennocap::host

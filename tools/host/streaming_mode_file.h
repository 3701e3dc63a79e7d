#pragma once
// `fennocap-host capture --multicast` and `--transport`: the driver takes its
// streaming mode and RTP mode from the settings file beside the host
// program, so the host makes sure that file selects the wanted ones. It
// writes a file only where there is none (and removes it again at the end);
// a file that selects something else is left alone and reported.

#include <string>

namespace fennocap::host {

// The driver's reading of a StreamingMode text: 0 unicast, 1 multicast with
// this recorder as primary receiver, 2 multicast.
unsigned StreamingModeOfText(const std::string& text);
// The driver's reading of an RTPMode text: 1 "RTPoverTCP", 2 "RTPoverRTSP",
// 0 for anything else (exact, case-sensitive).
unsigned RtpModeOfText(const std::string& text);

class StreamingModeFile {
public:
    StreamingModeFile() = default;
    ~StreamingModeFile();
    StreamingModeFile(const StreamingModeFile&) = delete;
    StreamingModeFile& operator=(const StreamingModeFile&) = delete;

    // `modeText` as the file holds it ("multicast primary", "multicast"; empty
    // for unicast), `rtpModeText` the RTPMode for every device ("RTPoverRTSP",
    // "RTPoverUDP"; empty: not asked for). Unicast over UDP needs no file, so
    // none is written for it; an existing file is still checked.
    bool Select(const std::string& modeText, const std::string& rtpModeText, std::string& error);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool created_ = false;
};

}  // namespace fennocap::host

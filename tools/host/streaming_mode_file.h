#pragma once
// `fennocap-host capture --multicast`: the driver takes its streaming mode
// from the settings file beside the host program, so the host makes sure
// that file selects the wanted mode. It writes a file only where there is
// none (and removes it again at the end); a file that selects another mode
// is left alone and reported.

#include <string>

namespace fennocap::host {

// The driver's reading of a StreamingMode text: 0 unicast, 1 multicast with
// this recorder as primary receiver, 2 multicast.
unsigned StreamingModeOfText(const std::string& text);

class StreamingModeFile {
public:
    StreamingModeFile() = default;
    ~StreamingModeFile();
    StreamingModeFile(const StreamingModeFile&) = delete;
    StreamingModeFile& operator=(const StreamingModeFile&) = delete;

    // `modeText` as the file holds it ("multicast primary", "multicast").
    bool Select(const std::string& modeText, std::string& error);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool created_ = false;
};

}  // namespace fennocap::host

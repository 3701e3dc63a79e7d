/*
 * Makes the settings file beside the host program agree with the streaming mode and RTP mode a
 * capture asks for. Select writes the file only when the request needs one and none exists; O_EXCL
 * creation never overwrites an existing file, and the destructor removes only a file this object
 * created. Where a file already exists, Select reads its StreamingMode and RTPMode element texts,
 * parses them with the same two functions it uses on the request, and reports any mismatch instead
 * of changing the file. Path() gives the file's name once Select has run.
 */
#include "host/streaming_mode_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/os_services.h"

namespace fennocap::host {
namespace {

// The text of the first <name> element; empty when there is none.
std::string ElementText(const std::string& contents, const std::string& name) {
    // Plain text search: the first opening tag, then the first closing tag after it. Example:
    // "<RTPMode>RTPoverTCP</RTPMode>" yields "RTPoverTCP"; a missing closing tag also yields
    // empty.
    const std::string open = "<" + name + ">";
    const std::size_t begin = contents.find(open);
    if (begin == std::string::npos) {
        return {};
    }
    const std::size_t end = contents.find("</" + name + ">", begin);
    return end == std::string::npos ? std::string() : contents.substr(begin + open.size(), end - begin - open.size());
}

// Both TCP modes run RTP inside the RTSP connection.
bool IsInterleaved(unsigned rtpMode) {
    // Treating 1 and 2 alike means a file with RTPoverTCP satisfies a request for RTPoverRTSP; 0
    // matches neither.
    return rtpMode == 1 || rtpMode == 2;
}

}  // namespace

// ASCII-lowercases, then looks for "primary" only after "multicast": "Multicast Primary" gives 1,
// "primary multicast" 2, empty text 0.
unsigned StreamingModeOfText(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const std::size_t multicast = lower.find("multicast");
    if (multicast == std::string::npos)
        return 0;
    return lower.find("primary", multicast) != std::string::npos ? 1 : 2;
}

// Exact comparison, so "rtpovertcp" or "RTPoverUDP" give 0.
unsigned RtpModeOfText(const std::string& text) {
    if (text == "RTPoverTCP")
        return 1;
    if (text == "RTPoverRTSP")
        return 2;
    return 0;
}

StreamingModeFile::~StreamingModeFile() {
    // Only a file this object created is removed; an existing file stays.
    if (created_) {
        ::unlink(path_.c_str());
    }
}

bool StreamingModeFile::Select(const std::string& modeText, const std::string& rtpModeText, std::string& error) {
    // Set even when nothing is written, so Path() names the file checked.
    path_ = ProgramDirectory() + "Fennocap.xml";
    // Unicast over UDP (both 0) needs no file.
    const bool needsFile = StreamingModeOfText(modeText) != 0 || RtpModeOfText(rtpModeText) != 0;
    std::string contents = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n";
    if (!modeText.empty())
        contents += "  <StreamingMode>" + modeText + "</StreamingMode>\n";
    if (!rtpModeText.empty())
        contents += "  <Default>\n    <RTPMode>" + rtpModeText + "</RTPMode>\n  </Default>\n";
    contents += "</Configuration>\n";
    // O_EXCL makes creation fail with EEXIST when a file exists, so it is never overwritten;
    // without need, no open is tried and errno is not consulted.
    const int descriptor = needsFile ? ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
    if (descriptor >= 0) {
        // Set before the write is checked, so a partly written file is still removed.
        created_ = true;
        const bool written =
            ::write(descriptor, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        ::close(descriptor);
        if (!written) {
            error = "cannot write the settings file " + path_;
        }
        return written;
    }
    // Open errors other than an existing file fail.
    if (needsFile && errno != EEXIST) {
        error = "cannot write the settings file " + path_;
        return false;
    }
    std::ifstream file(path_);
    if (!file) {
        // Only reached with no file needed, since a needed file either was created or exists.
        return true;  // no file: the driver's defaults are what was asked for
    }
    std::stringstream existing;
    existing << file.rdbuf();
    // The mode is always compared: a multicast file fails a unicast request, and a file without
    // StreamingMode reads as unicast.
    if (StreamingModeOfText(ElementText(existing.str(), "StreamingMode")) != StreamingModeOfText(modeText)) {
        error = "the settings file " + path_ +
                " selects another streaming mode; change it or leave out --multicast and --transport";
        return false;
    }
    // The RTP mode is compared only when one was asked for.
    if (!rtpModeText.empty() && IsInterleaved(RtpModeOfText(ElementText(existing.str(), "RTPMode"))) !=
                                    IsInterleaved(RtpModeOfText(rtpModeText))) {
        error = "the settings file " + path_ + " selects another RTP transport; change it or leave out --transport";
        return false;
    }
    return true;
}

}  // namespace fennocap::host

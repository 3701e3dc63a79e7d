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

std::string ModeTextInFile(const std::string& contents) {
    const std::string open = "<StreamingMode>";
    const std::size_t begin = contents.find(open);
    if (begin == std::string::npos) {
        return {};
    }
    const std::size_t end = contents.find("</StreamingMode>", begin);
    return end == std::string::npos ? std::string() : contents.substr(begin + open.size(), end - begin - open.size());
}

}  // namespace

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

StreamingModeFile::~StreamingModeFile() {
    if (created_) {
        ::unlink(path_.c_str());
    }
}

bool StreamingModeFile::Select(const std::string& modeText, std::string& error) {
    path_ = ProgramDirectory() + "Fennocap.xml";
    const std::string contents = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n  <StreamingMode>" +
                                 modeText + "</StreamingMode>\n</Configuration>\n";
    const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (descriptor >= 0) {
        created_ = true;
        const bool written =
            ::write(descriptor, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        ::close(descriptor);
        if (!written) {
            error = "cannot write the settings file " + path_;
        }
        return written;
    }
    if (errno != EEXIST) {
        error = "cannot write the settings file " + path_;
        return false;
    }
    std::ifstream file(path_);
    std::stringstream existing;
    existing << file.rdbuf();
    if (StreamingModeOfText(ModeTextInFile(existing.str())) != StreamingModeOfText(modeText)) {
        error = "the settings file " + path_ + " selects another streaming mode; change it or leave out --multicast";
        return false;
    }
    return true;
}

}  // namespace fennocap::host

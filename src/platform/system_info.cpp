/*
 * Gives the Linux answers about the machine and the process: processor count from sysconf, the
 * executable directory from /proc/self/exe, and the host library's version read from an
 * environment variable the host sets.
 */
#include "platform/system_info.h"

#include <unistd.h>

#include <strings.h>
#include <cstdlib>
#include <thread>
#include <vector>

namespace norvane::platform {

uint32_t ProcessorCount() {
    // Computed once by a thread-safe static initializer. A sysconf result below 1 falls back to
    // hardware_concurrency, and a 0 from that becomes 1.
    static const uint32_t count = [] {
        long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (online < 1) {
            unsigned hardware = std::thread::hardware_concurrency();
            return hardware == 0 ? 1u : hardware;
        }
        return static_cast<uint32_t>(online);
    }();
    return count;
}

std::string HostExecutableDirectory() {
    std::vector<char> buffer(4096);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // A link that fills the whole buffer may have been cut off, so it counts as a failure, like an
    // error.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size() - 1) {
        return {};
    }
    std::string path(buffer.data(), static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash + 1);
}

bool GetFileVersion(const std::string& fileName, FileVersion& version) {
    if (strcasecmp(fileName.c_str(), kHostLibraryName) != 0) {
        return false;
    }
    const char* presented = std::getenv(kHostLibraryVersionVariable);
    if (presented == nullptr) {
        return false;
    }
    return ParseFileVersion(presented, version);
}

}  // namespace norvane::platform

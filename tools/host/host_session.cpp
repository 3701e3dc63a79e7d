/*
 * Holds what every driver-opening subcommand shares: reading device options into a
 * DeviceDescription, checking the host version and exporting it through an environment variable,
 * finding and loading the driver library, and printing log lines as text or JSON. PrepareHost is
 * the usual entry. It applies --host-version before it loads the library, so the variable is in
 * place before any driver is created.
 */
#include "host/host_session.h"

#include <cstdio>
#include <cstdlib>

#include "fennocap/host_version.h"
#include "host/json_text.h"
#include "host/os_services.h"

namespace fennocap::host {

const std::vector<std::string>& DeviceOptionNames() {
    static const std::vector<std::string> names = {"address",  "port",  "user",  "password", "model",
                                                   "channels", "codec", "param", "library",  "host-version"};
    return names;
}

bool ReadDeviceOptions(const CommandLine& options, DeviceDescription& description, std::string& error) {
    // Options that are not given leave the description's current values, so callers can preset
    // defaults.
    description.address = options.GetOr("address", description.address);
    description.user = options.GetOr("user", description.user);
    description.password = options.GetOr("password", description.password);
    description.model = options.GetOr("model", description.model);
    // A missing option yields no value and leaves `error` empty, so it is skipped; only a set
    // `error` stops parsing.
    if (auto port = options.GetNumber("port", 1, 65535, error)) {
        description.port = static_cast<uint16_t>(*port);
    } else if (!error.empty()) {
        return false;
    }
    if (auto channels = options.GetNumber("channels", 1, 256, error)) {
        description.channelCount = static_cast<uint32_t>(*channels);
    } else if (!error.empty()) {
        return false;
    }
    if (auto codec = options.GetNumber("codec", 0, 5, error)) {
        description.defaultCodec = static_cast<uint32_t>(*codec);
    } else if (!error.empty()) {
        return false;
    }
    for (const std::string& parameter : options.GetAll("param")) {
        size_t equals = parameter.find('=');
        std::string index = parameter.substr(0, equals);
        // The index must be 1 to 9 digits, which keeps stoul within 32 bits. For example, "3=low"
        // sets parameter 3 to "low", while "0=x", "=x" and "x" are rejected.
        bool valid = equals != std::string::npos && !index.empty() && index.size() <= 9 &&
                     index.find_first_not_of("0123456789") == std::string::npos;
        if (!valid || std::stoul(index) == 0) {
            error = "--param needs N=TEXT with N a number from 1, got \"" + parameter + "\"";
            return false;
        }
        // The text after the first '=' is kept whole, including any further '=' signs. A repeated
        // index keeps the last value.
        description.driverParameters[static_cast<uint32_t>(std::stoul(index))] = parameter.substr(equals + 1);
    }
    return true;
}

bool PresentHostVersion(const std::string& version, std::string& error) {
    int parts = 0;
    size_t position = 0;
    // Splits on dots; each part must be 1 to 5 digits and at most 65535. Reaching the end sets
    // position to size()+1, the success marker checked below. For example, "1.2" ends with
    // position 4 and two parts, while "1." stops on the empty part at position 2 and fails.
    while (position <= version.size()) {
        size_t dot = version.find('.', position);
        std::string part = version.substr(position, dot == std::string::npos ? std::string::npos : dot - position);
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(part) > 65535) {
            break;
        }
        ++parts;
        if (dot == std::string::npos) {
            position = version.size() + 1;
            break;
        }
        position = dot + 1;
    }
    if (position != version.size() + 1 || parts < 2 || parts > 4) {
        error = "--host-version needs MAJOR.MINOR[.BUILD[.REVISION]], got \"" + version + "\"";
        return false;
    }
    // Written to the process environment, so it reaches drivers created later in this process.
    SetEnvironmentValue(norvane::ipcapture::kHostLibraryVersionVariable, version);
    return true;
}

std::unique_ptr<DriverLibrary> LoadDriverLibrary(const CommandLine& options, std::string& error) {
    std::string path = options.GetOr("library", DefaultDriverLibraryPath());
    // An empty path, from neither --library nor a default, is reported without trying to load.
    if (path.empty()) {
        error = "no driver library found; give --library PATH";
        return nullptr;
    }
    return DriverLibrary::Load(path, error);
}

void PrintLogLine(const HostLogLine& line, std::FILE* out) {
    std::fprintf(out, "[level %u] %s\n", static_cast<unsigned>(line.level), line.text.c_str());
    // Flushed per line so that lines appear at once when output is piped.
    std::fflush(out);
}

void PrintLogLineJson(const HostLogLine& line) {
    std::printf("{\"event\":\"log\",\"level\":%u,\"text\":%s}\n", static_cast<unsigned>(line.level),
                JsonString(line.text).c_str());
    std::fflush(stdout);
}

std::unique_ptr<DriverLibrary> PrepareHost(const CommandLine& options) {
    std::string error;
    // The version is checked and presented before the library is loaded.
    if (auto version = options.Get("host-version")) {
        if (!PresentHostVersion(*version, error)) {
            std::fprintf(stderr, "fennocap-host: %s\n", error.c_str());
            return nullptr;
        }
    }
    std::unique_ptr<DriverLibrary> library = LoadDriverLibrary(options, error);
    if (library == nullptr) {
        std::fprintf(stderr, "fennocap-host: cannot load the driver library: %s\n", error.c_str());
    }
    return library;
}

}  // namespace fennocap::host

#include "host/capture_diagnosis.h"

#include <cstdio>

#include "host/os_services.h"

namespace fennocap::host {
namespace {

constexpr int kProbeTimeoutMs = 2000;
constexpr std::size_t kDriverLinesShown = 4;

std::string PortView(const std::string& address, uint16_t port) {
    std::string detail;
    switch (ProbeTcpPort(address, port, kProbeTimeoutMs, detail)) {
        case TcpProbeResult::kAccepted:
            return "accepts connections";
        case TcpProbeResult::kRefused:
            return "connection refused: nothing listens there";
        case TcpProbeResult::kTimedOut:
            return "no answer within 2 s (timed out: a firewall, or the device is unreachable)";
        case TcpProbeResult::kNotChecked:
            return "not checked (" + detail + ")";
        case TcpProbeResult::kFailed:
            break;
    }
    return "connection failed: " + detail;
}

}  // namespace

std::optional<std::pair<uint16_t, uint16_t>> OfferedResolution(const std::string& capabilities,
                                                               const std::string& codecKey) {
    std::size_t open = std::string::npos;
    for (std::size_t at = 0; at < capabilities.size();) {
        const std::size_t paren = capabilities.find('(', at);
        if (paren == std::string::npos)
            break;
        std::size_t nameStart = capabilities.find_last_of(' ', paren);
        nameStart = nameStart == std::string::npos || nameStart < at ? at : nameStart + 1;
        if (codecKey.empty() || capabilities.compare(nameStart, paren - nameStart, codecKey) == 0) {
            open = paren;
            break;
        }
        const std::size_t close = capabilities.find(')', paren);
        if (close == std::string::npos)
            break;
        at = close + 1;
    }
    if (open == std::string::npos)
        return std::nullopt;
    const std::size_t end = capabilities.find_first_of(";)", open);
    const std::string list =
        capabilities.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        unsigned width = 0;
        unsigned height = 0;
        char extra = 0;
        const std::string entry = list.substr(at, comma - at);
        if (std::sscanf(entry.c_str(), "%ux%u%c", &width, &height, &extra) == 2 && width > 0 && height > 0 &&
            width <= 65535 && height <= 65535)
            return std::make_pair(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        at = comma + 1;
    }
    return std::nullopt;
}

std::vector<std::string> ExplainNoFrames(const NoFramesContext& context) {
    std::vector<std::string> lines;
    lines.push_back("the driver is trying: the " + context.stream + ", " + context.asked + ", " + context.transport +
                    " from rtsp://" + context.address +
                    ":<RTSP port>/..., the port the device names in its "
                    "Server.RTSP settings (554 when it names none)");
    lines.push_back("channel state so far: " +
                    (context.states.empty() ? std::string("(not reported)") : context.states));
    std::vector<const HostLogLine*> problems;
    for (const HostLogLine& line : context.driverLines) {
        if (line.level == 1 || line.level == 2)
            problems.push_back(&line);
    }
    if (problems.empty()) {
        lines.push_back("the driver reported no error or warning");
    } else {
        lines.push_back("the driver reported " + std::to_string(problems.size()) + " error(s) or warning(s)" +
                        (problems.size() > kDriverLinesShown ? ", the last ones:" : ":"));
        for (std::size_t i = problems.size() > kDriverLinesShown ? problems.size() - kDriverLinesShown : 0;
             i < problems.size(); ++i)
            lines.push_back("  [level " + std::to_string(problems[i]->level) + "] " + problems[i]->text);
    }
    lines.push_back("host view: HTTP " + context.address + ":" + std::to_string(context.httpPort) + " " +
                    PortView(context.address, context.httpPort));
    lines.push_back("host view: RTSP " + context.address + ":" + std::to_string(context.rtspPort) +
                    (context.rtspPortGiven ? " (--rtsp-port) " : " (the standard port; --rtsp-port checks another) ") +
                    PortView(context.address, context.rtspPort));
    return lines;
}

}  // namespace fennocap::host

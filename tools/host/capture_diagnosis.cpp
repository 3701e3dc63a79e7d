/*
 * Reads the driver's debug lines to recover the RTSP URL, transport and first failed session, then
 * renders that view in several ways: printed lines, JSON, or a no-frame explanation that adds the
 * driver's warnings and live TCP probes of the device's ports. ReadDriverRtspView is the shared
 * parser, and every other function here except OfferedResolution works from the DriverRtspView it
 * returns. AskDriversForDebugLines only sets an environment value, so it has to run before the
 * drivers whose lines will be parsed are created. OfferedResolution stands apart: it picks a size
 * from a stream capability text.
 */
#include "host/capture_diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fennocap/debug_log.h"
#include "host/json_text.h"
#include "host/os_services.h"

namespace fennocap::host {
namespace {

// PortView waits this long for a connection; the "2 s" in its timed-out message must match this
// value.
constexpr int kProbeTimeoutMs = 2000;
constexpr std::size_t kDriverLinesShown = 4;

// Returns a phrase that finishes a "host view: ... address:port " line; kFailed and any unlisted
// result fall through to the probe's own detail text.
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

// Both prefixes are matched only at the start of a debug line, and the text after them is parsed
// by position.
constexpr const char* kSessionPrefix = "norvane::CBaseRTSPClient::Open: ";
constexpr const char* kFailurePrefix = "norvane::CBaseRTSPClient::Run: first failed ";

// Matches any session name ending in "video", including "video" itself; names shorter than five
// characters never match.
bool IsVideoSession(const std::string& session) {
    return session.size() >= 5 && session.compare(session.size() - 5, 5, "video") == 0;
}

// "rtsp://host:port/..." -> host and port (554 when the URL names none).
void SplitUrl(const std::string& url, std::string& host, uint16_t& port) {
    // Without "://", host and port keep whatever values the caller already had.
    const std::size_t authority = url.find("://");
    if (authority == std::string::npos)
        return;
    std::size_t start = authority + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start)
        start = at + 1;
    const std::string hostPort = url.substr(start, end - start);
    const std::size_t colon = hostPort.rfind(':');
    host = hostPort.substr(0, colon);
    port = 554;
    if (colon != std::string::npos) {
        char* tail = nullptr;
        const unsigned long value = std::strtoul(hostPort.c_str() + colon + 1, &tail, 10);
        // A port is taken only when digits run to the end and fall in 1..65535; ":0", ":99999" or
        // ":80x" leave it at 554.
        if (tail != hostPort.c_str() + colon + 1 && *tail == '\0' && value > 0 && value <= 65535)
            port = static_cast<uint16_t>(value);
    }
}

}  // namespace

void AskDriversForDebugLines() {
    SetEnvironmentValue(norvane::ipcapture::kDebugLogVariable, "1");
}

// Latest video URL wins, and an audio URL counts only until a video one is seen. For failures, the
// first video failure is kept; a non-video failure is kept only while no transcript is held, and a
// later video failure replaces it.
DriverRtspView ReadDriverRtspView(const std::vector<std::string>& debugLines) {
    DriverRtspView view;
    bool videoUrl = false;
    bool videoFailure = false;
    for (const std::string& line : debugLines) {
        if (line.rfind(kSessionPrefix, 0) == 0) {
            // "<session> session to <url>, <transport>, device <name>"
            const std::string rest = line.substr(std::string(kSessionPrefix).size());
            const std::size_t to = rest.find(" session to ");
            // 12 is the length of " session to "; the URL runs from there to the next ", ".
            const std::size_t urlEnd = to == std::string::npos ? to : rest.find(", ", to + 12);
            const std::size_t device = rest.rfind(", device ");
            // Malformed lines are skipped, including any whose ", device " comes before the URL
            // ends.
            if (urlEnd == std::string::npos || device == std::string::npos || device < urlEnd)
                continue;
            const bool video = IsVideoSession(rest.substr(0, to));
            if (videoUrl && !video)
                continue;
            videoUrl = videoUrl || video;
            view.url = rest.substr(to + 12, urlEnd - to - 12);
            view.transport = rest.substr(urlEnd + 2, device - urlEnd - 2);
            // Overwrites host and port from this URL, so they always describe the URL being kept.
            SplitUrl(view.url, view.host, view.port);
        } else if (line.rfind(kFailurePrefix, 0) == 0 && !videoFailure) {
            // "<session> session with device <name> (<step>), transcript:\n  <line>..."
            const std::string rest = line.substr(std::string(kFailurePrefix).size());
            const std::size_t with = rest.find(" session with device ");
            const std::size_t headingEnd = rest.find(", transcript:");
            // Searching backward from ", transcript:" finds the parentheses that hold the step.
            const std::size_t open = rest.rfind(" (", headingEnd);
            if (with == std::string::npos || headingEnd == std::string::npos || open == std::string::npos ||
                open < with || (!view.transcript.empty() && !IsVideoSession(rest.substr(0, with))))
                continue;
            view.failedSession = rest.substr(0, with);
            videoFailure = IsVideoSession(view.failedSession);
            // The -3 drops " (" and the closing ")": "video session with device cam (DESCRIBE
            // failed), transcript:" gives "DESCRIBE failed".
            view.failedStep = rest.substr(open + 2, headingEnd - open - 3);
            view.transcript.clear();
            // Each line after the heading's newline becomes one entry; the heading itself is not
            // stored.
            for (std::size_t at = rest.find('\n', headingEnd); at != std::string::npos;) {
                const std::size_t next = rest.find('\n', at + 1);
                std::string entry = rest.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
                // Strips leading spaces; a line of only spaces becomes an empty entry.
                entry.erase(0, std::min(entry.find_first_not_of(' '), entry.size()));
                view.transcript.push_back(entry);
                at = next;
            }
        }
    }
    return view;
}

std::vector<std::string> TranscriptLines(const DriverRtspView& view) {
    std::vector<std::string> lines;
    // An empty result means no failure; PrintTranscript and ExplainNoFrames both rely on this.
    if (view.failedSession.empty())
        return lines;
    lines.push_back("first failed RTSP session (" + view.failedSession + ", " + view.failedStep +
                    "), as the driver logged it (credentials removed):");
    for (const std::string& entry : view.transcript)
        lines.push_back("  " + entry);
    return lines;
}

void PrintTranscript(const DriverRtspView& view, std::FILE* out) {
    const std::vector<std::string> lines = TranscriptLines(view);
    if (lines.empty())
        std::fprintf(out, "no RTSP session failed\n");
    for (const std::string& line : lines)
        std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

// Re-parses all the lines on every call and returns false while no session has failed, so a caller
// can simply call it again later.
bool PrintLateTranscript(const std::vector<std::string>& debugLines, std::FILE* out) {
    const DriverRtspView view = ReadDriverRtspView(debugLines);
    if (view.failedSession.empty())
        return false;
    std::fprintf(out, "still no frame; the driver has since logged:\n");
    // Indents the transcript lines under this line's own header, two spaces deeper than
    // TranscriptLines already does.
    for (const std::string& line : TranscriptLines(view))
        std::fprintf(out, "  %s\n", line.c_str());
    std::fflush(out);
    return true;
}

std::string DriverRtspJson(const DriverRtspView& view) {
    // transport is tested on url because both come from the same session line; without a URL both
    // are null.
    std::string json = "{\"url\": " + (view.url.empty() ? std::string("null") : JsonString(view.url)) +
                       ", \"transport\": " + (view.url.empty() ? std::string("null") : JsonString(view.transport)) +
                       ", \"firstFailure\": ";
    if (view.failedSession.empty())
        return json + "null}";
    json += "{\"session\": " + JsonString(view.failedSession) + ", \"step\": " + JsonString(view.failedStep) +
            ", \"lines\": [";
    for (std::size_t i = 0; i < view.transcript.size(); ++i)
        json += (i == 0 ? "" : ", ") + JsonString(view.transcript[i]);
    return json + "]}}";
}

// Walks "name(...)" groups left to right; a group's name is the text between the last space before
// '(' and the '(' itself.
std::optional<std::pair<uint16_t, uint16_t>> OfferedResolution(const std::string& capabilities,
                                                               const std::string& codecKey) {
    std::size_t open = std::string::npos;
    for (std::size_t at = 0; at < capabilities.size();) {
        const std::size_t paren = capabilities.find('(', at);
        if (paren == std::string::npos)
            break;
        std::size_t nameStart = capabilities.find_last_of(' ', paren);
        // When no space lies after the current position, the name starts right there.
        nameStart = nameStart == std::string::npos || nameStart < at ? at : nameStart + 1;
        if (codecKey.empty() || capabilities.compare(nameStart, paren - nameStart, codecKey) == 0) {
            open = paren;
            break;
        }
        // A nonmatching group is skipped up to its ')'; an unclosed group ends the search.
        const std::size_t close = capabilities.find(')', paren);
        if (close == std::string::npos)
            break;
        at = close + 1;
    }
    if (open == std::string::npos)
        return std::nullopt;
    // The resolution list is the first ';'-separated field, or the whole group when it has no ';'.
    const std::size_t end = capabilities.find_first_of(";)", open);
    const std::string list =
        capabilities.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
    // The <= lets the entry after the last comma be tried; entries that do not parse are passed
    // over.
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        unsigned width = 0;
        unsigned height = 0;
        char extra = 0;
        const std::string entry = list.substr(at, comma - at);
        // sscanf returns exactly 2 only when nothing follows the height, so "1920x1080" gives
        // (1920,1080) but "1920x1080p" returns 3 and is skipped.
        if (std::sscanf(entry.c_str(), "%ux%u%c", &width, &height, &extra) == 2 && width > 0 && height > 0 &&
            width <= 65535 && height <= 65535)
            return std::make_pair(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        at = comma + 1;
    }
    return std::nullopt;
}

// Lines come in a fixed order: the session tried, the channel states, driver problems, the
// transcript, then port probes, each of which opens a TCP connection.
std::vector<std::string> ExplainNoFrames(const NoFramesContext& context) {
    std::vector<std::string> lines;
    const DriverRtspView rtsp = ReadDriverRtspView(context.debugLines);
    if (!rtsp.url.empty()) {
        lines.push_back("the driver is trying: the " + context.stream + ", " + context.asked + ", " +
                        context.transport + " from " + rtsp.url + ", " + rtsp.transport +
                        " (from the driver's debug log)");
    } else {
        lines.push_back("the driver is trying: the " + context.stream + ", " + context.asked + ", " +
                        context.transport + " from rtsp://" + context.address +
                        ":<RTSP port>/..., the port the device names in its "
                        "Server.RTSP settings (554 when it names none); it has not logged a session yet");
    }
    lines.push_back("channel state so far: " +
                    (context.states.empty() ? std::string("(not reported)") : context.states));
    std::vector<const HostLogLine*> problems;
    for (const HostLogLine& line : context.driverLines) {
        // Levels 1 and 2 are the ones counted as errors or warnings.
        if (line.level == 1 || line.level == 2)
            problems.push_back(&line);
    }
    // This suffix appears only when the log sink has dropped older lines.
    const std::string among = context.driverLinesDropped == 0
                                  ? std::string()
                                  : " among its last " + std::to_string(context.driverLines.size()) + " lines (" +
                                        std::to_string(context.driverLinesDropped) + " earlier ones not kept)";
    if (problems.empty()) {
        lines.push_back("the driver reported no error or warning" + among);
    } else {
        lines.push_back("the driver reported " + std::to_string(problems.size()) + " error(s) or warning(s)" + among +
                        (problems.size() > kDriverLinesShown ? ", the last ones:" : ":"));
        // Shows at most the last four; with 7 problems, indices 3 to 6 are printed.
        for (std::size_t i = problems.size() > kDriverLinesShown ? problems.size() - kDriverLinesShown : 0;
             i < problems.size(); ++i)
            lines.push_back("  [level " + std::to_string(problems[i]->level) + "] " + problems[i]->text);
    }
    if (rtsp.failedSession.empty()) {
        lines.push_back("no RTSP session has failed so far");
    } else {
        for (const std::string& line : TranscriptLines(rtsp))
            lines.push_back(line);
    }
    lines.push_back("host view: HTTP " + context.address + ":" + std::to_string(context.httpPort) + " " +
                    PortView(context.address, context.httpPort));
    // The port is nonzero only once a session URL has been parsed.
    if (rtsp.port != 0) {
        const std::string host = rtsp.host.empty() ? context.address : rtsp.host;
        lines.push_back("host view: RTSP " + host + ":" + std::to_string(rtsp.port) + " (the port the driver uses) " +
                        PortView(host, rtsp.port));
    }
    // The user's or standard port is probed when the driver logged no URL, or when --rtsp-port
    // differs from the driver's port, so the same port is never probed twice.
    if (rtsp.port == 0 || (context.rtspPortGiven && context.rtspPort != rtsp.port)) {
        lines.push_back(
            "host view: RTSP " + context.address + ":" + std::to_string(context.rtspPort) +
            (context.rtspPortGiven ? " (--rtsp-port) " : " (the standard port; --rtsp-port checks another) ") +
            PortView(context.address, context.rtspPort));
    }
    return lines;
}

}  // namespace fennocap::host

#include "media/rtsp_transcript.h"

#include <algorithm>
#include <cctype>

#include "base/idriver.h"
#include "base/log_levels.h"
#include "media/rtsp_text.h"

namespace norvane {

namespace {

constexpr const char* kOpenMethod = "norvane::CBaseRTSPClient::Open";
constexpr const char* kRunMethod = "norvane::CBaseRTSPClient::Run";
constexpr std::string_view kRemoved = "***";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && rtsp_text::ToLower(text.substr(0, prefix.size())) == prefix;
}

bool IsKeyCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

bool IsCredentialKey(std::string_view key) {
    const std::string lowered = rtsp_text::ToLower(key);
    for (const char* part : {"pass", "pwd", "secret", "token"}) {
        if (lowered.find(part) != std::string::npos)
            return true;
    }
    for (const char* whole : {"user", "username", "usr", "login", "auth", "uid", "key", "apikey", "api_key"}) {
        if (lowered == whole)
            return true;
    }
    return false;
}

// Replaces the user information of every URL ("scheme://user:pass@host").
// Each '@' is traced back to the "://" before it, over anything but blanks
// and quotes: a password holding an unencoded '/' is still found, at the
// price of also hiding the host of a URL with an '@' in its path.
std::string RemoveUrlUserInfo(std::string_view line) {
    std::string out(line);
    for (std::size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + 1)) {
        std::size_t start = at;
        while (start > 0 && std::string_view(" \t\"'<>").find(out[start - 1]) == std::string_view::npos &&
               !(start >= 3 && out.compare(start - 3, 3, "://") == 0))
            --start;
        if (start >= 3 && start < at && out.compare(start - 3, 3, "://") == 0) {
            out.replace(start, at - start, kRemoved);
            at = start + kRemoved.size();
        }
    }
    return out;
}

// Replaces the value of every key=value whose key names a credential.
std::string RemoveCredentialParameters(std::string_view line) {
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t equals = line.find('=', at);
        if (equals == std::string_view::npos)
            break;
        std::size_t keyStart = equals;
        while (keyStart > at && IsKeyCharacter(line[keyStart - 1]))
            --keyStart;
        std::size_t valueEnd = line.find_first_of("&; \t\r\n\",'", equals + 1);
        if (valueEnd == std::string_view::npos)
            valueEnd = line.size();
        out.append(line.substr(at, equals + 1 - at));
        if (keyStart < equals && IsCredentialKey(line.substr(keyStart, equals - keyStart)) && valueEnd > equals + 1)
            out.append(kRemoved);
        else
            out.append(line.substr(equals + 1, valueEnd - equals - 1));
        at = valueEnd;
    }
    out.append(line.substr(std::min(at, line.size())));
    return out;
}

std::string Bounded(std::string text) {
    if (text.size() > CRtspTranscript::kMaxEntryBytes) {
        text.resize(CRtspTranscript::kMaxEntryBytes);
        text += "...";
    }
    return text;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;  // the end of the header block
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

}  // namespace

namespace rtsp_transcript {

std::string RemoveCredentials(std::string_view line) {
    for (std::string_view header : {"authorization:", "proxy-authorization:"}) {
        if (StartsWithNoCase(line, header)) {
            std::string_view value = line.substr(header.size());
            value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
            const std::string_view scheme = value.substr(0, value.find_first_of(" \t"));
            return std::string(line.substr(0, header.size())) + " " +
                   RemoveCredentialParameters(RemoveUrlUserInfo(scheme)) + " (credentials removed)";
        }
    }
    return RemoveCredentialParameters(RemoveUrlUserInfo(line));
}

std::string TransportText(std::uint32_t transport, std::uint16_t clientRtpPort, std::uint16_t clientRtcpPort) {
    switch (transport) {
        case kRtpOverUdp:
            if (clientRtpPort == 0)
                return "RTP over UDP";
            return "RTP over UDP to client ports " + std::to_string(clientRtpPort) + "-" +
                   std::to_string(clientRtcpPort);
        case kRtpOverTcp:
            return "RTP over TCP";
        case kRtpInterleaved:
            return "RTP interleaved in the RTSP connection";
        default:
            return "transport " + std::to_string(transport);
    }
}

}  // namespace rtsp_transcript

CRtspTranscript::CRtspTranscript(IDriver* driver, std::string instanceName)
    : driver_(driver), instanceName_(std::move(instanceName)) {}

void CRtspTranscript::Begin(const RtspClientSettings& settings, std::uint32_t transport) {
    const std::string url =
        rtsp_transcript::RemoveCredentials(rtsp_request::BaseUrl({}, settings.host, settings.port, settings.path));
    const std::string target =
        url + ", " + rtsp_transcript::TransportText(transport, settings.clientRtpPort, settings.clientRtcpPort);
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.clear();
        leftOut_ = 0;
        sessionFailed_ = false;
        target_ = settings.host + ":" + std::to_string(settings.port);
        connectStart_ = std::chrono::steady_clock::now();
        changed = target != lastLoggedTarget_;
        lastLoggedTarget_ = target;
    }
    if (changed && driver_ != nullptr) {
        std::string device;
        driver_->GetDeviceName(device);
        driver_->Log(kLogSuppressed, "%s: %s session to %s, device %s", kOpenMethod, instanceName_.c_str(),
                     target.c_str(), device.c_str());
    }
}

void CRtspTranscript::Connected(bool connected, std::uint32_t timeoutMs) {
    std::string target;
    std::uint64_t elapsedMs = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        target = target_;
        elapsedMs = std::uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connectStart_)
                .count());
    }
    std::string entry = "* connect " + target + ": ";
    if (connected) {
        entry += "connected";
    } else if (timeoutMs >= 200 && elapsedMs + 100 >= timeoutMs) {
        entry += "no connection within " + std::to_string(timeoutMs) + " ms (timed out)";
    } else {
        // A refusal comes back at once; a silent peer takes the whole wait.
        entry += "failed after " + std::to_string(elapsedMs) + " ms (refused or unreachable)";
    }
    Add(std::move(entry));
    if (!connected)
        Failed("no connection");
}

void CRtspTranscript::Sent(std::string_view request) {
    const std::vector<std::string_view> lines = Lines(request);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0 || StartsWithNoCase(lines[i], "authorization:") || StartsWithNoCase(lines[i], "transport:"))
            Add("> " + rtsp_transcript::RemoveCredentials(lines[i]));
    }
}

void CRtspTranscript::Received(std::string_view reply) {
    const std::vector<std::string_view> lines = Lines(reply);
    if (lines.empty()) {
        Add("< (no reply: the connection closed, the wait timed out or the session stopped)");
        return;
    }
    std::string entry = "< " + rtsp_transcript::RemoveCredentials(lines[0]);
    std::string schemes;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!StartsWithNoCase(lines[i], "www-authenticate:"))
            continue;
        std::string_view value = lines[i].substr(17);
        value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
        schemes += (schemes.empty() ? "" : ", ") +
                   rtsp_transcript::RemoveCredentials(value.substr(0, value.find_first_of(" \t")));
    }
    if (!schemes.empty())
        entry += " (offers " + schemes + ")";
    Add(std::move(entry));
}

void CRtspTranscript::Failed(const char* step) {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (sessionFailed_)
            return;
        sessionFailed_ = true;
        if (failureLogged_)
            return;
        failureLogged_ = true;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (i == kHeadEntries && leftOut_ != 0)
                text += "\n  ... " + std::to_string(leftOut_) + " line(s) left out";
            text += "\n  " + entries_[i];
        }
    }
    if (driver_ == nullptr)
        return;
    std::string device;
    driver_->GetDeviceName(device);
    driver_->Log(kLogSuppressed, "%s: first failed %s session with device %s (%s), transcript:%s", kRunMethod,
                 instanceName_.c_str(), device.c_str(), step, text.c_str());
}

bool CRtspTranscript::FailureLogged() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return failureLogged_;
}

void CRtspTranscript::Add(std::string entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    // After the failure the session only tears down; nothing more is kept.
    if (sessionFailed_)
        return;
    if (entries_.size() >= kMaxEntries) {
        entries_.erase(entries_.begin() + kHeadEntries);
        ++leftOut_;
    }
    entries_.push_back(Bounded(std::move(entry)));
}

}  // namespace norvane

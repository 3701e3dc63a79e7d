/*
 * Turns text control lines into changes to a running Device. ApplyControlCommand splits the line
 * into words, matches the first word together with an allowed word count, and checks numbers
 * through Number. It then writes to the media fault set, the HTTP fault list, the credential fault
 * or the device clock. SetRtpShares and ParseFaultRule handle the two commands with structured
 * arguments. The reply is "ok" or an "error:" text.
 */
#include "camsim/control_commands.h"

#include <exception>
#include <optional>
#include <sstream>
#include <vector>

#include "camsim/device.h"
#include "camsim/media/device_media.h"

namespace camsim {
namespace {

// Runs of blanks collapse, so extra spaces do not change the word count.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A whole decimal number, or nothing.
std::optional<long> Number(const std::string& text) {
    try {
        // Requiring every character to be used rejects trailing text: "12" and "-1" give a value,
        // while "12ms", "" and out-of-range text give nothing.
        std::size_t used = 0;
        const long value = std::stol(text, &used);
        if (used == text.size())
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Matches only exactly one argument of "on" or "off"; anything else falls through to the
// unknown-command reply.
std::optional<bool> OnOff(const std::vector<std::string>& words) {
    if (words.size() != 2)
        return std::nullopt;
    if (words[1] == "on")
        return true;
    if (words[1] == "off")
        return false;
    return std::nullopt;
}

// Starts from the current RTP faults with the three shares zeroed, so unnamed shares become 0 and
// the other fields, such as the sender clock offset, stay. For example, "rtp drop=5" leaves
// reorder and duplicate at 0. A repeated name takes its last value. A bad word returns before
// SetRtp, leaving the faults unchanged.
std::string SetRtpShares(Device& device, const std::vector<std::string>& words) {
    MediaFaults& faults = device.Media().Server().Faults();
    RtpFaults rtp = faults.Rtp();
    rtp.dropPercent = rtp.reorderPercent = rtp.duplicatePercent = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::size_t equals = words[i].find('=');
        const std::string name = words[i].substr(0, equals);
        const auto percent = equals == std::string::npos ? std::nullopt : Number(words[i].substr(equals + 1));
        if (!percent || *percent < 0 || *percent > 100)
            return "error: rtp takes drop=P reorder=P duplicate=P (0..100)";
        int* share = name == "drop"        ? &rtp.dropPercent
                     : name == "reorder"   ? &rtp.reorderPercent
                     : name == "duplicate" ? &rtp.duplicatePercent
                                           : nullptr;
        if (share == nullptr)
            return "error: rtp takes drop=P reorder=P duplicate=P (0..100)";
        *share = static_cast<int>(*percent);
    }
    faults.SetRtp(rtp);
    return "ok";
}

}  // namespace

// Splits on every colon, so the path prefix cannot contain one; 2 to 4 parts are accepted. The
// value is a status for Status rules and milliseconds of delay otherwise, and an empty value
// leaves that field as it was. With a Status kind, "KIND:/cgi:503:2" gives status 503 and
// remaining 2. Fields are written as parsing goes, so a later failure can leave rule partly
// filled.
bool ParseFaultRule(const std::string& text, FaultRule& rule) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 4)
        return false;
    const auto kind = ParseFaultKind(parts[0]);
    if (!kind)
        return false;
    rule.kind = *kind;
    rule.pathPrefix = parts[1];
    if (parts.size() >= 3 && !parts[2].empty()) {
        const auto value = Number(parts[2]);
        if (!value)
            return false;
        if (rule.kind == FaultKind::Status) {
            rule.status = static_cast<int>(*value);
        } else {
            rule.delay = std::chrono::milliseconds(*value);
        }
    }
    if (parts.size() == 4) {
        const auto count = Number(parts[3]);
        if (!count)
            return false;
        rule.remaining = static_cast<int>(*count);
    }
    return true;
}

std::string ApplyControlCommand(Device& device, const std::string& line) {
    const std::vector<std::string> words = Words(line);
    if (words.empty())
        return "error: empty command";
    const std::string& command = words[0];
    MediaFaults& media = device.Media().Server().Faults();
    if (command == "restart" && words.size() == 1) {
        device.Restart();
    } else if (command == "rtp-cut" && OnOff(words)) {
        media.SetLiveCut(*OnOff(words));
    } else if (command == "rtp") {
        return SetRtpShares(device, words);
    } else if (command == "rtsp-fail" && (words.size() == 3 || words.size() == 4)) {
        const auto status = Number(words[2]);
        // COUNT defaults to -1, which means until cleared. STATUS must be 100..999 and COUNT at
        // least -1.
        const auto count = words.size() == 4 ? Number(words[3]) : std::optional<long>(-1);
        if (!status || *status < 100 || *status > 999 || !count || *count < -1)
            return "error: rtsp-fail takes METHOD STATUS [COUNT]";
        media.FailMethod(words[1], static_cast<int>(*status), static_cast<int>(*count));
    } else if (command == "rtsp-close" && (words.size() == 2 || words.size() == 3)) {
        // COUNT defaults to a single request.
        const auto count = words.size() == 3 ? Number(words[2]) : std::optional<long>(1);
        if (!count || *count < -1)
            return "error: rtsp-close takes METHOD [COUNT]";
        media.CloseOn(words[1], static_cast<int>(*count));
    } else if (command == "sdp-malformed" && OnOff(words)) {
        media.SetMalformedSdp(*OnOff(words));
    } else if (command == "http-fault" && words.size() == 2) {
        FaultRule rule;
        if (!ParseFaultRule(words[1], rule))
            return "error: http-fault takes KIND:PATH[:VALUE[:COUNT]]";
        device.GetFaults().Add(rule);
    } else if (command == "credentials" && words.size() == 2) {
        const std::string& mode = words[1];
        // Unrecognised words map to None, so the check below lets only the literal "none" through.
        const CredentialFault fault = mode == "reject-all"    ? CredentialFault::RejectAll
                                      : mode == "stale-nonce" ? CredentialFault::StaleNonce
                                      : mode == "accept-any"  ? CredentialFault::AcceptAny
                                                              : CredentialFault::None;
        if (fault == CredentialFault::None && mode != "none")
            return "error: credentials takes none, reject-all, stale-nonce or accept-any";
        device.GetFaults().SetCredentialFault(fault);
    } else if (command == "clock-step" && words.size() == 2) {
        const auto seconds = Number(words[1]);
        if (!seconds)
            return "error: clock-step takes SECONDS";
        // Steps add up: clock-step 30 then clock-step -10 leaves 20 s. The sum goes to both the
        // device clock and the RTP sender reports.
        const std::chrono::seconds offset = device.ClockOffset() + std::chrono::seconds(*seconds);
        device.SetClockOffset(offset);
        RtpFaults rtp = media.Rtp();
        rtp.senderClockOffset = offset;
        media.SetRtp(rtp);
    } else if (command == "clear" && words.size() == 1) {
        // The stepped clock stays: a device does not step back by itself.
        const std::chrono::seconds offset = media.Rtp().senderClockOffset;
        // The offset was read before both Clear calls, so it survives whatever they reset.
        device.GetFaults().Clear();
        media.Clear();
        // A default RtpFaults ends every RTP share and fault, keeping only the offset.
        RtpFaults rtp;
        rtp.senderClockOffset = offset;
        media.SetRtp(rtp);
    } else {
        return "error: unknown command \"" + line + "\"";
    }
    return "ok";
}

}  // namespace camsim

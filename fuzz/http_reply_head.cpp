// The heads of a device's HTTP replies, line by line as the transport hands
// them over: interim replies, challenges and redirects followed by the final
// head, trailers after it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_reply_head.h"

namespace {

using norvane::platform::HttpReplyHead;

bool SameHead(const HttpReplyHead& a, const HttpReplyHead& b) {
    return a.status == b.status && a.ended == b.ended && a.locationSeen == b.locationSeen &&
           a.contentLengthValid == b.contentLengthValid && a.contentLengthBad == b.contentLengthBad &&
           a.contentLength == b.contentLength && a.challenges == b.challenges;
}

bool StartsAHead(std::string_view line) {
    HttpReplyHead probe;
    probe.locationSeen = true;
    probe.TakeLine(line);
    return !probe.locationSeen;
}

HttpReplyHead Read(const std::vector<std::string_view>& lines, std::string_view ending) {
    HttpReplyHead head;
    for (std::string_view line : lines)
        head.TakeLine(std::string(line) + std::string(ending));
    return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        std::string_view line = input.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }

    const HttpReplyHead head = Read(lines, "\r\n");
    // A code is three digits of a status line, never a wrapped or partial number.
    if (head.status != 0 && (head.status < 100 || head.status > 999))
        std::abort();
    if (head.challenges.size() > norvane::platform::kMaxHeadChallenges)
        std::abort();
    for (const std::string& challenge : head.challenges) {
        if (challenge.size() > norvane::platform::kMaxHeadChallengeBytes)
            std::abort();
    }
    // Devices end lines with CRLF, LF or (last line) nothing: the same head each way.
    if (!SameHead(head, Read(lines, "\n")) || !SameHead(head, Read(lines, "")))
        std::abort();
    // A status line starts afresh: the same replies read twice leave the same head.
    if (!lines.empty() && StartsAHead(lines.front())) {
        std::vector<std::string_view> twice = lines;
        twice.insert(twice.end(), lines.begin(), lines.end());
        if (!SameHead(head, Read(twice, "\r\n")))
            std::abort();
    }
    return 0;
}

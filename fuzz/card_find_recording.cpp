// The memory card's FindRecording reply: a search token and a count. The
// token then goes into a request, escaped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "edgestorage/card_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    norvane::CardSearch search;
    if (norvane::ParseFindRecordingReply(body, search) == norvane::CardReplyStatus::kOk) {
        if (search.token.empty()) {
            std::abort();
        }
        const std::string escaped = norvane::EscapeQueryValue(search.token);
        if (escaped.find_first_of("&=?# \r\n") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}

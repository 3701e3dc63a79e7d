// The memory card's GetRecordingSearchResults pages: recordings addressed one
// by one through XPath predicates built from the device's own tokens, so
// tokens with quotation marks, brackets or operators must not reach the
// query as syntax. Every recording kept must be usable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "edgestorage/card_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    norvane::CardSearchPage page;
    if (norvane::ParseSearchResultsReply(body, page) != norvane::CardReplyStatus::kOk) {
        return 0;
    }
    if (page.recordings.size() > norvane::kMaxRecordingsPerPage) {
        std::abort();
    }
    for (const norvane::CardRecording& recording : page.recordings) {
        if (recording.token.empty() || recording.begin == 0 || recording.ruleTime == 0 ||
            recording.begin > recording.end || recording.events.size() > norvane::kMaxEventsPerRecording) {
            std::abort();
        }
    }
    return 0;
}

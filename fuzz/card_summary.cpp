// The memory card's GetSummary reply, and the "no card" check made on a
// reply that does not read as a summary. A summary that loads must hold
// ordered dates or none.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "edgestorage/card_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    norvane::CardSummary summary;
    if (norvane::ParseSummaryReply(body, summary) == norvane::CardReplyStatus::kOk) {
        if (summary.count != 0 && (summary.earliest == 0 || summary.earliest > summary.latest)) {
            std::abort();
        }
    } else {
        norvane::ReportsNoMemoryCard(body);
    }
    return 0;
}

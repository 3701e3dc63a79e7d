// The memory card's GetReplayUri reply and the address read from the URI:
// host and port (554 when none), never a port outside 1..65535, and never a
// URI with a control character (its path goes into request lines).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "edgestorage/card_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string uri;
    if (norvane::ParseReplayUriReply(body, uri) != norvane::CardReplyStatus::kOk) {
        uri = body;
    }
    norvane::ReplayAddress address;
    if (norvane::ParseReplayAddress(uri, address)) {
        if (address.host.empty() || address.port == 0) {
            std::abort();
        }
        for (const char c : uri) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                std::abort();
            }
        }
    }
    return 0;
}

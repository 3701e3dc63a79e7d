// Feeds a sequence of RTSP replies into one reply record, as a session does:
// the input is split at "\n---\n" into replies, each parsed for the method
// its first byte selects. What the client sends back in its next requests
// (URLs, session, Digest fields) must never carry a control character.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/rtsp_response_parser.h"
#include "media/rtsp_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    norvane::CRTSPResponseParser parser;
    for (int messages = 0; messages < 16 && !input.empty(); ++messages) {
        const std::size_t end = input.find("\n---\n");
        std::string_view reply = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 5);
        if (reply.empty())
            continue;
        const std::uint32_t method = std::uint32_t(static_cast<unsigned char>(reply[0]) % 6);
        parser.Parse(method, reply.substr(1));
        // Whatever was accepted must stay consistent with what the client uses.
        if (parser.authScheme > 2 || parser.interleavedChannel == 255)
            __builtin_trap();
        using norvane::rtsp_text::HasControlCharacter;
        if (HasControlCharacter(parser.contentBase) || HasControlCharacter(parser.session) ||
            HasControlCharacter(parser.realm) || HasControlCharacter(parser.nonce))
            __builtin_trap();
        for (std::uint32_t kind = 1; kind <= 3; ++kind) {
            if (HasControlCharacter(parser.description.Media(kind)->control))
                __builtin_trap();
        }
    }
    return 0;
}

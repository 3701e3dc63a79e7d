/*
 * Parses arbitrary bytes as an SDP description and, when the parser accepts them, traps on any
 * accepted result that later requests could not use: parameter sets over the decoder's size limit,
 * payload types above 127, or control URLs holding a control character.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/base64.h"
#include "media/rtsp_text.h"
#include "media/sdp_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    norvane::CSDPResponseParser parser;
    if (parser.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
        const norvane::SdpDescription& description = parser.Description();
        // Decoded parameter sets may not exceed the base64 decoder's limit.
        if (description.sps.size() > norvane::kMaxBase64DecodedBytes ||
            description.pps.size() > norvane::kMaxBase64DecodedBytes) {
            __builtin_trap();
        }
        for (std::uint32_t kind = 1; kind <= 3; ++kind) {
            const norvane::MediaDescription* media = description.Media(kind);
            // 255 passes as it stands; any other value must fit RTP's seven-bit payload type field
            // (0 to 127).
            if (media->payloadType != 255 && media->payloadType > 127)
                __builtin_trap();
            // The control URL goes into a request line as it stands.
            if (norvane::rtsp_text::HasControlCharacter(media->control))
                __builtin_trap();
        }
    }
    return 0;
}

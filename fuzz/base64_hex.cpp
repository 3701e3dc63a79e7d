/*
 * Feeds arbitrary bytes to the Base64 and hex decoders and to a Base64 round trip, trapping on any
 * size or content mismatch.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const norvane::ByteString decoded = norvane::Base64Decode(text);
    if (decoded.size() > norvane::kMaxBase64DecodedBytes)
        __builtin_trap();
    const norvane::ByteString hex = norvane::HexDecode(text);
    // Two characters per byte with an odd count rounded up: 5 input bytes must give 3, whatever
    // the characters are.
    if (hex.size() != (size + 1) / 2)
        __builtin_trap();

    // Whatever fits the decoder's limit must survive a round trip.
    if (size <= norvane::kMaxBase64DecodedBytes) {
        const norvane::ByteString back = norvane::Base64Decode(norvane::Base64Encode(text));
        if (back.size() != size || !std::equal(back.begin(), back.end(), data))
            __builtin_trap();
    }
    return 0;
}

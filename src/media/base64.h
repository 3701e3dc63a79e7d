#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

using ByteString = std::vector<std::uint8_t>;

// Base64 (RFC 4648 alphabet) with '=' padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// Lenient Base64 as SDP parameter sets need it: characters outside the
// alphabet ('=' included) are skipped and a NUL ends the input. Parameter
// sets are small, so a result above kMaxBase64DecodedBytes is refused (empty).
constexpr std::size_t kMaxBase64DecodedBytes = 256;
ByteString Base64Decode(std::string_view text);

// Hexadecimal pairs, case-insensitive; a character that is no hex digit
// counts as 0 and a final unpaired digit becomes a byte of its own.
ByteString HexDecode(std::string_view text);

}  // namespace norvane

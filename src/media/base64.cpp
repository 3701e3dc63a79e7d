/*
 * Encodes bytes as padded Base64 and decodes Base64 and hexadecimal text back into byte vectors.
 * The two local helpers map one character to its value: -1 for a non-alphabet Base64 character, 0
 * for a non-hex character.
 */
#include "media/base64.h"

namespace norvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::uint8_t HexValue(char c) {
    if (c >= '0' && c <= '9')
        return std::uint8_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return std::uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return std::uint8_t(c - 'A' + 10);
    return 0;
}

}  // namespace

// Example: the two bytes 0x01 0x02 form group 0x010200, whose 6-bit indices 0, 16 and 8 give
// "AQI", and one '=' pads this to "AQI=".
std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Each started group of three input bytes becomes exactly four characters, so this is the
    // final length.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                    std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    // One leftover byte yields two characters plus "==", two leftover bytes yield three characters
    // plus "=".
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2)
            group |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Bits collect in an accumulator and a byte is emitted once eight are present. Leftover bits below
// eight at the end are dropped: "AB" gives 12 bits, one byte 0x00, and the last four bits are
// discarded.
ByteString Base64Decode(std::string_view text) {
    ByteString out;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (char c : text) {
        if (c == '\0')
            break;
        const int value = Base64Value(c);
        if (value < 0)
            continue;
        bits = (bits << 6) | std::uint32_t(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // The check runs before the push, so exactly kMaxBase64DecodedBytes bytes still
            // succeed and only the next byte empties the result.
            if (out.size() == kMaxBase64DecodedBytes)
                return {};
            out.push_back(std::uint8_t(bits >> bitCount));
            // Keeps only the bits not yet emitted, so the accumulator never holds more than 13
            // bits.
            bits &= (1u << bitCount) - 1;
        }
    }
    return out;
}

ByteString HexDecode(std::string_view text) {
    ByteString out;
    out.reserve(text.size() / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < text.size(); i += 2) {
        out.push_back(std::uint8_t(HexValue(text[i]) << 4 | HexValue(text[i + 1])));
    }
    if (i < text.size())
        out.push_back(HexValue(text[i]));
    return out;
}

}  // namespace norvane

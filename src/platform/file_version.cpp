/*
 * Parses a dotted decimal version of two to four fields, each at most 65535, into a FileVersion,
 * with zero for absent fields. The output is written only on success.
 */
#include "platform/system_info.h"

namespace norvane::platform {

bool ParseFileVersion(const std::string& text, FileVersion& version) {
    uint16_t parts[4] = {0, 0, 0, 0};
    size_t count = 0;
    size_t position = 0;
    while (count < 4) {
        size_t start = position;
        uint32_t value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[position] - '0');
            // Checked after every digit, so "65536" fails at its last digit and a long run of
            // digits never overflows the 32-bit accumulator.
            if (value > 0xFFFF) {
                return false;
            }
            ++position;
        }
        if (position == start) {
            return false;
        }
        parts[count++] = static_cast<uint16_t>(value);
        if (position == text.size()) {
            break;
        }
        if (text[position] != '.') {
            return false;
        }
        ++position;
    }
    // "1.2.3.4.5" stops after the fourth field with the final "5" unread, so it fails here, as
    // does a single field such as "7".
    if (position != text.size() || count < 2) {
        return false;
    }
    version = FileVersion{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

}  // namespace norvane::platform

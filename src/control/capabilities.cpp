/*
 * Parses and prints the text form of an audio capability, "Count=N; IsStereo=M". FromText walks
 * one shared position through the text with two small readers. It sets both fields only when the
 * whole text matched, and otherwise resets them to zero channels and mono. ToText writes the same
 * form back.
 */
#include "control/capabilities.h"

#include <cstdio>

namespace norvane {
namespace {

// A decimal number at `position` in `text`; advances past it. No sign, no
// blanks, at most nine digits (so it fits without overflow).
bool ReadNumber(std::string_view text, size_t& position, uint32_t& value) {
    size_t start = position;
    uint32_t result = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        // This is reached on a tenth digit, so 999999999 is the largest accepted value and the sum
        // cannot overflow uint32_t.
        if (position - start == 9) {
            return false;
        }
        result = result * 10 + static_cast<uint32_t>(text[position] - '0');
        ++position;
    }
    if (position == start) {
        return false;
    }
    value = result;
    return true;
}

bool ReadLiteral(std::string_view text, size_t& position, std::string_view literal) {
    if (text.substr(position, literal.size()) != literal) {
        return false;
    }
    position += literal.size();
    return true;
}

}  // namespace

bool CAudioCapabilities::FromText(std::string_view text) {
    size_t position = 0;
    uint32_t count = 0;
    uint32_t stereo = 0;
    bool ok =
        ReadLiteral(text, position, "Count=") && ReadNumber(text, position, count) && ReadLiteral(text, position, ";");
    // Any run of spaces or tabs, including none, may sit between the semicolon and the second key,
    // so "Count=2;IsStereo=1" also parses.
    while (ok && position < text.size() && (text[position] == ' ' || text[position] == '\t')) {
        ++position;
    }
    ok =
        ok && ReadLiteral(text, position, "IsStereo=") && ReadNumber(text, position, stereo) && position == text.size();
    if (!ok) {
        channelCount_ = 0;
        stereo_ = false;
        return false;
    }
    channelCount_ = count;
    // Any value other than 1, for example 2, reads as mono and the parse still succeeds.
    stereo_ = stereo == 1;
    return true;
}

std::string CAudioCapabilities::ToText() const {
    char text[64];
    std::snprintf(text, sizeof(text), "Count=%u; IsStereo=%u", channelCount_, stereo_ ? 1u : 0u);
    return text;
}

}  // namespace norvane

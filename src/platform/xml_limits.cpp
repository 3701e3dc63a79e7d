/*
 * Prepares raw XML bytes for the DOM and measures them before parsing. NormalizeXmlEncoding
 * refuses UTF-32, turns UTF-16 into UTF-8 under the byte limit, and copies other text unchanged.
 * CheckXmlShape then scans the result once, keeping a nesting counter for start and end tags and
 * skipping comments, CDATA, processing instructions and declarations. The scanner looks for
 * single-byte '<' and '>', so normalization must come first.
 */
#include "platform/xml_limits.h"

#include <cstdint>

namespace norvane::platform {
namespace {

enum class Utf16Order { None, Little, Big };

// Past the end the byte reads as 0xFF, which matches no zero or '<' byte in the encoding patterns.
std::uint8_t ByteAt(std::string_view text, std::size_t index) {
    return index < text.size() ? static_cast<std::uint8_t>(text[index]) : 0xFFu;
}

bool ConvertUtf16(std::string_view raw, Utf16Order order, std::size_t maxBytes, std::string& out) {
    // An odd byte count cannot hold whole 16-bit units.
    if (raw.size() % 2 != 0) {
        return false;
    }
    auto unitAt = [&](std::size_t index) -> std::uint32_t {
        const std::uint32_t first = ByteAt(raw, index);
        const std::uint32_t second = ByteAt(raw, index + 1);
        return order == Utf16Order::Little ? (first | (second << 8)) : ((first << 8) | second);
    };
    out.clear();
    std::size_t index = 0;
    // A leading FEFF unit in the chosen order is the byte-order mark and is dropped, not
    // converted.
    if (raw.size() >= 2 && unitAt(0) == 0xFEFF) {
        index = 2;
    }
    for (; index < raw.size(); index += 2) {
        std::uint32_t codePoint = unitAt(index);
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            // A high surrogate needs one more unit; index + 3 is that unit's last byte.
            if (index + 3 >= raw.size()) {
                return false;
            }
            const std::uint32_t low = unitAt(index + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            // Combines the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            index += 2;
        } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
            return false;
        }
        AppendUtf8(out, codePoint);
        // Checked after each character, so conversion stops as soon as the UTF-8 form exceeds
        // maxBytes.
        if (out.size() > maxBytes) {
            return false;
        }
    }
    return true;
}

// Skips from `position` (just past an opening construct) to the end of
// `terminator`; returns the text size when the terminator never comes, which
// ends the scan: the DOM will refuse the unterminated construct anyway.
std::size_t SkipPast(std::string_view text, std::size_t position, std::string_view terminator) {
    const std::size_t found = text.find(terminator, position);
    return found == std::string_view::npos ? text.size() : found + terminator.size();
}

// Skips a markup declaration such as DOCTYPE with its internal subset, where
// '>' may appear inside quotes or inside bracketed groups.
std::size_t SkipDeclaration(std::string_view text, std::size_t position, std::size_t maxDepth, bool& tooDeep) {
    // Counts open '[' and '<'; ']' or an inner '>' closes one, and '>' at zero ends the
    // declaration. For <!DOCTYPE r [<!ELEMENT r ANY>]> the count goes 1, 2, 1, 0, then the last
    // '>' returns.
    std::size_t brackets = 0;
    char quote = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        // Inside quotes everything up to the matching quote is skipped, so a '>' in a literal ends
        // nothing.
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '<') {
            if (++brackets > maxDepth) {
                tooDeep = true;
                return text.size();
            }
        } else if (c == ']' || (c == '>' && brackets > 0)) {
            if (brackets > 0) {
                --brackets;
            }
        } else if (c == '>') {
            return position + 1;
        }
    }
    return text.size();
}

}  // namespace

// One to four bytes by range; for example U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool NormalizeXmlEncoding(std::string_view raw, std::size_t maxBytes, std::string& out, bool& converted) {
    converted = false;
    const std::uint8_t b0 = ByteAt(raw, 0), b1 = ByteAt(raw, 1), b2 = ByteAt(raw, 2), b3 = ByteAt(raw, 3);
    // UTF-32 is tested first because its little-endian mark FF FE 00 00 would also match the
    // UTF-16 little-endian mark.
    const bool utf32 = (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF) ||
                       (b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0) ||
                       (b0 == '<' && b1 == 0 && b2 == 0 && b3 == 0) || (b0 == 0 && b1 == 0 && b2 == 0 && b3 == '<');
    // The size test is needed: in the three bytes 00 00 FE the missing fourth reads as 0xFF and
    // would match the big-endian UTF-32 mark.
    if (raw.size() >= 4 && utf32) {
        return false;
    }
    Utf16Order order = Utf16Order::None;
    // Without a mark, UTF-16 is recognised by '<' paired with a zero byte.
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == '<' && b1 == 0)) {
        order = Utf16Order::Little;
    } else if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 == '<')) {
        order = Utf16Order::Big;
    }
    if (raw.size() >= 2 && order != Utf16Order::None) {
        converted = true;
        return ConvertUtf16(raw, order, maxBytes, out);
    }
    // Unconverted text is measured as given, including any UTF-8 byte-order mark.
    if (raw.size() > maxBytes) {
        return false;
    }
    out.assign(raw);
    return true;
}

XmlShape CheckXmlShape(std::string_view text, const XmlLimits& limits) {
    if (text.size() > limits.maxBytes) {
        return XmlShape::TooLarge;
    }
    // Blank-only text is Empty, which LoadText refuses like any shape other than Acceptable.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return XmlShape::Empty;
    }
    // depth is zero exactly while the scan stands outside the root.
    std::size_t depth = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t open = text.find('<', position);
        // Outside the root only markup and white space may stand; the DOM
        // library would silently drop such text.
        if (depth == 0) {
            std::size_t textStart = position;
            // A UTF-8 byte-order mark is allowed, but only at the very start.
            if (position == 0 && text.starts_with("\xEF\xBB\xBF")) {
                textStart = 3;
            }
            const std::size_t textEnd = open == std::string_view::npos ? text.size() : open;
            if (textStart < textEnd &&
                text.substr(textStart, textEnd - textStart).find_first_not_of(" \t\r\n") != std::string_view::npos) {
                return XmlShape::Malformed;
            }
        }
        if (open == std::string_view::npos) {
            break;
        }
        const std::string_view rest = text.substr(open);
        if (rest.starts_with("<!--")) {
            position = SkipPast(text, open + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            position = SkipPast(text, open + 9, "]]>");
        } else if (rest.starts_with("<?xml") && rest.size() > 5 &&
                   (rest[5] == ' ' || rest[5] == '\t' || rest[5] == '\r' || rest[5] == '\n')) {
            // The DOM reads the declaration like a start tag's attributes and
            // goes on with content after its first '>' outside quotes; without
            // the '?' the declaration stays open and holds what follows, like
            // an element.
            char quote = 0;
            std::size_t cursor = open + 5;
            for (; cursor < text.size(); ++cursor) {
                const char c = text[cursor];
                if (quote != 0) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // Only a declaration closed by '>' without '?' opens a level: <?xml version="1.0">
            // counts 1, <?xml version="1.0"?> nothing.
            if (cursor < text.size() && text[cursor - 1] != '?' && ++depth > limits.maxDepth) {
                return XmlShape::TooDeep;
            }
            position = cursor + 1;
        } else if (rest.starts_with("<?")) {
            position = SkipPast(text, open + 2, "?>");
        } else if (rest.starts_with("<!")) {
            bool tooDeep = false;
            position = SkipDeclaration(text, open + 2, limits.maxDepth, tooDeep);
            if (tooDeep) {
                return XmlShape::TooDeep;
            }
        } else if (rest.starts_with("</")) {
            // An end tag lowers the count, never below zero.
            if (depth > 0) {
                --depth;
            }
            position = SkipPast(text, open + 2, ">");
        } else {
            // A start tag: find its '>' outside attribute quotes.
            char quote = 0;
            std::size_t cursor = open + 1;
            for (; cursor < text.size(); ++cursor) {
                const char c = text[cursor];
                if (quote != 0) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // A self-closing element is still a node one level down.
            const bool selfClosing = cursor < text.size() && text[cursor - 1] == '/';
            // Tested before the self-closing check, so with maxDepth 128 a 129th level is refused
            // even as <x/>.
            if (depth + 1 > limits.maxDepth) {
                return XmlShape::TooDeep;
            }
            if (!selfClosing) {
                ++depth;
            }
            // With no '>' found, cursor equals the text size and the position passes the end,
            // ending the scan.
            position = cursor + 1;
        }
    }
    return XmlShape::Acceptable;
}

}  // namespace norvane::platform

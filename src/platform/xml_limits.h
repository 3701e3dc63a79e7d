#pragma once

// Checks that an XML text is small and shallow enough to become a DOM tree.
//
// The DOM library frees a tree recursively, one stack frame per level, so a
// peer that sends a reply nested a million levels deep would overflow the
// stack long after the parse itself succeeded. Everything that builds a
// document from outside input runs this scan first, on the raw bytes, before
// any node exists.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::platform {

// Appends the UTF-8 form of one code point (callers replace surrogates and
// values past U+10FFFF first).
void AppendUtf8(std::string& out, std::uint32_t codePoint);

struct XmlLimits {
    // Device replies are cut at 1 MiB by the HTTP sender; files next to the
    // host are hand-written. Both stay far below these figures.
    std::size_t maxBytes = 4u * 1024u * 1024u;
    std::size_t maxDepth = 128;
};

enum class XmlShape {
    Acceptable,
    Empty,
    TooLarge,
    TooDeep,
    // Text outside the root element.
    Malformed,
};

// Brings the text to an ASCII-compatible form the scanner and the DOM agree
// on: UTF-16 (with a byte-order mark, or recognisable by "<" followed by a
// zero byte) is converted to UTF-8 and its byte-order mark dropped; UTF-8 and
// single-byte texts pass unchanged. Returns false for UTF-32, for UTF-16 with
// broken surrogates, or when the result would exceed maxBytes.
bool NormalizeXmlEncoding(std::string_view raw, std::size_t maxBytes, std::string& out, bool& converted);

// Scans an ASCII-compatible XML text for its element nesting depth without
// building anything, and refuses text standing outside the root element. The count is an upper bound of what the DOM would build:
// start tags raise it, end tags lower it, self-closing tags, comments,
// processing instructions, CDATA sections and declarations leave it alone.
XmlShape CheckXmlShape(std::string_view text, const XmlLimits& limits);

}  // namespace norvane::platform

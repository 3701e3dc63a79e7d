/*
 * Checks the names and namespace lists the XML layer accepts, splitting element paths into plain
 * names tested byte by byte, and trims text for queries.
 */
#include "platform/xml_names.h"

namespace norvane::platform {

// Every byte from 0x80 up passes, so UTF-8 names are accepted byte by byte without decoding.
bool IsPlainNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || c >= 0x80;
}

// Splits "/a/b/c" into plain names; false when any segment is not one.
bool SplitElementPath(std::string_view path, std::vector<std::string_view>& segments) {
    segments.clear();
    std::size_t position = 0;
    // The <= test reads the segment after the last slash: "/a//b/" gives a and b, while "" and "/"
    // give none and succeed. The segments are views into path and live only as long as it does.
    while (position <= path.size()) {
        std::size_t slash = path.find('/', position);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        const std::string_view segment = path.substr(position, slash - position);
        if (!segment.empty()) {
            for (const char c : segment) {
                if (!IsPlainNameByte(static_cast<unsigned char>(c))) {
                    return false;
                }
            }
            // A name cannot begin with a digit, '-' or '.' (".." would
            // otherwise become an element that no reader could load).
            const char first = segment.front();
            if ((first >= '0' && first <= '9') || first == '-' || first == '.') {
                return false;
            }
            segments.push_back(segment);
        }
        position = slash + 1;
    }
    return true;
}

void TrimWhitespace(std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    // last exists whenever first does, so at least one character is kept.
    text = text.substr(first, last - first + 1);
}

bool IsNamespaceDeclarationList(std::string_view declarations) {
    std::size_t position = 0;
    auto skipBlanks = [&] {
        while (position < declarations.size() && (declarations[position] == ' ' || declarations[position] == '\t' ||
                                                  declarations[position] == '\r' || declarations[position] == '\n')) {
            ++position;
        }
    };
    skipBlanks();
    while (position < declarations.size()) {
        // Each entry is xmlns='uri' or xmlns:prefix='uri'; any other start fails the whole list.
        if (declarations.substr(position, 5) != "xmlns") {
            return false;
        }
        position += 5;
        if (position < declarations.size() && declarations[position] == ':') {
            const std::size_t nameStart = ++position;
            // The prefix ends at ':' or at any non-name byte, so xmlns:a:b='u' fails at the second
            // ':'.
            while (position < declarations.size() &&
                   IsPlainNameByte(static_cast<unsigned char>(declarations[position])) &&
                   declarations[position] != ':') {
                ++position;
            }
            if (position == nameStart) {
                return false;
            }
        }
        if (position >= declarations.size() || declarations[position] != '=') {
            return false;
        }
        ++position;
        if (position >= declarations.size() || (declarations[position] != '\'' && declarations[position] != '"')) {
            return false;
        }
        const char quote = declarations[position++];
        // The value is anything up to the matching quote; a list of only blanks passes with no
        // entries.
        const std::size_t close = declarations.find(quote, position);
        if (close == std::string_view::npos) {
            return false;
        }
        position = close + 1;
        skipBlanks();
    }
    return true;
}

}  // namespace norvane::platform

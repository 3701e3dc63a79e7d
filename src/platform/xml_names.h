#pragma once

// Element paths, names and namespace declarations as both XML backends read
// them; internal to the platform layer.

#include <string>
#include <string_view>
#include <vector>

namespace norvane::platform {

// A byte that may stand in a plain element name (non-ASCII bytes are taken
// as they come).
bool IsPlainNameByte(unsigned char c);
// Splits "/a/b/c" into plain names; false when any segment is not one.
bool SplitElementPath(std::string_view path, std::vector<std::string_view>& segments);
// Removes leading and trailing blanks, tabs and line ends.
void TrimWhitespace(std::string& text);
// "xmlns:p='uri' xmlns:q=\"uri\"" and nothing else.
bool IsNamespaceDeclarationList(std::string_view declarations);

}  // namespace norvane::platform

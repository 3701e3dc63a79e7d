#pragma once

// Picking one value out of a device's parameter reply ("Group.Sub.key=value"
// lines) or out of a header block ("Name: value" with ":" as separator).

#include <string>
#include <string_view>

namespace norvane {

// The value of `name` in `reply`: the text after `separator` up to the next
// line-end character (any character of `lineEnds`) or the end of the reply.
// The name on a line is compared with blanks and tabs trimmed from both sides;
// the value is returned as it stands (not trimmed). A name that occurs only as
// part of a longer name does not match. Empty when the reply, the name, the
// separator or the line-end set is empty, or when no line matches.
std::string GetParamValue(std::string_view reply, std::string_view name, std::string_view separator = "=",
                          std::string_view lineEnds = "\r\n");

}  // namespace norvane

#pragma once
// JSON output of the reference host's --json modes.

#include <string>

namespace fennocap::host {

// `text` as a JSON string literal, quotes included; control characters are
// escaped, bytes from 0x80 up pass through as they are (UTF-8 stays UTF-8).
std::string JsonString(const std::string& text);

}  // namespace fennocap::host

#pragma once
// UTF-8 to and from the UTF-16 text the Win32 calls take. Win32 backend only.

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane::platform {

// Empty when `text` is empty or is no valid UTF-8.
std::wstring ToWide(std::string_view text);
// The first `length` characters of `text`; empty when there are none or they
// do not convert.
std::string ToUtf8(const wchar_t* text, std::size_t length);

}  // namespace norvane::platform

/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, each in two passes. The first
 * pass measures the output with a null buffer, and the second fills a string of exactly that size.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace norvane::platform {

std::wstring ToWide(std::string_view text) {
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A length of zero or less means the call failed, and the result is then empty rather than
    // partial.
    if (length <= 0)
        return {};
    std::wstring out(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

std::string ToUtf8(const wchar_t* text, std::size_t length) {
    if (text == nullptr || length == 0)
        return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace norvane::platform

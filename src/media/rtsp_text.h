#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the RTSP reply, SDP and request code.
namespace norvane::rtsp_text {

// Drops leading and trailing spaces and tabs.
std::string_view Trim(std::string_view text);
std::string ToLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWith(std::string_view text, std::string_view prefix);

// True when `text` holds a control character (below 0x20, or 0x7F). Values a
// peer sends that the client puts back into a request (URLs, session ids,
// Digest fields) must have none: a lone CR or LF ends the request line early
// or starts a header of the peer's choosing.
bool HasControlCharacter(std::string_view text);

// Splits at every occurrence of the separator; "a  b" split at ' ' gives
// three fields, the middle one empty.
std::vector<std::string_view> Split(std::string_view text, char separator);

// Leading decimal digits as an unsigned value; nothing when there is no
// digit or the value exceeds `limit`.
std::optional<std::uint32_t> LeadingNumber(std::string_view text, std::uint32_t limit);

// Like C's atoi on non-negative values, but saturating instead of
// overflowing: leading digits (after spaces and tabs), 0 when none.
std::uint32_t SaturatingNumber(std::string_view text);

// "prefix" then optional white space then a decimal u32 (the shape of
// "cseq: %lu"); nothing when the prefix is missing, no digit follows or the
// number does not fit.
std::optional<std::uint32_t> ScanNumberAfter(std::string_view text, std::string_view prefix);

}  // namespace norvane::rtsp_text

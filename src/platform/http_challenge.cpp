/*
 * Extracts the known authentication schemes from WWW-Authenticate header values.
 * ParseChallengeSchemes splits each value on commas outside quoted strings. ReadElement takes the
 * leading token of each piece and drops it when an equals sign follows. AddScheme maps what
 * remains through SchemeValue into a bit mask and records the first known one.
 */
#include "platform/http_challenge.h"

#include <cctype>
#include <string_view>

#include "platform/http_errors.h"

namespace norvane::platform {
namespace {

// Visible ASCII other than the separators listed, so a space or tab ends a scheme name.
bool IsTokenChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f)
        return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// The match ignores case; any name not listed gives 0, which AddScheme ignores.
std::uint32_t SchemeValue(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "basic")
        return http_auth::kBasic;
    if (lower == "ntlm")
        return http_auth::kNtlm;
    if (lower == "passport1.4")
        return http_auth::kPassport;
    if (lower == "digest")
        return http_auth::kDigest;
    if (lower == "negotiate")
        return http_auth::kNegotiate;
    return 0;
}

void AddScheme(ChallengeSchemes& schemes, std::string_view name) {
    const std::uint32_t value = SchemeValue(name);
    if (value == 0)
        return;
    // Only the earliest known scheme is kept here, so "Negotiate, NTLM" gives first = kNegotiate
    // while supported holds both.
    if (schemes.first == 0)
        schemes.first = value;
    schemes.supported |= value;
}

// One comma-separated element: a challenge starts with a token that is not
// followed by "=" (that would make it a parameter of the previous challenge).
void ReadElement(ChallengeSchemes& schemes, std::string_view element) {
    size_t i = 0;
    while (i < element.size() && (element[i] == ' ' || element[i] == '\t'))
        ++i;
    const size_t tokenStart = i;
    while (i < element.size() && IsTokenChar(element[i]))
        ++i;
    if (i == tokenStart)
        return;
    const std::string_view token = element.substr(tokenStart, i - tokenStart);
    while (i < element.size() && (element[i] == ' ' || element[i] == '\t'))
        ++i;
    // "realm=x" or "realm = x" is a parameter; "Basic realm=x" is a scheme
    // followed by its first parameter.
    if (i < element.size() && element[i] == '=')
        return;
    AddScheme(schemes, token);
}

}  // namespace

ChallengeSchemes ParseChallengeSchemes(const std::vector<std::string>& values) {
    ChallengeSchemes schemes;
    for (const std::string& value : values) {
        size_t elementStart = 0;
        bool quoted = false;
        // Running up to i == size lets the last element, which has no trailing comma, go through
        // the same branch.
        for (size_t i = 0; i <= value.size(); ++i) {
            if (i == value.size() || (!quoted && value[i] == ',')) {
                ReadElement(schemes, std::string_view(value).substr(elementStart, i - elementStart));
                elementStart = i + 1;
                continue;
            }
            if (value[i] == '"')
                quoted = !quoted;
            else if (quoted && value[i] == '\\' && i + 1 < value.size())
                ++i;
        }
    }
    return schemes;
}

}  // namespace norvane::platform

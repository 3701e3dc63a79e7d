#include "platform/zone_id.h"

namespace norvane::platform {

bool LooksLikeZoneId(const std::string& text) {
    if (text.empty() || text.size() > 128 || text.front() == '/') {
        return false;
    }
    for (const char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                             c == '_' || c == '-' || c == '+';
        if (!allowed) {
            return false;
        }
    }
    return text.find("..") == std::string::npos;
}

bool NamesZone(const std::string& value) {
    // A POSIX rule string ("CET-1CEST,M3.5.0") names no zone; "UTC0" style
    // strings contain digits and commas too, so only a plain identifier with
    // a slash or a known single name is taken.
    return LooksLikeZoneId(value) && (value.find('/') != std::string::npos || value == "UTC" || value == "GMT");
}

}  // namespace norvane::platform

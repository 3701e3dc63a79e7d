#pragma once
// Zone identifiers as both time-zone backends accept them. Internal to the
// platform layer.

#include <string>

namespace norvane::platform {

// Zone identifiers are short ASCII names; anything else is not one.
bool LooksLikeZoneId(const std::string& text);

// Whether a TZ value (its ':' already taken off) names a zone rather than
// giving a rule.
bool NamesZone(const std::string& value);

}  // namespace norvane::platform

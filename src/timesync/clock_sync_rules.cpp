/*
 * Turns a device's System.DateTime reply text into the decisions of the synchronisation, with no
 * threads or I/O. Every field is read through Value, and an empty value is treated as an absent
 * field. The parsers map bad text to 0, false or an empty string rather than failing.
 * PlanZoneUpdate combines NeedsZoneUpdate and ResolveZoneName into the zone form. DeviceClockUtc,
 * ClockSyncForced and ClockUpdatePath serve the clock step.
 */
#include "timesync/clock_sync_rules.h"

#include <algorithm>
#include <cstdio>

#include "base/param_value.h"

namespace norvane {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits only, saturating; anything else reads as 0.
uint32_t DecimalOrZero(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return 0;
        }
        // The running value is capped after each digit, so "99999999999" gives 4294967295 instead
        // of wrapping.
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) {
            value = 0xFFFFFFFFull;
        }
    }
    return static_cast<uint32_t>(value);
}

bool ParseIpv4(const std::string& text, uint32_t& value) {
    uint32_t parts[4] = {};
    size_t part = 0;
    size_t digits = 0;
    for (const char c : text) {
        if (IsDigit(c)) {
            parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
            if (++digits > 3 || parts[part] > 255) {
                return false;
            }
        } else if (c == '.' && digits != 0 && part < 3) {
            ++part;
            digits = 0;
        } else {
            return false;
        }
    }
    // Exactly three dots, each following digits. "1.2.3" fails here, while "1..2.3" and "1.2.3.4."
    // fail at their extra dot.
    if (part != 3 || digits == 0) {
        return false;
    }
    value = parts[0] | (parts[1] << 8) | (parts[2] << 16) | (parts[3] << 24);
    return true;
}

// A zone name goes back to the device inside a query; one that would need
// escaping is no zone name of ours.
bool IsSafeZoneName(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '-' ||
                             c == '+' || c == '.' || c == '/' || c == ':';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// Reads `name` from the reply with "=" before the value and CRLF after it; callers treat an empty
// result as an absent field.
std::string Value(std::string_view reply, std::string_view name) {
    return GetParamValue(reply, name, "=", "\r\n");
}

}  // namespace

std::string DeviceKey(const std::string& address, uint16_t port) {
    uint32_t value = 0;
    char text[32];
    if (ParseIpv4(address, value)) {
        std::snprintf(text, sizeof text, "%.8x:%hu", value, port);
        return text;
    }
    std::snprintf(text, sizeof text, ":%hu", port);
    // "Cam.Local" on port 80 becomes "cam.local:80", so letter case alone never splits one device
    // into two entries.
    return Lower(address) + text;
}

bool NeedsZoneUpdate(const std::string& deviceZoneName, const std::vector<std::string>& names) {
    if (deviceZoneName.empty() || names.empty()) {
        return true;
    }
    const std::string wanted = Lower(deviceZoneName);
    for (const std::string& name : names) {
        if (!name.empty() && Lower(name) == wanted) {
            return false;
        }
    }
    return true;
}

std::string ResolveZoneName(std::string_view reply, const std::vector<std::string>& names, const std::string& offset) {
    const std::string countText = Value(reply, "System.DateTime.TZ.nbroftimezone");
    if (!countText.empty()) {
        std::vector<std::string> candidates;
        for (const std::string& name : names) {
            if (name.empty()) {
                continue;
            }
            // The device spells the zone twelve hours east with the other sign.
            candidates.push_back(name == "GMT-12" ? "gmt+12" : Lower(name));
        }
        // The count is capped at kMaxDeviceZones. Text that is not a decimal number gives 0, so
        // the loop does not run.
        const uint32_t count = std::min(DecimalOrZero(countText), kMaxDeviceZones);
        const std::string wantedOffset = "GMT" + offset;
        std::string kept;
        for (uint32_t i = 0; i < count; ++i) {
            const std::string entry = Value(reply, "System.DateTime.TZ.TZ" + std::to_string(i) + ".name");
            if (entry.empty()) {
                continue;
            }
            // Text from the first '(' on is dropped. The city precedes the first comma, and the
            // offset runs to the second comma or to the end. For "Abc,GMT+09:00,x (y)", the city
            // is "Abc" and the offset "GMT+09:00".
            const std::string_view shown = std::string_view(entry).substr(0, entry.find('('));
            const size_t comma = shown.find(',');
            if (comma == std::string_view::npos) {
                continue;
            }
            const std::string_view city = shown.substr(0, comma);
            if (!IsSafeZoneName(city)) {
                continue;
            }
            const std::string_view second = shown.substr(comma + 1, shown.find(',', comma + 1) - (comma + 1));
            const std::string lowerCity = Lower(city);
            // A city matching a host name wins at once, even over an offset match kept from an
            // earlier entry; only the first offset match is kept.
            for (const std::string& candidate : candidates) {
                if (candidate == lowerCity) {
                    return std::string(city);
                }
            }
            if (kept.empty() && second == wantedOffset) {
                kept = std::string(city);
            }
        }
        if (!kept.empty()) {
            return kept;
        }
    }
    return names.empty() ? std::string() : names.front();
}

ZoneUpdatePlan PlanZoneUpdate(std::string_view reply, const std::vector<std::string>& names, const std::string& offset,
                              bool hostObservesDst, std::string& deviceZoneName) {
    ZoneUpdatePlan plan;
    const std::string current = Value(reply, "System.DateTime.TZ.name");
    // A reply with no TZ.name also forgets the remembered name, so the next visit resolves it
    // again; plan.ok stays false.
    if (current.empty()) {
        deviceZoneName.clear();
        return plan;
    }
    if (NeedsZoneUpdate(deviceZoneName, names)) {
        deviceZoneName = ResolveZoneName(reply, names, offset);
        // The name form is added only when the resolved name differs from the device's current
        // one, compared with letter case.
        if (!deviceZoneName.empty() && deviceZoneName != current) {
            plan.form += "&name=" + deviceZoneName;
            plan.nameChanged = true;
        }
    }
    const std::string daylight = Value(reply, "System.DateTime.TZ.enabledst");
    // A device without TZ.enabledst gets no daylight form. The presence of TZ.DST.enabled marks it
    // as one whose zone is applied through timezone.cgi.
    if (daylight.empty()) {
        plan.newStyle = !Value(reply, "System.DateTime.TZ.DST.enabled").empty();
    } else if (daylight == "no" && hostObservesDst) {
        plan.form += "&enabledst=yes";
    } else if (daylight == "yes" && !hostObservesDst) {
        plan.form += "&enabledst=no";
    }
    plan.ok = true;
    return plan;
}

bool ReadDeviceClock(std::string_view reply, SystemTime& clock) {
    static constexpr const char* kFields[] = {"System.DateTime.second", "System.DateTime.minute",
                                              "System.DateTime.hour",   "System.DateTime.day",
                                              "System.DateTime.month",  "System.DateTime.year"};
    uint32_t values[6] = {};
    for (size_t i = 0; i < 6; ++i) {
        const std::string text = Value(reply, kFields[i]);
        // One empty field fails the whole read and leaves `clock` untouched.
        if (text.empty()) {
            return false;
        }
        values[i] = DecimalOrZero(text);
    }
    auto field = [](uint32_t value) {
        // Values above 65535 are clamped to fit the 16-bit fields. Out-of-range values such as
        // month 13 are not rejected here.
        return static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value);
    };
    clock = SystemTime{};
    clock.second = field(values[0]);
    clock.minute = field(values[1]);
    clock.hour = field(values[2]);
    clock.day = field(values[3]);
    clock.month = field(values[4]);
    clock.year = field(values[5]);
    return true;
}

uint64_t DeviceClockUtc(std::string_view reply) {
    SystemTime clock;
    if (!ReadDeviceClock(reply, clock)) {
        return 0;
    }
    const uint64_t local = ToFileTime(clock);
    // ToFileTime gives 0 for an impossible date such as 31 February, and that 0 is returned as it
    // is.
    return local == 0 ? 0 : LocalToUtc(local);
}

bool ClockSyncForced(std::string_view reply) {
    // A reply lacking either field reads as empty and so forces the switch.
    return Value(reply, "System.DateTime.syncsource") != "rtc" ||
           Value(reply, "System.DateTime.syncinterval") != "none";
}

std::string ClockUpdatePath(const SystemTime& hostLocal, bool force) {
    SystemTime sent = hostLocal;
    // Seconds 57 to 59 are sent unchanged, since two more would reach 60 or beyond and need the
    // minute carried; 56 is sent as 58.
    if (sent.second < 57) {
        sent.second = static_cast<uint16_t>(sent.second + 2);
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "/nvc-cgi/admin/param.fcgi?action=update&group=System.DateTime"
                  "&second=%.2u&minute=%.2u&hour=%.2u&day=%.2u&month=%.2u&year=%.4u",
                  static_cast<unsigned>(sent.second), static_cast<unsigned>(sent.minute),
                  static_cast<unsigned>(sent.hour), static_cast<unsigned>(sent.day), static_cast<unsigned>(sent.month),
                  static_cast<unsigned>(sent.year));
    std::string path = text;
    if (force) {
        path += "&syncsource=rtc&syncinterval=none";
    }
    return path;
}

}  // namespace norvane

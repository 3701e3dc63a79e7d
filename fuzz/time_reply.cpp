// A device's System.DateTime reply as the clock synchronisation reads it.
// Input: a flags byte (bit 0 host daylight saving, bit 1 a zone already
// remembered), then a line of host zone names separated by ',', a line with
// the host offset, and the reply.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "timesync/clock_sync_rules.h"

namespace {

std::string_view TakeLine(std::string_view& input) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return line;
}

bool SafeInQuery(const std::string& text) {
    for (const char c : text) {
        if (c == '&' || c == '=' || c == '?' || c == '#' || c == ' ' || static_cast<unsigned char>(c) < 0x20 ||
            static_cast<unsigned char>(c) >= 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> names;
    std::string_view nameLine = TakeLine(input);
    while (!nameLine.empty() && names.size() < 3) {
        const size_t comma = nameLine.find(',');
        names.emplace_back(nameLine.substr(0, comma));
        nameLine = comma == std::string_view::npos ? std::string_view() : nameLine.substr(comma + 1);
    }
    const std::string offset(TakeLine(input));
    const std::string_view reply = input;

    const std::string chosen = norvane::ResolveZoneName(reply, names, offset);
    bool fromNames = false;
    for (const std::string& name : names) {
        fromNames = fromNames || name == chosen;
    }
    // A name taken from the device is a piece of its reply and safe to send back.
    if (!chosen.empty() && !fromNames && (reply.find(chosen) == std::string_view::npos || !SafeInQuery(chosen))) {
        std::abort();
    }

    std::string remembered = (flags & 2) != 0 && !names.empty() ? names.front() : std::string();
    const norvane::ZoneUpdatePlan plan = norvane::PlanZoneUpdate(reply, names, offset, (flags & 1) != 0, remembered);
    if (plan.nameChanged && plan.form.rfind("&name=", 0) != 0) {
        std::abort();
    }

    norvane::SystemTime clock;
    (void)norvane::ReadDeviceClock(reply, clock);
    (void)norvane::DeviceClockUtc(reply);
    (void)norvane::ClockSyncForced(reply);
    const std::string path = norvane::ClockUpdatePath(clock, (flags & 4) != 0);
    if (path.size() > 200) {
        std::abort();
    }
    return 0;
}

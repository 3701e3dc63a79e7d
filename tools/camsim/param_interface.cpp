// param.cgi / param.fcgi (list, query, update), ptz2.fcgi and timezone.cgi.
#include <charconv>
#include <ctime>

#include "camsim/device.h"
#include "camsim/device_handlers.h"
#include "camsim/tree_builder.h"

namespace camsim {
namespace {

// Caps how many comma-separated group patterns one list or query may name; a longer list gets a
// 400 "too many groups" reply before any matching runs.
constexpr std::size_t kMaxGroups = 64;
// Longest value an update may store; ValueAllowed refuses anything longer.
constexpr std::size_t kMaxValueBytes = 256;
// The six System.DateTime children in struct tm order, from seconds up to year; RefreshClockKeys
// and UpdateClock index their values arrays by these same positions, so the order must not change.
const char* const kClockKeys[] = {"second", "minute", "hour", "day", "month", "year"};

// Wraps a reply text in a response and leaves every other field at its default.
HttpResponse Text(std::string body) {
    HttpResponse response;
    response.body = std::move(body);
    return response;
}

// Keeps empty pieces, so the result always has one more element than there are separators: "a,,b"
// gives "a", "", "b", and an empty text gives one empty string.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Accepts only a whole decimal number: from_chars stops at spaces or a leading plus, and the
// end-pointer check then fails. A value too large for long makes from_chars report an error, which
// also fails.
bool ParseInt(const std::string& text, long& value) {
    if (text.empty() || text.size() > 11)
        return false;
    auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && ptr == text.data() + text.size();
}

// Whether a value fits the parameter's allowed-values text.
bool ValueAllowed(const Parameter& parameter, const std::string& value) {
    // A line end in a value would forge lines in every later list reply.
    if (value.size() > kMaxValueBytes || value.find_first_of("\r\n") != std::string::npos)
        return false;
    // The allowed text is split on '|' into kind, access flag and then range bounds or a choice
    // list, as in "int|rw|1|255".
    const std::vector<std::string> parts = Split(parameter.allowed, '|');
    // For "int|rw|1|255", parts[2] and parts[3] are the bounds: "300" parses but exceeds 255 and
    // is refused, "0" falls below 1, and "12a" fails to parse.
    if (parts.size() >= 4 && parts[0] == "int") {
        long number = 0, minimum = 0, maximum = 0;
        return ParseInt(value, number) && ParseInt(parts[2], minimum) && ParseInt(parts[3], maximum) &&
               number >= minimum && number <= maximum;
    }
    // The choices are the comma-separated pieces of parts[2]; the value must equal one of them
    // exactly, with case.
    if (parts.size() >= 3 && parts[0] == "enum") {
        for (const std::string& choice : Split(parts[2], ',')) {
            if (choice == value)
                return true;
        }
        return false;
    }
    // Any other allowed text, an empty one included, limits the value only by the length and
    // line-end check above.
    return true;
}

bool IsClockKey(const std::string& key) {
    for (const char* clockKey : kClockKeys) {
        if (key == clockKey)
            return true;
    }
    return false;
}

}  // namespace

// The form order is fixed: action first, group second, then the items; an action or group key
// among the items is refused. Only update takes items, while list and query must have none.
HttpResponse DeviceHandlers::HandleParam(const HttpRequest& request, bool fastCgi) {
    // Only the FastCGI entry takes a POST body; a plain CGI request or a GET reads the query
    // string.
    const std::string& formText = fastCgi && request.method == "POST" ? request.body : request.query;
    Form form;
    if (!ParseForm(formText, form) || form.empty())
        return Text(DeviceError(400, "", "malformed request"));
    if (form[0].first != "action")
        return Text(DeviceError(400, "", "missing action"));
    const std::string& action = form[0].second;
    if (action != "list" && action != "query" && action != "update")
        return Text(DeviceError(400, action, "unknown action"));
    if (form.size() < 2 || form[1].first != "group" || form[1].second.empty()) {
        return Text(DeviceError(400, action, "missing group"));
    }
    const std::string& group = form[1].second;
    // Items are every pair after action and group, in request order.
    const Form items(form.begin() + 2, form.end());
    for (const auto& [key, value] : items) {
        if (key == "action" || key == "group")
            return Text(DeviceError(400, action, "malformed request"));
    }
    if (action == "update")
        return Update(group, items);
    if (!items.empty())
        return Text(DeviceError(400, action, "unexpected parameter"));
    return Text(List(group, action == "query"));
}

// Refreshes the clock keys first so a listing of System.DateTime shows the device's current time.
// Each pattern is matched on its own; one that matches nothing adds a 401 line and the rest still
// run, so "A,Nope" returns A's lines followed by one error line.
std::string DeviceHandlers::List(const std::string& groups, bool query) {
    RefreshClockKeys();
    const std::string action = query ? "query" : "list";
    const std::vector<std::string> patterns = Split(groups, ',');
    if (patterns.size() > kMaxGroups)
        return DeviceError(400, action, "too many groups");
    std::string reply;
    for (const std::string& pattern : patterns) {
        // The profile's asteriskRequired flag makes a plain nested group such as "A.B" match
        // nothing unless it names a parameter itself.
        const std::vector<Parameter> matched = device_.tree_.Match(pattern, device_.GetProfile().asteriskRequired);
        if (matched.empty()) {
            reply += DeviceError(401, action, "not found group parameter") + "\r\n";
            continue;
        }
        for (const Parameter& parameter : matched) {
            // A parameter without a choice list or range reports its value in a query.
            reply += parameter.name + "=" +
                     (query && !parameter.allowed.empty() ? parameter.allowed : parameter.value) + "\r\n";
        }
    }
    return reply;
}

// Runs in three passes: validate every item, apply the clock fields as one change, then store the
// rest. Any refusal in the first two passes returns before the tree is touched.
HttpResponse DeviceHandlers::Update(const std::string& group, const Form& items) {
    // Updates address exact names built as group + "." + key, so a wildcard group is refused.
    if (group.find('*') != std::string::npos)
        return Text(DeviceError(400, "update", "malformed request"));
    if (items.empty())
        return Text(DeviceError(400, "update", "no parameter"));
    // Called without the asterisk rule, so a nested group is accepted here even on profiles that
    // require a star for listing.
    if (device_.tree_.Match(group).empty())
        return Text(DeviceError(401, "update", "not found group parameter"));
    // Gives UpdateClock current stored values for any clock field the request leaves out.
    RefreshClockKeys();
    // Check every item before changing any: a refused update changes nothing.
    bool clock = false;
    bool warmboot = false;
    for (const auto& [key, value] : items) {
        const std::optional<Parameter> parameter = device_.tree_.Find(group + "." + key);
        if (!parameter)
            return Text(DeviceError(401, "update", "not found parameter"));
        if (!parameter->writable)
            return Text(DeviceError(401, "update", "read only parameter"));
        if (!ValueAllowed(*parameter, value))
            return Text(DeviceError(401, "update", "invalid value"));
        if (group == "System.DateTime" && IsClockKey(key))
            clock = true;
        if (group == "System.Power" && key == "control" && value == "warmboot")
            warmboot = true;
    }
    // Clock fields are not stored directly but turned into a clock offset; a date that does not
    // exist fails the whole update here, before any other item is written.
    if (clock && !UpdateClock(items))
        return Text(DeviceError(401, "update", "invalid value"));
    for (const auto& [key, value] : items) {
        if (clock && IsClockKey(key))
            continue;
        if (group == "System.Power" && key == "control")
            continue;  // an action, not a setting
        device_.tree_.Set(group + "." + key, value);
    }
    HttpResponse response = Text("#200|OK|update");
    // The restart is handed to the response's afterSend hook rather than run now.
    if (warmboot)
        response.afterSend = [this] {
            device_.Restart();
        };
    return response;
}

// Adds the zone offset to the device time and then breaks it down with gmtime_r, so the host's own
// time zone never enters. tm months count from 0 and years from 1900, hence the +1 and +1900;
// tm_mon 0 is stored as "1".
void DeviceHandlers::RefreshClockKeys() {
    const std::time_t local = std::chrono::system_clock::to_time_t(device_.DeviceTime()) + device_.ZoneOffsetSeconds();
    std::tm parts{};
    gmtime_r(&local, &parts);
    const int values[] = {parts.tm_sec,  parts.tm_min,     parts.tm_hour,
                          parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900};
    for (std::size_t i = 0; i < 6; ++i) {
        device_.tree_.Set(std::string("System.DateTime.") + kClockKeys[i], std::to_string(values[i]));
    }
}

// Starts from the stored clock values, overrides those the request gives, and converts the result
// to seconds with timegm as if local were UTC. Subtracting the zone offset gives true UTC, and the
// clock offset is that minus host time. Example: zone offset 3600 and a requested local time 3720
// s past host UTC give an offset of 120 s, so the device runs two minutes ahead.
bool DeviceHandlers::UpdateClock(const Form& items) {
    int values[6];
    for (std::size_t i = 0; i < 6; ++i) {
        values[i] = std::stoi(device_.tree_.Get(std::string("System.DateTime.") + kClockKeys[i]).value_or("0"));
    }
    for (const auto& [key, value] : items) {
        for (std::size_t i = 0; i < 6; ++i) {
            long number = 0;
            // A field that does not parse keeps its stored value.
            if (key == kClockKeys[i] && ParseInt(value, number))
                values[i] = static_cast<int>(number);
        }
    }
    std::tm parts{};
    parts.tm_sec = values[0];
    parts.tm_min = values[1];
    parts.tm_hour = values[2];
    parts.tm_mday = values[3];
    parts.tm_mon = values[4] - 1;
    parts.tm_year = values[5] - 1900;
    // Kept because timegm normalises parts in place; the copy holds what was asked for.
    const std::tm wanted = parts;
    const std::time_t local = timegm(&parts);
    // timegm rolls 31 February over into March; a device refuses such a date.
    if (parts.tm_mday != wanted.tm_mday || parts.tm_mon != wanted.tm_mon)
        return false;
    // The offset is relative to the host clock at this moment.
    const std::time_t hostNow = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    device_.SetClockOffset(std::chrono::seconds(local - device_.ZoneOffsetSeconds() - hostNow));
    return true;
}

// Answers with an HTML 404 page when the profile has no PTZ device. Otherwise ptzid comes first
// and one or more commands follow; all of them are checked before any is applied, so one bad
// command refuses the whole request.
HttpResponse DeviceHandlers::HandlePtz(const HttpRequest& request) {
    const Profile& profile = device_.GetProfile();
    const bool capable = profile.ptz.ptzcam != "none" || profile.ptz.uart1 != "none" || profile.ptz.uart2 != "none";
    if (!capable) {
        HttpResponse response = Text("<html><body><h1>404 Not Found</h1></body></html>\r\n");
        response.status = 404;
        return response;
    }
    Form form;
    if (!ParseForm(request.query, form) || form.size() < 2 || form[0].first != "ptzid") {
        return Text(DeviceError(400, "ptz", "malformed request"));
    }
    long ptzId = 0;
    // ptzid counts channels from 1: with two channels only 1 and 2 pass.
    if (!ParseInt(form[0].second, ptzId) || ptzId < 1 || ptzId > static_cast<long>(profile.channels.size())) {
        return Text(DeviceError(400, "ptz", "invalid ptzid"));
    }
    std::vector<PtzRecord> records;
    for (std::size_t i = 1; i < form.size(); ++i) {
        const auto& [command, argument] = form[i];
        long first = 0, second = 0;
        bool valid = false;
        // Speeds are limited to minus to plus maxSpeed: with maxSpeed 10, "cpantiltmove=-10,5"
        // passes and "11,0" is refused.
        const long speed = profile.ptz.maxSpeed;
        if (command == "cpantiltmove") {
            const std::vector<std::string> speeds = Split(argument, ',');
            valid = speeds.size() == 2 && ParseInt(speeds[0], first) && ParseInt(speeds[1], second) &&
                    first >= -speed && first <= speed && second >= -speed && second <= speed;
        } else if (command == "czoommove" || command == "cfocusmove") {
            valid = ParseInt(argument, first) && first >= -speed && first <= speed;
        } else if (command == "storedevicepreset" || command == "gotodevicepreset" || command == "removedevicepreset") {
            // Preset numbers run from 1 to the profile's preset count.
            valid = ParseInt(argument, first) && first >= 1 && first <= static_cast<long>(profile.ptz.presets);
        } else {
            return Text(DeviceError(400, "ptz", "unknown command"));
        }
        if (!valid)
            return Text(DeviceError(400, "ptz", "invalid value"));
        // Keeps the raw argument text; the last two record fields stay value-initialised.
        records.push_back(PtzRecord{static_cast<unsigned>(ptzId), command, argument, {}, {}});
    }
    std::string reply = "#200|OK|ptz";
    // Records are applied in request order; when several fail, the reply is the last failure's
    // answer.
    for (PtzRecord& record : records) {
        std::string answer = device_.ApplyPtz(std::move(record));
        if (answer != "#200|OK|ptz")
            reply = answer;
    }
    return Text(reply);
}

// Takes exactly one pair, action=set; any other action name is echoed back in the 400 reply.
HttpResponse DeviceHandlers::HandleTimeZone(const HttpRequest& request) {
    // Only firmware with the DST.enabled form applies a zone without a reboot.
    if (!device_.tree_.Has("System.DateTime.TZ.DST.enabled")) {
        HttpResponse response = Text("<html><body><h1>404 Not Found</h1></body></html>\r\n");
        response.status = 404;
        return response;
    }
    Form form;
    if (!ParseForm(request.query, form) || form.size() != 1 || form[0].first != "action") {
        return Text(DeviceError(400, "timezone", "malformed request"));
    }
    if (form[0].second != "set")
        return Text(DeviceError(400, form[0].second, "unknown action"));
    device_.ApplyTimeZone();
    return Text("#200|OK|set");
}

}  // namespace camsim

/*
 * Holds the time-zone table as a constant array of plain rows and turns it, on each call to
 * GetTimeZoneTable, into a fresh vector of TimeZoneInfo objects in the array's order. Each row
 * carries a wide key literal, an offset text and up to three device-name literals. Name slots a
 * row leaves out are null pointers, and the number of non-null names picks which of the three
 * TimeZoneInfo constructors builds it. The constructors take their strings by value and move them
 * into the members, so each literal is converted once, at the call. No state is kept between
 * calls.
 */
#include "timesync/time_zone_table.h"

#include <iterator>
#include <utility>

namespace norvane {
namespace {

// Constant-initialisable form of one table row, so the whole table is built at compile time with
// no static constructors; the strings only become std::wstring and std::string when
// GetTimeZoneTable copies them out.
struct Row {
    const wchar_t* windowsKey;
    // Empty text, not null, for the UTC+0 rows, so it always converts to a std::string.
    const char* offset;
    // Filled from the front; slots an initializer leaves out are value-initialised to nullptr, so
    // a row written with two names has names[2] == nullptr.
    const char* names[3];
};

// Rows stay as the devices' firmware expects them, repeats included.
constexpr Row kRows[] = {
    {L"Dateline Standard Time", "-12:00", {"GMT12"}},
    {L"Hawaiian Standard Time", "-10:00", {"GMT10", "Hawaii"}},
    {L"Alaskan Standard Time", "-09:00", {"Alaska"}},
    {L"Pacific Standard Time", "-08:00", {"Pacific", "PST"}},
    {L"Mountain Standard Time", "-07:00", {"Mountain", "MST"}},
    {L"Mountain Standard Time (Mexico)", "-07:00", {"Chihuahua"}},
    {L"US Mountain Standard Time", "-07:00", {"Arizona"}},
    {L"Canada Central Standard Time", "-06:00", {"Saskatchewan"}},
    {L"Central America Standard Time", "-06:00", {"GMT6", "CSTA"}},
    {L"Central Standard Time", "-06:00", {"Central", "CST"}},
    {L"Central Standard Time (Mexico)", "-06:00", {"Mexico"}},
    {L"Eastern Standard Time", "-05:00", {"Eastern", "EST"}},
    {L"SA Pacific Standard Time", "-05:00", {"Bogota", "Lima"}},
    {L"US Eastern Standard Time", "-05:00", {"GMT5", "Indiana"}},
    {L"Atlantic Standard Time", "-04:00", {"Atlantic", "AST"}},
    {L"Central Brazilian Standard Time", "-04:00", {"Cuiaba"}},
    {L"Pacific SA Standard Time", "-04:00", {"Santiago"}},
    {L"Paraguay Standard Time", "-04:00", {"Asuncion"}},
    {L"SA Western Standard Time", "-04:30", {"GMT4", "Manaus"}},
    {L"Newfoundland Standard Time", "-03:30", {"Newfoundland"}},
    {L"E. South America Standard Time", "-03:00", {"Sao_Paulo", "Brazilia"}},
    {L"Bahia Standard Time", "-03:00", {"GMT3", "Salvador"}},
    {L"Greenland Standard Time", "-03:00", {"Montevideo", "WGreenland"}},
    {L"SA Eastern Standard Time", "-03:00", {"GMT3", "Cayenne"}},
    {L"Mid-Atlantic Standard Time", "-02:00", {"GMT2", "Noronha"}},
    {L"Azores Standard Time", "-01:00", {"Azores"}},
    {L"Cape Verde Standard Time", "-01:00", {"Cape_Verde", "CapeVerde"}},
    {L"UTC", "", {"UTC"}},
    {L"GMT Standard Time", "", {"London", "GMT"}},
    {L"Greenwich Standard Time", "", {"UTC", "Monrovia"}},
    {L"Morocco Standard Time", "", {"Casablanca"}},
    {L"Central Europe Standard Time", "+01:00", {"Amsterdam", "Belgrade", "Algiers"}},
    {L"Central European Standard Time", "+01:00", {"Amsterdam"}},
    {L"Romance Standard Time", "+01:00", {"Amsterdam", "Brussels"}},
    {L"Namibia Standard Time", "+01:00", {"Windhoek"}},
    {L"W. Central Africa Standard Time", "+01:00", {"GMT-1", "WAT"}},
    {L"W. Europe Standard Time", "+01:00", {"Amsterdam"}},
    {L"E. Europe Standard Time", "+02:00", {"GMT-2", "Athens", "Bucharest"}},
    {L"Egypt Standard Time", "+02:00", {"Cairo"}},
    {L"FLE Standard Time", "+02:00", {"Helsinki"}},
    {L"GTB Standard Time", "+02:00", {"Helsinki", "Athens"}},
    {L"Israel Standard Time", "+02:00", {"Jerusalem"}},
    {L"Jordan Standard Time", "+02:00", {"Amman"}},
    {L"Middle East Standard Time", "+02:00", {"Beirut"}},
    {L"South Africa Standard Time", "+02:00", {"Harare"}},
    {L"Syria Standard Time", "+02:00", {"Damascus"}},
    {L"Turkey Standard Time", "+02:00", {"Helsinki", "Istanbul"}},
    {L"Kaliningrad Standard Time", "+02:00", {"Minsk"}},
    {L"Arab Standard Time", "+03:00", {"Kuwait"}},
    {L"Arabic Standard Time", "+03:00", {"Kuwait", "Baghdad"}},
    {L"E. Africa Standard Time", "+03:00", {"Nairobi"}},
    {L"Russian Standard Time", "+03:00", {"Moscow", "Volgograd"}},
    {L"Iran Standard Time", "+03:30", {"Tehran"}},
    {L"Arabian Standard Time", "+04:00", {"Dubai", "AbuDubai"}},
    {L"Azerbaijan Standard Time", "+04:00", {"Baku"}},
    {L"Caucasus Standard Time", "+04:00", {"GMT-4", "Yerevan"}},
    {L"Georgian Standard Time", "+04:00", {"Tbilisi"}},
    {L"Mauritius Standard Time", "+04:00", {"GMT-4", "PortLouis", "Yerevan"}},
    {L"Afghanistan Standard Time", "+04:30", {"Kabul"}},
    {L"Pakistan Standard Time", "+05:00", {"Karachi", "Pakistan"}},
    {L"West Asia Standard Time", "+05:00", {"Tashkent"}},
    {L"Ekaterinburg Standard Time", "+05:00", {"Yekaterinburg"}},
    {L"India Standard Time", "+05:30", {"Kolkata", "Calcutta"}},
    {L"Sri Lanka Standard Time", "+05:30", {"Kolkata", "SriLanka"}},
    {L"Nepal Standard Time", "+05:45", {"Kathmandu", "Katmandu"}},
    {L"Bangladesh Standard Time", "+06:00", {"Dhaka"}},
    {L"Central Asia Standard Time", "+06:00", {"Astana"}},
    {L"N. Central Asia Standard Time", "+06:00", {"Novosibirsk"}},
    {L"Myanmar Standard Time", "+06:30", {"Rangoon"}},
    {L"SE Asia Standard Time", "+07:00", {"Bangkok"}},
    {L"North Asia Standard Time", "+07:00", {"Krasnoyarsk"}},
    {L"China Standard Time", "+08:00", {"Hong_Kong", "HongKong", "Shanghai"}},
    {L"Singapore Standard Time", "+08:00", {"Singapore"}},
    {L"Taipei Standard Time", "+08:00", {"Taipei"}},
    {L"Ulaanbaatar Standard Time", "+08:00", {"Ulaanbaatar", "UlanBataar"}},
    {L"W. Australia Standard Time", "+08:00", {"Perth"}},
    {L"North Asia East Standard Time", "+08:00", {"Irkutsk"}},
    {L"Korea Standard Time", "+09:00", {"Seoul"}},
    {L"Tokyo Standard Time", "+09:00", {"Tokyo"}},
    {L"Yakutsk Standard Time", "+09:00", {"Yakutsk"}},
    {L"AUS Central Standard Time", "+09:30", {"Darwin"}},
    {L"Cen. Australia Standard Time", "+09:30", {"Adelaide"}},
    {L"AUS Eastern Standard Time", "+10:00", {"Melbourne", "Sydney"}},
    {L"E. Australia Standard Time", "+10:00", {"Brisbane"}},
    {L"Tasmania Standard Time", "+10:00", {"Melbourne", "Hobart"}},
    {L"West Pacific Standard Time", "+10:00", {"Guam"}},
    {L"Vladivostok Standard Time", "+10:00", {"Vladivostok"}},
    {L"Magadan Standard Time", "+10:00", {"Magadan", "Vladivostok"}},
    {L"Central Pacific Standard Time", "+11:00", {"Guadalcanal", "Solomon"}},
    {L"Kamchatka Standard Time", "+12:00", {"Kamchatka"}},
    {L"Fiji Standard Time", "+12:00", {"Fiji", "Marshall"}},
    {L"New Zealand Standard Time", "+12:00", {"Auckland"}},
    {L"Tonga Standard Time", "+13:00", {"Tongatapu"}},
    {L"Samoa Standard Time", "+13:00", {"Samoa"}},
    {L"UTC-11", "-11:00", {"GMT11"}},
    {L"Pacific Standard Time (Mexico)", "-08:00", {"Tijuana"}},
    {L"Venezuela Standard Time", "-04:30", {"Caracas"}},
    {L"Montevideo Standard Time", "-03:00", {"Montevideo"}},
    {L"Argentina Standard Time", "-03:00", {"Buenos_Aires", "BuenosAires"}},
    {L"UTC-02", "-02:00", {"GMT2"}},
    {L"UTC+12", "+12:00", {"GMT-12"}},
    {L"Libya Standard Time", "+02:00", {"GMT-2"}},
    {L"Belarus Standard Time", "+03:00", {"Minsk"}},
    {L"Russia Time Zone 3", "+04:00", {"GMT-4"}},
    {L"Russia Time Zone 10", "+11:00", {"GMT-11"}},
    {L"Russia Time Zone 11", "+12:00", {"Kamchatka"}},
    {L"Line Islands Standard Time", "+14:00", {"GMT10", "Hawaii"}},
};

}  // namespace

// The three constructors differ only in how many names they put into the vector, so names.size()
// equals the number of non-null names in the source row.
TimeZoneInfo::TimeZoneInfo(std::wstring key, std::string utcOffset, std::string name)
    : windowsKey(std::move(key)), offset(std::move(utcOffset)), names{std::move(name)} {}

TimeZoneInfo::TimeZoneInfo(std::wstring key, std::string utcOffset, std::string name1, std::string name2)
    : windowsKey(std::move(key)), offset(std::move(utcOffset)), names{std::move(name1), std::move(name2)} {}

TimeZoneInfo::TimeZoneInfo(std::wstring key, std::string utcOffset, std::string name1, std::string name2,
                           std::string name3)
    : windowsKey(std::move(key)),
      offset(std::move(utcOffset)),
      names{std::move(name1), std::move(name2), std::move(name3)} {}

// Defined out of line because the class is polymorphic; defaulted, so the members' own destructors
// do all the work.
TimeZoneInfo::~TimeZoneInfo() = default;

std::vector<TimeZoneInfo> GetTimeZoneTable() {
    std::vector<TimeZoneInfo> table;
    // One element per row, so reserving std::size(kRows) up front means emplace_back never
    // reallocates.
    table.reserve(std::size(kRows));
    for (const Row& row : kRows) {
        // Tests from the last slot down: since rows fill names from the front, the highest
        // non-null slot gives the count. For example, {"Pacific", "PST"} has names[2] null and
        // names[1] set, so the two-name constructor runs and names holds 2 strings.
        if (row.names[2] != nullptr) {
            table.emplace_back(row.windowsKey, row.offset, row.names[0], row.names[1], row.names[2]);
        } else if (row.names[1] != nullptr) {
            table.emplace_back(row.windowsKey, row.offset, row.names[0], row.names[1]);
        } else {
            // Every row has at least names[0], so this branch always gets a non-null pointer.
            table.emplace_back(row.windowsKey, row.offset, row.names[0]);
        }
    }
    // Returned by value and moved out; callers each get their own copy, and changing it does not
    // touch kRows.
    return table;
}

}  // namespace norvane

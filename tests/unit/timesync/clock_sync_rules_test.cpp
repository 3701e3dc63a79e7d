// The decisions of the camera clock synchronisation, from device replies.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/scoped_time_zone.h"
#include "timesync/clock_sync_rules.h"

namespace norvane {
namespace {

// The zone part of a System.DateTime reply; entries are "City,GMT+hh:mm(shown text)".
std::string ZoneReply(const std::string& current, const std::vector<std::string>& entries,
                      const std::string& daylightLine = "System.DateTime.TZ.enabledst=no") {
    // Each line ends in CRLF. The count line carries entries.size(), so the list reads as complete
    // unless a test writes the reply by hand.
    std::string reply = "System.DateTime.TZ.name=" + current + "\r\n";
    reply += "System.DateTime.TZ.nbroftimezone=" + std::to_string(entries.size()) + "\r\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        reply += "System.DateTime.TZ.TZ" + std::to_string(i) + ".name=" + entries[i] + "\r\n";
    }
    // An empty daylightLine leaves the daylight key out of the reply altogether.
    if (!daylightLine.empty()) {
        reply += daylightLine + "\r\n";
    }
    return reply;
}

TEST(ClockSyncRules, SecondsBelow57AreSentTwoAhead) {
    struct Case {
        uint16_t second;
        const char* sent;
    };
    // Seconds 0 to 56 go out two ahead, e.g. 9 is sent as "11". From 57 up the value is sent
    // unchanged, so the sent second never passes 59 and never has to carry into the minute.
    const Case cases[] = {{0, "02"}, {9, "11"}, {56, "58"}, {57, "57"}, {58, "58"}, {59, "59"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        SystemTime local;
        local.year = 2026;
        local.month = 3;
        local.day = 7;
        local.hour = 4;
        local.minute = 5;
        local.second = c.second;
        // Every field is zero-padded to two digits, and the path order is second, minute, hour,
        // day, month, year.
        EXPECT_EQ(ClockUpdatePath(local, false),
                  std::string("/nvc-cgi/admin/param.fcgi?action=update&group=System.DateTime&second=") + c.sent +
                      "&minute=05&hour=04&day=07&month=03&year=2026");
    }
    // By the initialiser's order this is year 2026, month 12, dayOfWeek 0, day 31, 23:59:30. With
    // the flag set, the path also gains syncsource=rtc&syncinterval=none, and second 30 is sent as
    // 32.
    SystemTime local{2026, 12, 0, 31, 23, 59, 30, 0};
    EXPECT_EQ(ClockUpdatePath(local, true),
              "/nvc-cgi/admin/param.fcgi?action=update&group=System.DateTime&second=32&minute=59&hour=23&day=31"
              "&month=12&year=2026&syncsource=rtc&syncinterval=none");
}

TEST(ClockSyncRules, OwnClockSourceIsOnlyForcedWhenNotAlreadySet) {
    struct Case {
        const char* reason;
        const char* reply;
        bool forced;
    };
    // Forcing is skipped only when the reply holds syncsource=rtc and syncinterval=none exactly as
    // written. A missing key, another value or a trailing blank before the CRLF all force it.
    const Case cases[] = {
        {"already on its own clock", "System.DateTime.syncsource=rtc\r\nSystem.DateTime.syncinterval=none\r\n", false},
        {"network time", "System.DateTime.syncsource=ntp\r\nSystem.DateTime.syncinterval=1h\r\n", true},
        {"own clock but corrected hourly", "System.DateTime.syncsource=rtc\r\nSystem.DateTime.syncinterval=1h\r\n",
         true},
        {"keys missing", "System.DateTime.second=1\r\n", true},
        {"value not trimmed", "System.DateTime.syncsource=rtc \r\nSystem.DateTime.syncinterval=none\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(ClockSyncForced(c.reply), c.forced);
    }
}

TEST(ClockSyncRules, ZoneChoiceOrder) {
    const std::vector<std::string> list = {"Tokyo,GMT+09:00(Osaka)", "Brussels,GMT+01:00(Paris)",
                                           "Amsterdam,GMT+01:00(Berlin)", "Helsinki,GMT+02:00(Kyiv)"};
    struct Case {
        const char* reason;
        std::vector<std::string> names;
        std::string offset;
        std::string chosen;
    };
    // The cases fix the resolution order. First comes a row whose city matches any host name,
    // ignoring case, as "helsinki" finds Helsinki. Next is the first row with the host offset,
    // then the first host name, and last an empty result. The text in parentheses is never
    // matched: neither Paris nor Kyiv finds a row through it.
    const std::vector<Case> cases = {
        {"city name wins over an earlier offset match", {"Amsterdam"}, "+01:00", "Amsterdam"},
        {"second name of the row", {"Kyiv", "helsinki"}, "+02:00", "Helsinki"},
        {"first offset match when no city matches", {"Paris"}, "+01:00", "Brussels"},
        {"neither: the row's first name", {"Kathmandu", "Katmandu"}, "+05:45", "Kathmandu"},
        {"no names at all", {}, "+01:00", "Brussels"},
        {"no names and no offset", {}, "+05:45", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(ResolveZoneName(ZoneReply("UTC", list), c.names, c.offset), c.chosen);
    }
    // "GMT-12" is the device's "GMT+12".
    EXPECT_EQ(ResolveZoneName(ZoneReply("UTC", {"GMT+12,GMT+12:00(Fiji)"}), {"GMT-12"}, "+12:00"), "GMT+12");
    // Entries without a comma are skipped; a missing count means no list.
    EXPECT_EQ(ResolveZoneName(ZoneReply("UTC", {"Amsterdam", "Brussels,GMT+01:00"}), {"Amsterdam"}, "+01:00"),
              "Brussels");
    // Without an nbroftimezone line the TZn entries are not read, so no row matches and the first
    // host name, Paris, is returned.
    EXPECT_EQ(ResolveZoneName("System.DateTime.TZ.TZ0.name=Amsterdam,GMT+01:00\r\n", {"Paris"}, "+01:00"), "Paris");
    // A city that would need escaping in the update query is passed over.
    EXPECT_EQ(ResolveZoneName(ZoneReply("UTC", {"Amsterdam&control=warmboot,GMT+01:00", "Brussels,GMT+01:00"}),
                              {"Amsterdam&control=warmboot"}, "+01:00"),
              "Brussels");
    // A blank in the city also disqualifies the row, leaving the first host name.
    EXPECT_EQ(ResolveZoneName(ZoneReply("UTC", {"Ams terdam,GMT+01:00"}), {"Paris"}, "+01:00"), "Paris");
    // A count no device has is not walked to its end.
    const auto started = std::chrono::steady_clock::now();
    // 4294967295 is the largest 32-bit unsigned value, and the second count exceeds 64 bits. No
    // entries stand behind either, so each must end in the first host name within the two-second
    // bound checked below.
    EXPECT_EQ(ResolveZoneName("System.DateTime.TZ.nbroftimezone=4294967295\r\n", {"Paris"}, "+01:00"), "Paris");
    EXPECT_EQ(ResolveZoneName("System.DateTime.TZ.nbroftimezone=99999999999999999999\r\n", {"Paris"}, "+01:00"),
              "Paris");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(ClockSyncRules, ZoneNeedsWork) {
    // An update is needed when the device has no current name, when the host offers no names, or
    // when the current name is none of the host names. The comparison ignores case, and an empty
    // entry among the host names does not count as a mismatch.
    EXPECT_TRUE(NeedsZoneUpdate("", {"Helsinki"}));
    EXPECT_TRUE(NeedsZoneUpdate("Helsinki", {}));
    EXPECT_TRUE(NeedsZoneUpdate("Brussels", {"Amsterdam"}));
    EXPECT_FALSE(NeedsZoneUpdate("HELSINKI", {"", "Helsinki"}));
}

TEST(ClockSyncRules, ZoneUpdateForm) {
    const std::vector<std::string> list = {"UTC,GMT+00:00(UTC)", "Helsinki,GMT+02:00(Kyiv)"};
    struct Case {
        const char* reason;
        std::string reply;
        std::string remembered;
        bool hostDst;
        std::string form;
        bool nameChanged;
        bool newStyle;
    };
    // The firmware style comes from the daylight key. TZ.enabledst marks older firmware, which
    // takes enabledst in the same update as the name; TZ.DST.enabled marks newer firmware, which
    // is sent the name alone. The form holds only what differs: a Helsinki device with
    // enabledst=yes facing a host without daylight saving gets just "&enabledst=no".
    const std::vector<Case> cases = {
        {"older firmware: new name and daylight saving in one update", ZoneReply("UTC", list), "", true,
         "&name=Helsinki&enabledst=yes", true, false},
        {"older firmware with daylight saving on, host without",
         ZoneReply("Helsinki", list, "System.DateTime.TZ.enabledst=yes"), "", false, "&enabledst=no", false, false},
        {"newer firmware never gets a daylight-saving parameter",
         ZoneReply("UTC", list, "System.DateTime.TZ.DST.enabled=no"), "", true, "&name=Helsinki", true, true},
        {"zone already right", ZoneReply("Helsinki", list, "System.DateTime.TZ.DST.enabled=no"), "", true, "", false,
         true},
        {"remembered zone is one of the names: not looked at", ZoneReply("UTC", list), "Helsinki", false, "", false,
         false},
    };
    // remembered is an in/out argument, and every successful plan leaves the resolved name in it.
    // A remembered name that is already one of the host names makes the plan ignore the device's
    // current name, so the UTC reply still yields an empty form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string remembered = c.remembered;
        const ZoneUpdatePlan plan = PlanZoneUpdate(c.reply, {"Helsinki"}, "+02:00", c.hostDst, remembered);
        EXPECT_TRUE(plan.ok);
        EXPECT_EQ(plan.form, c.form);
        EXPECT_EQ(plan.nameChanged, c.nameChanged);
        EXPECT_EQ(plan.newStyle, c.newStyle);
        EXPECT_EQ(remembered, "Helsinki");
    }
    // A reply without a zone list fails the plan and clears the remembered name.
    std::string remembered = "Helsinki";
    EXPECT_FALSE(PlanZoneUpdate("System.DateTime.TZ.enabledst=no\r\n", {"Helsinki"}, "+02:00", true, remembered).ok);
    EXPECT_EQ(remembered, "");
}

TEST(ClockSyncRules, DeviceClockReading) {
    // EET-2 is the POSIX form for two hours east of Greenwich, so the device's local 14:15:30 on 1
    // July converts to 12:15:30 UTC.
    fennocap::test::ScopedTimeZone zone("EET-2");
    const std::string fields =
        "System.DateTime.second=30\r\nSystem.DateTime.minute=15\r\nSystem.DateTime.hour=14\r\n"
        "System.DateTime.day=1\r\nSystem.DateTime.month=7\r\n";
    SystemTime utc{2026, 7, 0, 1, 12, 15, 30, 0};
    EXPECT_EQ(DeviceClockUtc(fields + "System.DateTime.year=2026\r\n"), ToFileTime(utc));
    // A missing or unreadable field gives 0, as does a year outside the range a file time can
    // hold.
    EXPECT_EQ(DeviceClockUtc(fields), 0u);                                     // year missing
    EXPECT_EQ(DeviceClockUtc(fields + "System.DateTime.year=20x6\r\n"), 0u);   // year 0: no such date
    EXPECT_EQ(DeviceClockUtc(fields + "System.DateTime.year=99999\r\n"), 0u);  // beyond any calendar
    // ReadDeviceClock returns the fields as the device reports them, without the zone shift, so
    // the hour stays 14.
    SystemTime clock;
    ASSERT_TRUE(ReadDeviceClock(fields + "System.DateTime.year=2026\r\n", clock));
    EXPECT_EQ(clock.hour, 14);
}

TEST(ClockSyncRules, DeviceKeys) {
    EXPECT_EQ(DeviceKey("127.0.0.1", 80), "0100007f:80");
    EXPECT_EQ(DeviceKey("192.168.1.20", 8080), "1401a8c0:8080");
    // Names are not one "none" address.
    EXPECT_NE(DeviceKey("camera-a.local", 80), DeviceKey("camera-b.local", 80));
    EXPECT_EQ(DeviceKey("Camera-A.local", 80), DeviceKey("camera-a.local", 80));
    EXPECT_EQ(DeviceKey("256.1.1.1", 80), "256.1.1.1:80");
}

}  // namespace
}  // namespace norvane

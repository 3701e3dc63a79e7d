// The clock and zone settings a device can be started with.
#include <gtest/gtest.h>

#include "../../support/wait_for.h"
#include "camsim/device.h"
#include "test_client.h"

namespace camsim {
namespace {

// Forces auth off and a 200 ms restart outage. It returns null when Start fails, writing the
// reason to *error only if error is non-null.
std::unique_ptr<Device> Started(const char* profile, DeviceOptions options, std::string* error = nullptr) {
    options.auth = AuthMode::None;
    options.restartOutage = std::chrono::milliseconds(200);
    auto device = std::make_unique<Device>(Profile::LoadNamed(profile), options);
    std::string reason;
    if (!device->Start(&reason)) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return device;
}

TEST(ClockOptions, StartsInTheGivenZoneWithTheGivenSettings) {
    DeviceOptions options;
    options.timeZone = "Tokyo";
    options.daylightSaving = true;
    options.syncSource = "rtc";
    options.syncInterval = "none";
    auto device = Started("single-h264", options);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->AppliedTimeZone(), "Tokyo");
    // Tokyo is UTC+9, so 9 × 3600 = 32400 seconds.
    EXPECT_EQ(device->ZoneOffsetSeconds(), 9 * 3600);
    EXPECT_EQ(device->GetParameter("System.DateTime.TZ.DST.enabled"), "yes");
    EXPECT_EQ(device->GetParameter("System.DateTime.syncsource"), "rtc");
    EXPECT_EQ(device->GetParameter("System.DateTime.syncinterval"), "none");
}

TEST(ClockOptions, OlderZoneFormRestartsInsteadOfTimezoneCgi) {
    DeviceOptions options;
    options.olderZoneForm = true;
    auto device = Started("single-h264", options);
    ASSERT_NE(device, nullptr);
    // In the older form the DST.enabled key is absent, and the older TZ.enabledst key reads "no".
    EXPECT_FALSE(device->GetParameter("System.DateTime.TZ.DST.enabled"));
    EXPECT_EQ(device->GetParameter("System.DateTime.TZ.enabledst"), "no");
    const std::string base = device->HttpUrl() + "/nvc-cgi/admin/";
    // timezone.cgi answers 404 in this form. The zone is changed instead through a param.fcgi
    // update followed by a warmboot.
    EXPECT_EQ(test::Fetch(test::At(base + "timezone.cgi?action=set")).status, 404);
    EXPECT_EQ(
        test::Fetch(test::At(base + "param.fcgi?action=update&group=System.DateTime.TZ&name=Tokyo&enabledst=yes")).body,
        "#200|OK|update");
    EXPECT_EQ(test::Fetch(test::At(base + "param.fcgi?action=update&group=System.Power&control=warmboot")).body,
              "#200|OK|update");
    // The device restarts once its answer is sent, so the restart may not
    // have begun when the answer arrives here.
    ASSERT_TRUE(fennocap::test::WaitFor([&] { return device->RestartCount() == 1u; }, std::chrono::seconds(5)));
    // Waits out the 200 ms outage, after which the zone set before the restart is the one applied.
    ASSERT_TRUE(device->WaitRestarted(std::chrono::seconds(5)));
    EXPECT_EQ(device->AppliedTimeZone(), "Tokyo");

    // And the other way round: the older series gets the newer form.
    options.olderZoneForm = false;
    // A device of a different profile, started with olderZoneForm false, exposes only the newer
    // DST key.
    auto newer = Started("video-server-4ch", options);
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->GetParameter("System.DateTime.TZ.DST.enabled"), "no");
    EXPECT_FALSE(newer->GetParameter("System.DateTime.TZ.enabledst"));
}

TEST(ClockOptions, RefusesValuesTheDeviceWouldNotTake) {
    const struct {
        const char* reason;
        DeviceOptions options;
    } cases[] = {
        {"zone not in the list",
         [] {
             DeviceOptions o;
             o.timeZone = "Kathmandu";
             return o;
         }()},
        {"unknown source",
         [] {
             DeviceOptions o;
             o.syncSource = "gps";
             return o;
         }()},
        {"unknown interval",
         [] {
             DeviceOptions o;
             o.syncInterval = "2h";
             return o;
         }()},
    };
    // Every case must fail Start, return null and give a non-empty reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string error;
        EXPECT_EQ(Started("single-h264", c.options, &error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace camsim

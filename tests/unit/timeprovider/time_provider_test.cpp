// Camera clock and zone synchronisation against the device emulator, whose
// clock runs with its own offset in the zone it applied last.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "../../support/fake_driver.h"
#include "../../support/wait_for.h"
#include "camsim/device.h"
#include "support/scoped_time_zone.h"
#include "timeprovider/time_provider.h"

namespace {

using fennocap::test::FakeDriver;
using fennocap::test::ScopedTimeZone;
using fennocap::test::WaitFor;
using namespace std::chrono_literals;

class TimeProviderTest : public ::testing::Test {
protected:
    void StartDevice(const char* profile) {
        device_ = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed(profile));
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        record_.address = "127.0.0.1";
        record_.port = device_->HttpPort();
        record_.userName = device_->User();
        record_.password = device_->Password();
        record_.timeout = 7500;  // as the driver sets it
        driver_.SetDeviceInfo(record_);
    }

    // The device's local clock minus the host's local clock, in seconds.
    long LocalClockGap() const {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const long deviceLocal = static_cast<long>(std::chrono::system_clock::to_time_t(device_->DeviceTime())) +
                                 device_->ZoneOffsetSeconds();
        return deviceLocal - (static_cast<long>(now) + local.tm_gmtoff);
    }

    // Targets of the answered requests after the first `from` (the Digest
    // challenges before each are left out).
    std::vector<std::string> Targets(size_t from = 0) const {
        std::vector<std::string> targets;
        for (const auto& record : device_->Requests().All()) {
            if (record.status != 401) {
                targets.push_back(record.target);
            }
        }
        targets.erase(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(std::min(from, targets.size())));
        return targets;
    }
    size_t Answered() const { return Targets().size(); }

    std::unique_ptr<camsim::Device> device_;
    norvane::DEVICE_INFO record_;
    FakeDriver driver_;
};

constexpr const char kList[] = "/nvc-cgi/admin/param.fcgi?action=list&group=System.DateTime.*";

TEST_F(TimeProviderTest, NewerFirmwareTakesZoneThroughTimezoneCgiThenClock) {
    ScopedTimeZone zone("Asia/Tokyo");
    StartDevice("single-h264");  // zone UTC, clock from the network, TZ.DST.enabled
    device_->SetClockOffset(3h);
    norvane::CToviTimeProvider provider;
    provider.Register(record_, &driver_);

    provider.RunPass();
    EXPECT_EQ(Targets(), (std::vector<std::string>{
                             kList, "/nvc-cgi/admin/param.fcgi?action=update&group=System.DateTime.TZ&name=Tokyo",
                             "/nvc-cgi/admin/timezone.cgi?action=set"}));
    EXPECT_EQ(device_->AppliedTimeZone(), "Tokyo");
    EXPECT_EQ(device_->RestartCount(), 0u);

    // The clock follows at the next pass, with the device switched to its own clock.
    provider.RunPass();
    std::vector<std::string> second = Targets(3);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], kList);
    EXPECT_EQ(second[1].rfind("/nvc-cgi/admin/param.fcgi?action=update&group=System.DateTime&second=", 0), 0u);
    EXPECT_NE(second[1].find("&syncsource=rtc&syncinterval=none"), std::string::npos) << second[1];
    EXPECT_LE(std::labs(LocalClockGap()), 3);
    EXPECT_EQ(device_->GetParameter("System.DateTime.syncsource"), "rtc");

    // In step and not due: nothing is asked.
    provider.RunPass();
    EXPECT_EQ(Answered(), 5u);

    // Due again, drifted: the device already runs on its own clock, so only the time is sent.
    device_->SetClockOffset(-1h);
    provider.Item(record_)->LastSync().Reset();
    provider.RunPass();
    second = Targets(5);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].find("syncsource"), std::string::npos) << second[1];
    EXPECT_LE(std::labs(LocalClockGap()), 3);

    EXPECT_EQ(driver_.CountContaining("norvane::CToviSynchroItem::Synchronize: Device 127.0.0.1:" +
                                      std::to_string(record_.port) + " clock reads "),
              3u);
    EXPECT_EQ(driver_.CountContaining("ms from the host clock"), 3u);
    EXPECT_EQ(driver_.CountContaining("accepted; clock set"), 2u);
}

TEST_F(TimeProviderTest, OlderFirmwareRestartsForAZoneAndNeverGetsTimezoneCgi) {
    ScopedTimeZone zone("Europe/Helsinki");  // has daylight saving
    StartDevice("video-server-4ch");         // TZ.enabledst=no, clock rtc/none
    device_->SetClockOffset(-3h);
    norvane::CToviTimeProvider provider;
    provider.Register(record_, &driver_);

    provider.RunPass();
    EXPECT_EQ(Targets(),
              (std::vector<std::string>{
                  kList, "/nvc-cgi/admin/param.fcgi?action=update&group=System.DateTime.TZ&name=Helsinki&enabledst=yes",
                  "/nvc-cgi/admin/param.fcgi?action=update&group=System.Power&control=warmboot"}));
    // The restart begins once the answer is out.
    ASSERT_TRUE(WaitFor([&] { return device_->RestartCount() == 1; }, 5s));
    ASSERT_TRUE(device_->WaitRestarted(10s));
    EXPECT_EQ(device_->AppliedTimeZone(), "Helsinki");

    provider.RunPass();
    const std::vector<std::string> second = Targets(3);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].find("syncsource"), std::string::npos) << second[1];
    EXPECT_LE(std::labs(LocalClockGap()), 3);
    for (const std::string& target : Targets()) {
        EXPECT_EQ(target.find("timezone.cgi"), std::string::npos);
    }
}

TEST_F(TimeProviderTest, DifferenceBelowTheTimeOutIsLeftAlone) {
    ScopedTimeZone zone("Asia/Tokyo");
    StartDevice("single-h264");
    ASSERT_TRUE(device_->SetParameter("System.DateTime.TZ.name", "Tokyo"));
    device_->ApplyTimeZone();
    norvane::CToviTimeProvider provider;
    provider.Register(record_, &driver_);

    // Whole seconds on the device: 7 s ahead reads as 6.0-7.0 s, below 7.5 s.
    device_->SetClockOffset(7s);
    provider.RunPass();
    EXPECT_EQ(Targets(), std::vector<std::string>{kList});
    EXPECT_EQ(driver_.CountContaining("clock in step"), 1u);

    device_->SetClockOffset(9s);
    provider.Item(record_)->LastSync().Reset();
    provider.RunPass();
    EXPECT_EQ(Answered(), 3u);
    EXPECT_LE(std::labs(LocalClockGap()), 3);
}

TEST_F(TimeProviderTest, ZoneListWithoutAMatchLeavesTheDeviceAlone) {
    ScopedTimeZone zone("Asia/Kathmandu");  // +05:45: neither a city nor an offset the device lists
    StartDevice("single-h264");
    device_->SetClockOffset(3h);
    norvane::CToviTimeProvider provider;
    provider.Register(record_, &driver_);

    provider.RunPass();
    EXPECT_EQ(Targets(),
              (std::vector<std::string>{
                  kList, "/nvc-cgi/admin/param.fcgi?action=update&group=System.DateTime.TZ&name=Kathmandu"}));
    EXPECT_EQ(device_->AppliedTimeZone(), "UTC");
    EXPECT_EQ(driver_.CountContaining("&name=Kathmandu\" refused"), 1u);
    EXPECT_EQ(provider.Item(record_)->DeviceZoneName(), "");
}

TEST_F(TimeProviderTest, HostZoneOutsideTheTableVisitsNoDevice) {
    ScopedTimeZone zone("CET-1");  // a rule, not a named zone
    StartDevice("single-h264");
    norvane::CToviTimeProvider provider;
    provider.Register(record_, &driver_);
    EXPECT_EQ(provider.DetectHostZone(), -1);
    provider.RunPass();
    EXPECT_EQ(Answered(), 0u);
}

TEST_F(TimeProviderTest, TwoDriversShareOneItem) {
    ScopedTimeZone zone("Asia/Tokyo");
    StartDevice("single-h264");
    FakeDriver other;
    ASSERT_FALSE(norvane::TimeProviderExists());
    norvane::AddDevice(record_, &driver_);
    norvane::AddDevice(record_, &other);
    EXPECT_EQ(norvane::TimeProviderRegistrationCount(record_), 2u);
    // A new device is visited at once, not after the pass period.
    EXPECT_TRUE(WaitFor([&] { return device_->Requests().Count() >= 1; }, 5s));

    norvane::RemoveDevice(record_, &driver_);
    EXPECT_TRUE(norvane::TimeProviderExists());
    EXPECT_EQ(norvane::TimeProviderRegistrationCount(record_), 1u);
    // A driver that is no longer registered cannot take the other's registration.
    norvane::RemoveDevice(record_, &driver_);
    EXPECT_EQ(norvane::TimeProviderRegistrationCount(record_), 1u);

    norvane::RemoveDevice(record_, &other);
    EXPECT_FALSE(norvane::TimeProviderExists());
}

TEST_F(TimeProviderTest, RemovalWhileARequestHangsIsBounded) {
    ScopedTimeZone zone("Asia/Tokyo");
    StartDevice("single-h264");
    camsim::FaultRule stall;
    stall.kind = camsim::FaultKind::Stall;
    stall.pathPrefix = "/nvc-cgi/admin/param.fcgi";
    device_->GetFaults().Add(stall);
    norvane::AddDevice(record_, &driver_);
    std::this_thread::sleep_for(500ms);  // the worker is inside the list request
    const auto started = std::chrono::steady_clock::now();
    norvane::RemoveDevice(record_, &driver_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(norvane::TimeProviderExists());
    device_->GetFaults().Clear();
}

}  // namespace

// The driver's digital I/O object and its registration with the time
// provider: two driver objects for one device share one registration entry,
// and only a driver that registered can take its registration away.
#include <gtest/gtest.h>

#include "driver/korvex_driver.h"
#include "host/device_parameters.h"
#include "host/host_frames.h"
#include "host/host_log_sink.h"
#include "timeprovider/time_provider.h"

namespace norvane {
namespace {

using fennocap::host::DeviceDescription;
using fennocap::host::HostDeviceParameters;
using fennocap::host::RecordingFrameFactory;
using fennocap::host::RecordingLogSink;

DeviceDescription Camera() {
    DeviceDescription description;
    // Nothing listens here: the provider's visit fails at once.
    description.address = "127.0.0.1";
    description.port = 9;
    description.model = "NV-4100";
    description.hostValue5 = 2;
    description.hostValue6 = 1;
    description.driverParameters = {{1, "0"}};
    return description;
}

TEST(DriverIOAndTime, OpenOffersDigitalIOWithTheHostCounts) {
    RecordingLogSink log;
    RecordingFrameFactory factory;
    HostDeviceParameters parameters(Camera());
    CKorvexDriver driver;
    ASSERT_TRUE(driver.Open(&log, &factory, &parameters));
    ipcapture::ICaptureIOApi* io = driver.GetIOApi();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->GetInputCount(), 2u);
    EXPECT_EQ(io->GetOutputCount(), 1u);
    driver.Close();
    EXPECT_EQ(driver.GetIOApi(), nullptr);
}

TEST(DriverIOAndTime, TwoDriversForOneDeviceShareOneRegistration) {
    RecordingLogSink log;
    RecordingFrameFactory factory;
    HostDeviceParameters parameters(Camera());
    auto first = std::make_unique<CKorvexDriver>();
    auto second = std::make_unique<CKorvexDriver>();
    ASSERT_TRUE(first->Open(&log, &factory, &parameters));
    ASSERT_TRUE(second->Open(&log, &factory, &parameters));
    DEVICE_INFO device = first->GetDeviceInfo();
    EXPECT_EQ(TimeProviderRegistrationCount(device), 2u);

    // A driver whose Open fails for the same device takes nothing away.
    DeviceDescription broken = Camera();
    broken.driverParameters.erase(1);
    HostDeviceParameters brokenParameters(broken);
    CKorvexDriver failed;
    EXPECT_FALSE(failed.Open(&log, &factory, &brokenParameters));
    EXPECT_EQ(TimeProviderRegistrationCount(device), 2u);

    first->Close();
    first->Close();  // a second Close, and the destructor's, change nothing
    first.reset();
    EXPECT_EQ(TimeProviderRegistrationCount(device), 1u);
    EXPECT_TRUE(TimeProviderExists());
    second.reset();
    EXPECT_FALSE(TimeProviderExists());
}

}  // namespace
}  // namespace norvane

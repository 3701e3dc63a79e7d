#pragma once
// A fixture for tests of what a channel asks of a device's parameter
// interface: the emulator's "single-h264" camera on 127.0.0.1 (Basic
// authentication, admin/pass) and a FakeDriver whose device record points at
// it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camsim/device.h"
#include "fake_driver.h"

namespace fennocap::test {

class EmulatedDeviceTest : public ::testing::Test {
protected:
    using Forms = std::vector<std::string>;

    // `recursiveList` is the device record's flag of the same name.
    explicit EmulatedDeviceTest(bool recursiveList) : recursiveList_(recursiveList) {}

    void SetUp() override {
        camsim::DeviceOptions options;
        options.auth = camsim::AuthMode::Basic;
        options.user = "admin";
        options.password = "pass";
        device_ = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed("single-h264"), options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        norvane::DEVICE_INFO info;
        info.address = "127.0.0.1";
        info.port = device_->HttpPort();
        info.userName = "admin";
        info.password = "pass";
        info.timeout = 3000;
        info.recursiveList = recursiveList_;
        driver_.SetDeviceInfo(info);
    }
    void TearDown() override { device_->Stop(); }

    // The forms the device answered since the last call, in order
    // (challenges left out).
    Forms Posted() {
        Forms forms;
        for (const camsim::RequestRecord& record : device_->Requests().WithPath("/nvc-cgi/admin/param.fcgi")) {
            if (record.method == "POST" && record.status != 401)
                forms.push_back(record.body);
        }
        device_->Requests().Clear();
        return forms;
    }
    std::string Get(const std::string& name) { return device_->GetParameter(name).value_or("(absent)"); }

    FakeDriver driver_;
    std::unique_ptr<camsim::Device> device_;

private:
    const bool recursiveList_;
};

}  // namespace fennocap::test

/*
 * Shared helpers for the PTZ tests. ScratchDirectory makes a randomly named folder under the
 * system temp path and deletes it with its contents on destruction. ReadWhole and WriteWhole move
 * whole files in binary mode. DomeCamera starts the emulated device from the "ptz-dome" profile
 * and points a FakeDriver at its local HTTP port with one channel. It then turns the PTZ requests
 * the device took into "command=argument" strings and can wait until a given number of them have
 * arrived.
 */
#pragma once
// What the PTZ tests share: a scratch directory for preset files and an
// emulated dome camera with a driver face pointing at it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/fake_driver.h"
#include "../../support/wait_for.h"
#include "camsim/device.h"

namespace norvane::ptz_test {

class ScratchDirectory {
public:
    ScratchDirectory() {
        std::random_device random;
        // The random suffix keeps concurrent runs from sharing a folder.
        path_ = std::filesystem::temp_directory_path() / ("fennocap-ptz-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWhole(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete once the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct DomeCamera {
    DomeCamera() : device(camsim::Profile::LoadNamed("ptz-dome")) {
        std::string error;
        // A failed start is reported, but the constructor carries on so the test can fail on its
        // own checks.
        EXPECT_TRUE(device.Start(&error)) << error;
        DEVICE_INFO record;
        record.address = "127.0.0.1";
        record.port = device.HttpPort();
        record.userName = "admin";
        record.password = "admin";
        record.timeout = 3000;
        driver.SetDeviceInfo(record);
        driver.SetChannelCount(1);
    }
    // "command=argument" of every PTZ request the device took, in order.
    std::vector<std::string> Commands() const {
        std::vector<std::string> texts;
        for (const camsim::PtzRecord& record : device.PtzCommands()) {
            texts.push_back(record.command + "=" + record.argument);
        }
        return texts;
    }
    bool WaitForCommands(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        // The check is ">=", so requests that arrive later do not make the wait fail.
        return fennocap::test::WaitFor([&] { return device.PtzCommands().size() >= count; }, limit);
    }

    camsim::Device device;
    fennocap::test::FakeDriver driver;
};

}  // namespace norvane::ptz_test

// The driver libraries as a host sees them: loaded with dlopen, driven only
// through their exports and interface slots; and the fennocap-host program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fennocap/host_version.h"
#include "host/device_parameters.h"
#include "host/driver_library.h"
#include "host/host_frames.h"
#include "host/host_log_sink.h"

namespace {

using namespace fennocap::host;
using norvane::ipcapture::IIPCaptureDriverEx5;

// Driver parameter 2 gives the firmware version shown in the opened line; a test removes parameter
// 1 to make Open fail.
DeviceDescription Camera() {
    DeviceDescription description;
    description.address = "127.0.0.1";
    description.port = 8081;
    description.model = "NV-2200";
    description.channelCount = 2;
    description.driverParameters = {{1, "1"}, {2, "3.0.2"}};
    return description;
}

// On failure records the path and the loader's error, then returns null for the caller to assert
// on.
std::unique_ptr<DriverLibrary> LoadOrFail(const char* path) {
    std::string error;
    auto library = DriverLibrary::Load(path, error);
    EXPECT_NE(library, nullptr) << path << ": " << error;
    return library;
}

TEST(DriverLibraryTest, EveryFactoryNameYieldsADriverThatOpensAndCloses) {
    auto library = LoadOrFail(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    // Each create export name must yield a driver that opens, logs, closes and is destroyed.
    for (const char* name : norvane::ipcapture::kCreateExportNames) {
        auto* created = library->CreateDriver(name);
        ASSERT_NE(created, nullptr) << name;
        auto* driver = static_cast<IIPCaptureDriverEx5*>(created);
        RecordingLogSink log;
        RecordingFrameFactory factory;
        HostDeviceParameters parameters(Camera());
        ASSERT_TRUE(driver->Open(&log, &factory, &parameters)) << name;
        ASSERT_NE(driver->GetVideoCapture(), nullptr);
        // All three video-capture getters return the same object.
        EXPECT_EQ(static_cast<void*>(driver->GetVideoCapture()), static_cast<void*>(driver->GetVideoCaptureEx()));
        EXPECT_EQ(static_cast<void*>(driver->GetVideoCapture()), static_cast<void*>(driver->GetVideoCaptureEx2()));
        EXPECT_EQ(driver->GetVideoCaptureEx2()->GetChannelCount(), 2u);
        EXPECT_EQ(driver->GetReservedEx1(), nullptr);
        EXPECT_EQ(driver->GetReservedEx2(), nullptr);
        // Each Open logs the opened line exactly once, with the model, firmware and address taken
        // from Camera().
        EXPECT_EQ(
            log.Find("DRIVER IS OPENED (name: Fennocap, device model: NV-2200, FW: 3.0.2, address: 127.0.0.1:8081)")
                .size(),
            1u);
        driver->Close();
        // After Close the driver no longer hands out video capture.
        EXPECT_EQ(driver->GetVideoCapture(), nullptr);
        EXPECT_TRUE(library->Destroy(created));
    }
}

TEST(DriverLibraryTest, EveryDestroyerDeletesAndIgnoresNone) {
    auto library = LoadOrFail(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    for (const char* name : norvane::ipcapture::kDeleteExportNames) {
        // Every delete export exists and accepts null.
        ASSERT_TRUE(library->Destroy(nullptr, name)) << name << " is exported";
        // An opened driver handed to the destroyer without Close is closed by it.
        auto* driver = static_cast<IIPCaptureDriverEx5*>(library->CreateDriver());
        ASSERT_NE(driver, nullptr);
        HostDeviceParameters parameters(Camera());
        ASSERT_TRUE(driver->Open(nullptr, nullptr, &parameters));
        EXPECT_TRUE(library->Destroy(driver, name));
    }
}

TEST(DriverLibraryTest, OnlyTheEntryPointsAreVisible) {
    auto library = LoadOrFail(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    // Internal symbols must not resolve; only the entry points are exported.
    for (const char* internal : {"_ZN7norvane9CSpinLock4LockEv", "_ZN7norvane13CKorvexDriverC1Ev",
                                 "_ZN7norvane8platform15CurrentThreadIdEv"}) {
        EXPECT_EQ(library->Symbol(internal), nullptr) << internal;
    }
}

TEST(DriverLibraryTest, MissingChannelParameterFailsOpenWithNothingCreated) {
    auto library = LoadOrFail(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    DriverHandle driver(*library, library->CreateDriver());
    ASSERT_TRUE(driver);
    DeviceDescription description = Camera();
    // Without parameter 1, Open must fail without creating any interface and without logging
    // anything.
    description.driverParameters.erase(1);
    RecordingLogSink log;
    HostDeviceParameters parameters(description);
    EXPECT_FALSE(driver->Open(&log, nullptr, &parameters));
    EXPECT_EQ(driver->GetVideoCapture(), nullptr);
    EXPECT_EQ(driver->GetIOApi(), nullptr);
    EXPECT_EQ(driver->GetPTZApiEx(), nullptr);
    EXPECT_EQ(driver->GetAudioCapture(), nullptr);
    EXPECT_EQ(driver->GetAudioSender(), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    // Null parameters also make Open fail.
    EXPECT_FALSE(driver->Open(nullptr, nullptr, nullptr));
}

TEST(DriverLibraryTest, PresentedHostVersionMapsTheOpenedLine) {
    auto library = LoadOrFail(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    // Host version to log level of the single line logged on open: 6.3 gives 100, 6.2 gives 3, and
    // 5.11 gives 2.
    const std::pair<const char*, uint8_t> rows[] = {{"6.3", 100}, {"6.2", 3}, {"5.11", 2}};
    for (const auto& [version, level] : rows) {
        // Set before each driver is created, so each run sees its own version.
        setenv(norvane::ipcapture::kHostLibraryVersionVariable, version, 1);
        DriverHandle driver(*library, library->CreateDriver());
        RecordingLogSink log;
        HostDeviceParameters parameters(Camera());
        ASSERT_TRUE(driver->Open(&log, nullptr, &parameters));
        ASSERT_EQ(log.Lines().size(), 1u) << version;
        EXPECT_EQ(log.Lines()[0].level, level) << version;
    }
    // Cleared so that later tests do not see the last version.
    unsetenv(norvane::ipcapture::kHostLibraryVersionVariable);
}

TEST(DriverLibraryTest, EarlierBuildCreatesNoDriver) {
    // This library's create exports give no driver and it has no Ex5 export, while its delete
    // exports still accept null.
    auto library = LoadOrFail(FENNOCAP_KORVEX_LIBRARY);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->CreateDriver("CreateIPCapture"), nullptr);
    EXPECT_EQ(library->CreateDriver("CreateIPCaptureEx"), nullptr);
    EXPECT_EQ(library->Symbol("CreateIPCaptureEx5"), nullptr);
    EXPECT_TRUE(library->Destroy(nullptr, "DeleteIPCapture"));
    EXPECT_TRUE(library->Destroy(nullptr, "DeleteIPCaptureEx"));
    EXPECT_EQ(library->Symbol("DeleteCapabilityQueryModule"), nullptr);
}

// Runs fennocap-host with `arguments`; returns its standard output and exit code.
std::pair<std::string, int> RunHost(const std::string& arguments) {
    // Same as RunCommand in the capture test, but output is capped at 65536 bytes.
    std::string command = std::string(FENNOCAP_HOST_PROGRAM) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    std::string output;
    std::array<char, 512> buffer{};
    while (output.size() < 65536 && fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(HostProgramTest, OpenPrintsTheOpenedLineAtTheMappedLevel) {
    struct Row {
        const char* hostVersion;
        const char* expected;
    };
    const Row rows[] = {
        {"6.3",
         "[level 100] DRIVER IS OPENED (name: Fennocap, device model: NV-2200, FW: 3.0.2, address: 127.0.0.1:8081)"},
        {"6.2",
         "[level 3] DRIVER IS OPENED (name: Fennocap, device model: NV-2200, FW: 3.0.2, address: 127.0.0.1:8081)"},
        {"5.11",
         "[level 2] DRIVER IS OPENED (name: Fennocap, device model: NV-2200, FW: 3.0.2, address: 127.0.0.1:8081)"},
    };
    // The --host-version option gives the same level mapping as the environment variable in the
    // library test.
    for (const Row& row : rows) {
        auto [output, code] = RunHost(std::string("open --address 127.0.0.1 --port 8081 --model NV-2200 --param 1=1 "
                                                  "--param 2=3.0.2 --host-version ") +
                                      row.hostVersion);
        EXPECT_EQ(code, 0) << output;
        EXPECT_NE(output.find(row.expected), std::string::npos) << output;
        EXPECT_NE(output.find("video capture: yes (1 channels)"), std::string::npos) << output;
    }
}

TEST(HostProgramTest, OpenReportsFailureAndBadOptions) {
    // Without --param 1 Open fails, as MissingChannelParameterFailsOpenWithNothingCreated shows,
    // and the program exits with 1.
    auto [failed, failedCode] = RunHost("open --address 127.0.0.1 --model NV-2200 --param 2=x");
    EXPECT_EQ(failedCode, 1) << failed;
    EXPECT_NE(failed.find("open: failed"), std::string::npos) << failed;

    // Status 2 for an out-of-range port, an unknown option or an unknown command; status 1 when
    // the host version "6" or a missing library is given.
    EXPECT_EQ(RunHost("open --address 127.0.0.1 --port 70000").second, 2);
    EXPECT_EQ(RunHost("open --colour blue").second, 2);
    EXPECT_EQ(RunHost("open --param 1=0 --host-version 6").second, 1);
    EXPECT_EQ(RunHost("open --param 1=0 --library /nonexistent/libnothing.so").second, 1);
    EXPECT_EQ(RunHost("nonsense").second, 2);
}

}  // namespace

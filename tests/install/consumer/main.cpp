// A program built against an installed driver, the way an integrator's own
// project would: it links the library, creates a driver, opens it with
// minimal host objects and checks that the driver greets the host.

#include <cstdio>
#include <cstring>
#include <string>

#include "fennocap/capture_driver.h"
#include "fennocap/device_parameters.h"
#include "fennocap/exports.h"
#include "fennocap/host_frames.h"
#include "fennocap/host_log.h"

using namespace norvane::ipcapture;

// The library's exported factory pair, declared with C linkage so the names match the unmangled
// symbols the installed library exports; each driver from CreateIPCapture goes back through
// DeleteIPCapture.
extern "C" IIPCaptureDriver* CreateIPCapture();
extern "C" void DeleteIPCapture(IDeletable* object);

namespace {

// Prints every record the driver logs and latches opened once a record's text contains the
// greeting; main uses that flag as half of its pass condition.
class Log : public IHostLogSink {
public:
    void OnLogMessage(CDebugInfoIf* record) override {
        std::printf("[level %u] %s\n", record->GetLevel(), record->GetText());
        if (std::strstr(record->GetText(), "DRIVER IS OPENED") != nullptr)
            opened = true;
    }
    bool opened = false;
};

// The driver is opened but no channel is started, so every frame request can be answered with
// nullptr and every release ignored.
class Frames : public IHostFrameFactory {
public:
    IHostVideoFrame* CreateVideoFrame(uint32_t, uint32_t, const char*) override { return nullptr; }
    IHostFrame* CreateAudioFrame(uint32_t, uint32_t, const char*) override { return nullptr; }
    void ReleaseFrame(IHostFrame*) override {}
    void ReleaseVideoFrame(IHostVideoFrame*) override {}
};

// Fixed description of a single-channel device; the model text is the same one the integration
// tests give the driver.
class Device : public IDeviceDescription {
public:
    const char* GetName() const override { return "consumer"; }
    const char* GetModel() const override { return "NV-4100"; }
    uint32_t GetChannelCount() const override { return 1; }
    uint32_t GetDeviceType() const override { return 0; }
    uint32_t GetHostValue5() const override { return 0; }
    uint32_t GetHostValue6() const override { return 0; }
};

// Loopback address with empty credentials; with time synchronisation turned off by the parameters,
// the driver is not expected to connect to it.
class Connection : public IConnectionDescription {
public:
    const char* GetAddress() const override { return "127.0.0.1"; }
    uint16_t GetPort() const override { return 80; }
    uint32_t GetConnectionType() const override { return 0; }
    uint32_t GetDefaultCodec() const override { return 3; }
    const char* GetUserName() const override { return ""; }
    const char* GetPassword() const override { return ""; }
};

class Parameters : public IDeviceParameters {
public:
    IDeviceDescription* GetDeviceDescription() override { return &device; }
    IConnectionDescription* GetConnectionDescription() override { return &connection; }
    // Reports two driver parameters, which GetDriverParameter serves at indices 1 and 2; any other
    // index gives nullptr.
    uint32_t GetParameterCount() const override { return 2; }
    const char* GetDriverParameter(uint32_t index) override {
        // 1: time synchronisation off, so nothing talks to a device here.
        return index == 1 ? "0" : index == 2 ? "1.0" : nullptr;
    }
    Device device;
    Connection connection;
};

}  // namespace

int main() {
    Log log;
    Frames frames;
    Parameters parameters;
    IIPCaptureDriver* driver = CreateIPCapture();
    if (driver == nullptr) {
        std::puts("consumer: no driver");
        return 1;
    }
    // Open gets the log sink, frame factory and parameters; the greeting check depends on the log
    // sink being passed here.
    const bool opened = driver->Open(&log, &frames, &parameters);
    // Closed before deletion, and the object is freed through DeleteIPCapture rather than delete,
    // matching how CreateIPCapture made it.
    driver->Close();
    DeleteIPCapture(driver);
    std::printf("consumer: open %s, greeting %s\n", opened ? "succeeded" : "failed", log.opened ? "seen" : "missing");
    // Passes only when Open returned true and the greeting was logged; either failure alone gives
    // exit code 1.
    return opened && log.opened ? 0 : 1;
}

#include "driver/driver_link.h"

#include <chrono>
#include <cstdarg>

#include "base/logging.h"

namespace norvane {

namespace {

std::string NameOf(IDriver& driver, void (IDriver::*getter)(std::string&)) {
    std::string name;
    (driver.*getter)(name);
    return name;
}

}  // namespace

CDriverLink::CDriverLink(IDriver& driver)
    : driver_(&driver),
      device_(driver.GetDeviceInfo()),
      deviceName_(NameOf(driver, &IDriver::GetDeviceName)),
      driverName_(NameOf(driver, &IDriver::GetDriverName)),
      modulePath_(NameOf(driver, &IDriver::GetModulePath)),
      hostValues_(driver.GetHostValues()),
      channel_(driver.GetChannel()),
      defaultCodec_(driver.GetDefaultCodec()),
      channelCount_(driver.GetChannelCount()) {}

void CDriverLink::Detach(uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(mutex_);
    driver_ = nullptr;
    // A host whose log sink waits for the thread that closes the driver must
    // not hang that thread: the wait is bounded, and a call still inside the
    // sink after it is the host's own doing.
    idle_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return callsUnderWay_ == 0; });
}

IDriver* CDriverLink::Enter() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (driver_ != nullptr) {
        ++callsUnderWay_;
    }
    return driver_;
}

void CDriverLink::Leave() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (--callsUnderWay_ == 0) {
        idle_.notify_all();
    }
}

// One call forwarded to the driver, counted from Enter to Leave.
class CDriverLink::Call {
public:
    explicit Call(CDriverLink& link) : link_(link), driver_(link.Enter()) {}
    ~Call() {
        if (driver_ != nullptr) {
            link_.Leave();
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    IDriver* Driver() const { return driver_; }

private:
    CDriverLink& link_;
    IDriver* const driver_;
};

void CDriverLink::Log(uint32_t level, const char* format, ...) {
    Call call(*this);
    if (call.Driver() == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatLogText(format, arguments);
    va_end(arguments);
    call.Driver()->Log(level, "%s", text.c_str());
}

ipcapture::IHostFrameFactory* CDriverLink::GetFrameFactory() {
    Call call(*this);
    return call.Driver() != nullptr ? call.Driver()->GetFrameFactory() : nullptr;
}

void CDriverLink::GetCustomParameter(std::string& value, uint32_t index) {
    Call call(*this);
    if (call.Driver() == nullptr) {
        value.clear();
        return;
    }
    call.Driver()->GetCustomParameter(value, index);
}

int32_t CDriverLink::GetCustomParameterInt(uint32_t index) {
    Call call(*this);
    return call.Driver() != nullptr ? call.Driver()->GetCustomParameterInt(index) : kNoCustomParameter;
}

}  // namespace norvane

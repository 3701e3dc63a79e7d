/*
 * Implements the link that threaded objects use in place of the driver. Device values are copied
 * in by Refresh and answered from that copy. Every forwarded call goes through a Call guard, which
 * counts it under the mutex from Enter to Leave; Detach clears the driver pointer and then waits,
 * bounded, for that count to reach zero. The link's own FrameFactory also enters through Call, so
 * its check for the driver and the forwarded call happen while the count is held.
 */
#include "driver/driver_link.h"

#include <chrono>
#include <cstdarg>

#include "base/logging.h"

namespace norvane {

namespace {

// Calls one of the driver's string-out getters through a member pointer and returns what it wrote.
std::string NameOf(IDriver& driver, void (IDriver::*getter)(std::string&)) {
    std::string name;
    (driver.*getter)(name);
    return name;
}

}  // namespace

CDriverLink::CDriverLink(IDriver& driver) : driver_(&driver) {
    Refresh(driver);
}

// Copies every value the inline getters answer. Custom parameters, logging and the frame factory
// are not copied and still go to the driver.
void CDriverLink::Refresh(IDriver& driver) {
    device_ = driver.GetDeviceInfo();
    deviceName_ = NameOf(driver, &IDriver::GetDeviceName);
    driverName_ = NameOf(driver, &IDriver::GetDriverName);
    modulePath_ = NameOf(driver, &IDriver::GetModulePath);
    hostValues_ = driver.GetHostValues();
    channel_ = driver.GetChannel();
    defaultCodec_ = driver.GetDefaultCodec();
    channelCount_ = driver.GetChannelCount();
}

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
    // The count grows only when a driver is returned, which is why Call leaves only in that case.
    // Otherwise a detached link would push the count below zero.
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
    // Enter runs in the initializer, so the call is counted for the whole lifetime of the Call
    // object, to the end of the calling method.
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
    // The arguments are formatted here and passed on under "%s", because a va_list cannot be
    // forwarded to the driver's variadic Log. This also means a '%' in the finished text is not
    // read again as a format.
    const std::string text = FormatLogText(format, arguments);
    va_end(arguments);
    call.Driver()->Log(level, "%s", text.c_str());
}

ipcapture::IHostFrameFactory* CDriverLink::GetFrameFactory() {
    Call call(*this);
    return call.Driver() != nullptr && call.Driver()->GetFrameFactory() != nullptr ? &frameFactory_ : nullptr;
}

// Each call reaches the host's factory only while the link is attached, and
// counts as a call under way, so the detach waits for it.
uint32_t CDriverLink::FrameFactory::GetVersion() const {
    Call call(link_);
    ipcapture::IHostFrameFactory* factory = call.Driver() != nullptr ? call.Driver()->GetFrameFactory() : nullptr;
    // A detached link, or a driver without a factory, reports version 1.
    return factory != nullptr ? factory->GetVersion() : 1;
}

ipcapture::IHostVideoFrame* CDriverLink::FrameFactory::CreateVideoFrame(uint32_t codecTag, uint32_t bytes,
                                                                        const char* sourceName) {
    Call call(link_);
    ipcapture::IHostFrameFactory* factory = call.Driver() != nullptr ? call.Driver()->GetFrameFactory() : nullptr;
    return factory != nullptr ? factory->CreateVideoFrame(codecTag, bytes, sourceName) : nullptr;
}

ipcapture::IHostFrame* CDriverLink::FrameFactory::CreateAudioFrame(uint32_t codecTag, uint32_t bytes,
                                                                   const char* sourceName) {
    Call call(link_);
    ipcapture::IHostFrameFactory* factory = call.Driver() != nullptr ? call.Driver()->GetFrameFactory() : nullptr;
    return factory != nullptr ? factory->CreateAudioFrame(codecTag, bytes, sourceName) : nullptr;
}

void CDriverLink::FrameFactory::ReleaseFrame(ipcapture::IHostFrame* frame) {
    Call call(link_);
    ipcapture::IHostFrameFactory* factory = call.Driver() != nullptr ? call.Driver()->GetFrameFactory() : nullptr;
    if (factory != nullptr) {
        factory->ReleaseFrame(frame);
    }
}

void CDriverLink::FrameFactory::ReleaseVideoFrame(ipcapture::IHostVideoFrame* frame) {
    Call call(link_);
    ipcapture::IHostFrameFactory* factory = call.Driver() != nullptr ? call.Driver()->GetFrameFactory() : nullptr;
    if (factory != nullptr) {
        factory->ReleaseVideoFrame(frame);
    }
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

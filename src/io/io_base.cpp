/*
 * Runs digital I/O for a driver on two threads. The input thread calls PollTick, and the output
 * queue thread applies queued switches through ApplyOutputState. The last known state of each
 * input and output is kept in maps under lock_, and input changes and resets are reported to the
 * host sink. The derived class supplies PollInputs, SetDeviceOutput, OnDisconnect and
 * AbortRequests. Both stop paths set both stop events before they wait on either thread.
 */
#include "io/io_base.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/device_info.h"
#include "platform/clock.h"

namespace norvane {

namespace {

// Empty when there is no driver.
std::string NameOf(IDriver* driver, bool deviceName) {
    std::string name;
    if (driver != nullptr) {
        if (deviceName) {
            driver->GetDeviceName(name);
        } else {
            driver->GetDriverName(name);
        }
    }
    return name;
}

}  // namespace

CIOBase::CIOBase(IDriver* driver)
    : driver_(driver),
      inputThread_(driver, this, &CIOBase::PollTick),
      outputThread_(driver, this, &CIOBase::ApplyOutputState) {}

CIOBase::~CIOBase() {
    StopThreads();
}

// Aborts requests in flight only when called from another thread while a thread still runs. Waits
// up to the device's timeout (5000 ms without a driver), first for the output thread and then for
// the input thread.
void CIOBase::StopThreads() {
    inputThread_.StopEvent().Set();
    outputThread_.StopEvent().Set();
    // Only while a thread runs: a derived class that is already gone cannot
    // be asked to abort, and stopped threads have nothing to abort. A thread
    // given up on that let go of this object last destroys it itself; the
    // other thread has left by then.
    const uint32_t caller = platform::CurrentThreadId();
    const bool onOwnThread = inputThread_.ThreadId() == caller || outputThread_.ThreadId() == caller;
    if (!onOwnThread && (inputThread_.IsRunning() || outputThread_.IsRunning())) {
        AbortRequests();
    }
    const uint32_t limit = driver_ != nullptr ? driver_->GetDeviceInfo().timeout : 5000;
    outputThread_.StopThread(limit);
    inputThread_.JoinThread(limit);
}

// A null sink is refused and the previous sink stays in place.
bool CIOBase::SetIOCallback(ipcapture::IIOSink* sink) {
    if (sink == nullptr) {
        return false;
    }
    sink_.store(sink);
    return true;
}

uint32_t CIOBase::GetInputCount() {
    // The host's count capped at kMaxIOPoints; zero without a driver.
    return driver_ != nullptr ? std::min(driver_->GetHostValues().first, kMaxIOPoints) : 0;
}

uint32_t CIOBase::GetOutputCount() {
    return driver_ != nullptr ? std::min(driver_->GetHostValues().second, kMaxIOPoints) : 0;
}

bool CIOBase::SetOutputState(uint32_t output, uint32_t state) {
    // Allocation failure returns false instead of throwing; AddItem applies the limit of
    // kMaxQueuedOutputSwitches.
    COutputState* item = new (std::nothrow) COutputState(output, state);
    if (item == nullptr) {
        return false;
    }
    return outputThread_.AddItem(item, kMaxQueuedOutputSwitches);
}

// Every index is set to unknown. ReportInput and ApplyOutputState change only indices already
// present, so indices beyond the counts are ignored, and the first real state always counts as a
// change.
void CIOBase::ResetStates() {
    const uint32_t inputCount = GetInputCount();
    const uint32_t outputCount = GetOutputCount();
    CSpinLockGuard guard(lock_);
    inputs_.clear();
    outputs_.clear();
    for (uint32_t index = 0; index < inputCount; ++index) {
        inputs_[index] = ipcapture::kIOStateUnknown;
    }
    for (uint32_t index = 0; index < outputCount; ++index) {
        outputs_[index] = ipcapture::kIOStateUnknown;
    }
}

bool CIOBase::StartIO() {
    ResetStates();
    // Marks the device disconnected before the first poll.
    OnDisconnect();
    const std::string driverName = NameOf(driver_, false);
    const std::string deviceName = NameOf(driver_, true);
    const std::string outputName = "Digital Output thread (" + driverName + ": " + deviceName + ")";
    // Both threads hold this object when an owner shares it: a thread given
    // up on at its stop limit (stuck in the host's sink) keeps it alive
    // until it has left, so it never runs on a freed object.
    const ThreadAnchor self = weak_from_this().lock();
    bool outputStarted = false;
    RunAnchored(self, [&] { outputStarted = outputThread_.StartQueue(outputName.c_str()); });
    // When the output thread fails to start, the input thread is never started.
    if (!outputStarted) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s: Starting of %s failed!", "norvane::CIOBase::StartIO", outputName.c_str());
        }
        return false;
    }
    const std::string inputName = "Digital Input thread (" + driverName + ": " + deviceName + ")";
    bool inputStarted = false;
    RunAnchored(self, [&] { inputStarted = inputThread_.StartThread(inputName.c_str()); });
    if (!inputStarted) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s: Starting of %s failed!", "norvane::CIOBase::StartIO", inputName.c_str());
        }
        return false;
    }
    return true;
}

// Unlike StopThreads, always aborts requests and logs each thread whose stop took the full limit,
// then sets every state back to unknown.
void CIOBase::StopIO() {
    inputThread_.StopEvent().Set();
    outputThread_.StopEvent().Set();
    AbortRequests();
    const uint32_t limit = driver_ != nullptr ? driver_->GetDeviceInfo().timeout : 5000;
    const std::string deviceName = NameOf(driver_, true);
    // Both stops report a thread that outlived the limit themselves; the
    // elapsed time tells us whether that happened.
    uint32_t started = platform::MonotonicMilliseconds();
    outputThread_.StopThread(limit);
    // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond counter.
    if (platform::MonotonicMilliseconds() - started >= limit && driver_ != nullptr) {
        driver_->Log(kLogError, "%s: Stop Output thread failed! Device %s", "norvane::CIOBase::StopIO",
                     deviceName.c_str());
    }
    started = platform::MonotonicMilliseconds();
    inputThread_.JoinThread(limit);
    if (platform::MonotonicMilliseconds() - started >= limit && driver_ != nullptr) {
        driver_->Log(kLogError, "%s: Stop Input thread failed! Device %s", "norvane::CIOBase::StopIO",
                     deviceName.c_str());
    }
    ResetStates();
}

void CIOBase::PollTick() {
    // A false result sets every state to unknown and tells the sink.
    if (PollInputs(GetInputCount())) {
        SetConnectionState(true);
        return;
    }
    SetConnectionState(false);
    ResetStates();
    NotifyStatesReset();
}

void CIOBase::SetConnectionState(bool connected) {
    // Logs only on a change, and never while the input thread is stopping.
    if (connected_.load() == connected || inputThread_.IsStopping()) {
        return;
    }
    connected_.store(connected);
    if (driver_ == nullptr) {
        return;
    }
    const std::string driverName = NameOf(driver_, false);
    const std::string deviceName = NameOf(driver_, true);
    if (connected) {
        driver_->Log(kLogInformation,
                     "norvane::CIOBase::SetConnectionState: Digital input connection (%s / %s) is established",
                     driverName.c_str(), deviceName.c_str());
    } else {
        driver_->Log(kLogError, "norvane::CIOBase::SetConnectionState: Digital input connection (%s / %s) was lost",
                     driverName.c_str(), deviceName.c_str());
    }
}

void CIOBase::ReportInput(uint32_t input, uint32_t state) {
    bool changed = false;
    {
        CSpinLockGuard guard(lock_);
        auto found = inputs_.find(input);
        // The sink is told only of a real change to a known input, and outside the lock, so a slow
        // sink does not hold up the other thread.
        if (found != inputs_.end() && found->second != state) {
            found->second = state;
            changed = true;
        }
    }
    ipcapture::IIOSink* sink = sink_.load();
    if (!changed || sink == nullptr) {
        return;
    }
    // The host's sink runs on our poller thread; whatever it throws stays here.
    try {
        sink->OnInputChanged(input, state);
    } catch (...) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s(): Unexpected exception, device %s", "norvane::CIOBase::ReportInput",
                         NameOf(driver_, true).c_str());
        }
    }
}

void CIOBase::NotifyStatesReset() {
    ipcapture::IIOSink* sink = sink_.load();
    if (sink == nullptr) {
        return;
    }
    try {
        sink->OnStatesReset();
    } catch (...) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s(): Unexpected exception, device %s", "norvane::CIOBase::NotifyStatesReset",
                         NameOf(driver_, true).c_str());
        }
    }
}

// A switch reaches the device only when it differs from the last known state. After a failure
// every output is unknown again, so the next request is sent.
void CIOBase::ApplyOutputState(uint32_t output, uint32_t state) {
    bool changed = false;
    {
        CSpinLockGuard guard(lock_);
        auto found = outputs_.find(output);
        if (found != outputs_.end() && found->second != state) {
            found->second = state;
            changed = true;
        }
    }
    if (changed) {
        SetOutputStateWrapper(output, state);
    }
}

void CIOBase::SetOutputStateWrapper(uint32_t output, uint32_t state) {
    if (SetDeviceOutput(output, state)) {
        outputOk_.store(true);
        return;
    }
    ResetStates();
    NotifyStatesReset();
    // The exchange logs once per run of failures; the next success re-arms the log line.
    if (outputOk_.exchange(false) && driver_ != nullptr) {
        const DEVICE_INFO& device = driver_->GetDeviceInfo();
        driver_->Log(kLogError, "%s: Unable to change output state for device %s:%u (output index %u)",
                     "norvane::CIOBase::SetOutputStateWrapper", device.address.c_str(),
                     static_cast<unsigned>(device.port), output);
    }
}

}  // namespace norvane

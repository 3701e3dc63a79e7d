#pragma once

// The device-independent half of digital I/O: the host-facing ICaptureIOApi,
// the input poller (a tick thread, every 2000 ms) and the output queue (a
// queue thread), the state tables and the reports to the host's IO sink.
// A device family supplies the requests (CToviDigitalIO).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "base/idriver.h"
#include "base/spin_lock.h"
#include "base/threads.h"
#include "fennocap/deletable.h"
#include "fennocap/io_api.h"

namespace norvane {

// Neither a host value nor a device can make the state tables grow beyond
// this many inputs or outputs.
inline constexpr uint32_t kMaxIOPoints = 256;
// Output switches waiting for the output thread; beyond this the oldest go.
inline constexpr uint32_t kMaxQueuedOutputSwitches = 256;

// Owners that keep it in a shared_ptr let its threads hold it too.
class CIOBase : public ipcapture::ICaptureIOApi, public std::enable_shared_from_this<CIOBase> {
public:
    explicit CIOBase(IDriver* driver);
    ~CIOBase() override;
    CIOBase(const CIOBase&) = delete;
    CIOBase& operator=(const CIOBase&) = delete;

    bool SetIOCallback(ipcapture::IIOSink* sink) override;
    bool StartIO() override;
    void StopIO() override;
    uint32_t GetInputCount() override;
    uint32_t GetOutputCount() override;
    bool SetOutputState(uint32_t output, uint32_t state) override;

    bool IsConnected() const { return connected_.load(); }
    // 2000 ms unless a test wants quicker polls; set before StartIO.
    void SetPollInterval(uint32_t milliseconds) { inputThread_.SetTickInterval(milliseconds); }

protected:
    virtual void ApplyOutputState(uint32_t output, uint32_t state);
    virtual bool SetDeviceOutput(uint32_t output, uint32_t state) = 0;
    virtual bool PollInputs(uint32_t inputCount) = 0;
    virtual void OnDisconnect() {}
    virtual void AbortRequests() = 0;

    // The derived class's destructor calls this first, so that neither
    // thread reaches a half-destroyed object.
    void StopThreads();

    // Called by PollInputs for every input it read.
    void ReportInput(uint32_t input, uint32_t state);

    bool InputThreadStopping() { return inputThread_.IsStopping(); }
    bool OutputThreadStopping() { return outputThread_.IsStopping(); }
    IDriver* Driver() const { return driver_; }

private:
    void PollTick();
    void SetConnectionState(bool connected);
    void SetOutputStateWrapper(uint32_t output, uint32_t state);
    void ResetStates();
    void NotifyStatesReset();

    IDriver* driver_;
    TTickThread<CIOBase> inputThread_;
    TOutputHandler<CIOBase> outputThread_;
    std::atomic<ipcapture::IIOSink*> sink_{nullptr};
    CSpinLock lock_;
    std::map<uint32_t, uint32_t> inputs_;
    std::map<uint32_t, uint32_t> outputs_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> outputOk_{true};
};

}  // namespace norvane

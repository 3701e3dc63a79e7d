#pragma once
// CBasePTZComm: the command object of one PTZ channel. It checks each
// command against the channel's capabilities, queues it for the channel's
// worker thread and answers at once; the family class turns the items into
// device requests on that thread.

#include <atomic>
#include <cstdint>

#include "base/idriver.h"
#include "base/logging.h"
#include "base/threads.h"
#include "control/capabilities.h"
#include "ptz/ptz_item.h"

namespace norvane {

// At most this many commands wait for the device; a full queue gives up the
// oldest command that is not a stop.
inline constexpr uint32_t kPTZQueueLimit = 16;
// How long Close lets queued commands (a stop above all) reach the device.
inline constexpr uint32_t kPTZCloseDrainMilliseconds = 2000;

// The host's speed 1..16 as a device speed from `minimum` to 100 (10 for
// pan and tilt, 1 for zoom and focus). Speeds outside 1..16 are taken as
// the nearest end, so the device never gets a speed beyond its range.
uint32_t ScalePTZSpeed(uint32_t speed, uint32_t minimum);
inline constexpr uint32_t kPanTiltMinimumSpeed = 10;
inline constexpr uint32_t kZoomFocusMinimumSpeed = 1;

class CBasePTZComm : public CQueueThread<CPTZItem>, public IPrepositionComm {
public:
    CBasePTZComm(IDriver* driver, uint16_t channel, const CPtzCapabilities& capabilities);
    ~CBasePTZComm() override;

    // Results: ipcapture::kPTZQueued, kPTZNotSupported, kPTZFailed.
    int32_t StartMove(uint32_t direction, uint32_t speed, IFocusState* focusState);
    int32_t StartFocus(bool nearFocus, uint32_t speed, IFocusState* focusState);
    int32_t StartIris(bool open, uint32_t speed, IFocusState* focusState);
    int32_t AreaZoom(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, IFocusState* focusState);
    int32_t Center(uint32_t x, uint32_t y, uint32_t zoom, IFocusState* focusState);
    int32_t Unzoom(IFocusState* focusState);
    int32_t StopMoving();
    int32_t StopZooming();
    int32_t StopFocusing();
    int32_t StopIrisChanging();

    virtual bool Open();
    // Lets queued commands reach the device for a bounded time, then ends
    // the request in flight and stops the worker.
    virtual void Close();
    virtual bool IsAvailable() const;
    virtual void GetCapabilities(CPtzCapabilities& capabilities) const { capabilities = capabilities_; }

    uint16_t Channel() const { return channel_; }
    IDebugMessage* Logger() override { return Driver(); }

protected:
    // Runs on the worker thread.
    virtual void HandleWorkItem(CPTZItem* item) = 0;
    // Ends a device request in flight; any thread.
    virtual void AbortRequests() {}

    void ProcessItem(CPTZItem* item) override;
    bool MayDrop(const CPTZItem& item) const override { return item.command != kPTZCommandStop; }
    // Error lines pass the repeat counter, so a dead device does not flood
    // the host's log.
    CLoggerInstance& ErrorLog() { return errorLog_; }

private:
    int32_t Queue(CPTZItem* item);

    uint16_t channel_;
    CPtzCapabilities capabilities_;
    CLoggerInstance errorLog_;
    std::atomic<bool> opened_{false};
    std::atomic<bool> processing_{false};
};

}  // namespace norvane

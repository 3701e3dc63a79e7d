/*
 * Runs one PTZ channel's commands on a queue thread: each command method checks the capability
 * flags, allocates a CPTZItem without throwing and hands it to AddItem, returning as soon as it is
 * queued. The worker thread passes each item to ProcessItem, which marks the channel busy while
 * the family class's HandleWorkItem turns the item into a device request. Open starts the worker;
 * Close drains the queue for a bounded time, then aborts requests and stops the thread, and the
 * destructor calls Close.
 */
#include "ptz/ptz_comm.h"

#include <new>
#include <string>

#include "fennocap/ptz.h"

namespace norvane {

using ipcapture::kPTZFailed;
using ipcapture::kPTZNotSupported;
using ipcapture::kPTZQueued;

// Maps 1..16 linearly onto minimum..100 and truncates: with minimum 10, speed 1 gives 10, speed 8
// gives 10 + 90*7/15 = 52, speed 16 gives 100, and 0 is taken as 1.
uint32_t ScalePTZSpeed(uint32_t speed, uint32_t minimum) {
    const uint32_t clamped = speed < 1 ? 1 : (speed > 16 ? 16 : speed);
    return minimum + static_cast<uint32_t>(static_cast<double>(100 - minimum) * (clamped - 1) / 15.0);
}

CBasePTZComm::CBasePTZComm(IDriver* driver, uint16_t channel, const CPtzCapabilities& capabilities)
    : CQueueThread<CPTZItem>(driver), channel_(channel), capabilities_(capabilities), errorLog_(driver) {}

CBasePTZComm::~CBasePTZComm() {
    Close();
}

// A second call returns true without starting another thread; the thread name carries the 1-based
// channel, so channel 0 gets BaseIPPTZThread_Ch1.
bool CBasePTZComm::Open() {
    if (opened_.load()) {
        return true;
    }
    const std::string name = "BaseIPPTZThread_Ch" + std::to_string(channel_ + 1u);
    if (!StartQueue(name.c_str())) {
        ErrorLog().LogThrottled(kLogError, "%s: unable to start thread for PTZ channel %u",
                                "norvane::CBasePTZComm::Open", channel_ + 1u);
        return false;
    }
    opened_.store(true);
    return true;
}

void CBasePTZComm::Close() {
    // exchange lets only the first Close go on, so the destructor's call after an explicit Close
    // returns at once.
    if (!opened_.exchange(false)) {
        return;
    }
    // A stop still in the queue must reach the device, or the camera keeps
    // turning after the host let go of it.
    CEvent pause;
    uint32_t waited = 0;
    // Looks every 20 ms for at most 2000 ms; an idle channel passes two looks and leaves after
    // about 40 ms.
    for (uint32_t idleChecks = 0; waited < kPTZCloseDrainMilliseconds && idleChecks < 2; waited += 20) {
        // Idle twice in a row: an item taken from the queue but not yet
        // marked as processing is caught by the second look.
        idleChecks = QueuedCount() == 0 && !processing_.load() ? idleChecks + 1 : 0;
        pause.Wait(20);
    }
    StopEvent().Set();
    // The worker may be about to start another request; keep ending requests
    // until it has left.
    for (uint32_t waited = 0; waited < 5000 && IsRunning(); waited += 20) {
        AbortRequests();
        pause.Wait(20);
    }
    StopThread(1000);
}

// Area zoom, center and unzoom alone do not make the channel available; one of the five motion
// flags must be set.
bool CBasePTZComm::IsAvailable() const {
    for (uint32_t flag :
         {kPTZCapabilityPan, kPTZCapabilityTilt, kPTZCapabilityZoom, kPTZCapabilityFocus, kPTZCapabilityIris}) {
        if (capabilities_.Flag(flag)) {
            return true;
        }
    }
    return false;
}

// A null item, which a failed nothrow new leaves, fails without being queued.
int32_t CBasePTZComm::Queue(CPTZItem* item) {
    if (item == nullptr) {
        return kPTZFailed;
    }
    const uint32_t command = item->command;
    if (!AddItem(item, kPTZQueueLimit)) {
        ErrorLog().LogThrottled(kLogError, "%s: cannot send message (%d) to thread", "norvane::CBasePTZComm::Queue",
                                static_cast<int>(command));
        return kPTZFailed;
    }
    return kPTZQueued;
}

// Zoom directions need the zoom flag; any other direction is accepted when either pan or tilt is
// set.
int32_t CBasePTZComm::StartMove(uint32_t direction, uint32_t speed, IFocusState* focusState) {
    const bool zoom = direction == ipcapture::kPTZZoomIn || direction == ipcapture::kPTZZoomOut;
    const bool allowed = zoom ? capabilities_.Flag(kPTZCapabilityZoom)
                              : capabilities_.Flag(kPTZCapabilityPan) || capabilities_.Flag(kPTZCapabilityTilt);
    if (!allowed) {
        return kPTZNotSupported;
    }
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandMove, 0, focusState, speed, direction));
}

int32_t CBasePTZComm::StartFocus(bool nearFocus, uint32_t speed, IFocusState* focusState) {
    if (!capabilities_.Flag(kPTZCapabilityFocus)) {
        return kPTZNotSupported;
    }
    return Queue(new (std::nothrow)
                     CPTZItem(kPTZCommandFocus, nearFocus ? kPTZFocusNear : kPTZFocusFar, focusState, speed));
}

int32_t CBasePTZComm::StartIris(bool open, uint32_t speed, IFocusState* focusState) {
    if (!capabilities_.Flag(kPTZCapabilityIris)) {
        return kPTZNotSupported;
    }
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandIris, open ? kPTZIrisOpen : kPTZIrisClose, focusState, speed));
}

int32_t CBasePTZComm::AreaZoom(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, IFocusState* focusState) {
    if (!capabilities_.Flag(kPTZCapabilityAreaZoom)) {
        return kPTZNotSupported;
    }
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandAreaZoom, 0, focusState, 0, left, top, right, bottom));
}

int32_t CBasePTZComm::Center(uint32_t x, uint32_t y, uint32_t zoom, IFocusState* focusState) {
    if (!capabilities_.Flag(kPTZCapabilityCenter)) {
        return kPTZNotSupported;
    }
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandCenter, 0, focusState, 0, x, y, zoom));
}

int32_t CBasePTZComm::Unzoom(IFocusState* focusState) {
    if (!capabilities_.Flag(kPTZCapabilityUnzoom)) {
        return kPTZNotSupported;
    }
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandUnzoom, 0, focusState, 0));
}

// Stops need no capability flag and carry no focus state; the second argument names the motion to
// end.
int32_t CBasePTZComm::StopMoving() {
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandStop, kPTZStopPanTilt, nullptr, 0));
}

int32_t CBasePTZComm::StopZooming() {
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandStop, kPTZStopZoom, nullptr, 0));
}

int32_t CBasePTZComm::StopFocusing() {
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandStop, kPTZStopFocus, nullptr, 0));
}

int32_t CBasePTZComm::StopIrisChanging() {
    return Queue(new (std::nothrow) CPTZItem(kPTZCommandStop, kPTZStopIris, nullptr, 0));
}

// processing_ stays raised for the whole call so that Close's drain loop does not end while a
// request runs; an exception from HandleWorkItem is logged with the device name and goes no
// further, and processing_ is cleared either way.
void CBasePTZComm::ProcessItem(CPTZItem* item) {
    processing_.store(true);
    try {
        HandleWorkItem(item);
    } catch (...) {
        std::string device;
        if (Driver() != nullptr) {
            Driver()->GetDeviceName(device);
        }
        ErrorLog().LogThrottled(kLogError, "%s(): Unexpected exception, device %s",
                                "norvane::CBasePTZComm::ProcessItem", device.c_str());
    }
    processing_.store(false);
}

}  // namespace norvane

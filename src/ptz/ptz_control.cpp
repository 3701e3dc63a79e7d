/*
 * Connects the host's PTZ calls for one channel to a command object and to the channel's preset
 * list. Initialize builds the command object through CreateCommandObject, opens it, and gives
 * presets_ the command object and the preset limit before the storage reader. StartMove and Center
 * clear the current preset once queued, and moving_, zooming_, focusing_ and irisChanging_ record
 * which motions StopAll must end. Preset calls pass names to presets_ and copy names back into
 * caller buffers; CToviPTZControl supplies a command object with pan, tilt, zoom and focus set.
 */
#include "ptz/ptz_control.h"

#include <cstring>
#include <new>
#include <string>

#include "ptz/tovi_ptz_comm.h"

namespace norvane {

using ipcapture::kPTZFailed;
using ipcapture::kPTZInvalidArgument;
using ipcapture::kPTZNotSupported;
using ipcapture::kPTZQueued;

namespace {

// The buffer needs room for the terminating null: a 5-byte name needs a bufferSize of 6 or more,
// and a smaller buffer gets nothing written. Success is reported as kPTZQueued.
int32_t CopyName(const std::string& name, char* buffer, uint32_t bufferSize) {
    if (buffer == nullptr || name.size() >= bufferSize) {
        return kPTZInvalidArgument;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return kPTZQueued;
}

}  // namespace

CBasePTZControl::CBasePTZControl(IDriver* driver, uint32_t channel)
    : driver_(driver), presets_(channel), channel_(channel) {}

CBasePTZControl::~CBasePTZControl() {
    Close();
}

// Fails without storage as well as without an opened command object, and then Close stops whatever
// was opened; a bad_alloc while building the command object counts as failure.
bool CBasePTZControl::Initialize(const TSmartPtr<CXMLPrepositionReader>& storage) {
    try {
        comm_ = CreateCommandObject();
    } catch (const std::bad_alloc&) {
        comm_.reset();
    }
    if (comm_ != nullptr && comm_->Open() && storage) {
        CPtzCapabilities capabilities;
        comm_->GetCapabilities(capabilities);
        // Set before SetStorage, whose Load keeps only indexes and slots below this limit.
        presets_.SetDeviceCommands(comm_.get(), capabilities.Limit());
        presets_.SetStorage(storage);
        return true;
    }
    Close();
    return false;
}

void CBasePTZControl::Close() {
    if (comm_ != nullptr) {
        comm_->Close();
    }
}

bool CBasePTZControl::IsAvailable() {
    return comm_ != nullptr && comm_->IsAvailable();
}

// Only a queued motion clears the current preset; a refused or failed one leaves it as it is.
int32_t CBasePTZControl::AfterMotion(int32_t result) {
    if (result == kPTZQueued) {
        presets_.ResetCurrent();
    }
    return result;
}

int32_t CBasePTZControl::StartMove(uint32_t direction, uint32_t speed) {
    // Larger direction values are refused before the command object is reached.
    if (direction >= 10) {
        return kPTZInvalidArgument;
    }
    if (comm_ == nullptr) {
        return kPTZFailed;
    }
    const int32_t result = comm_->StartMove(direction, speed, this);
    // Remembered even when queueing failed: a stop must still follow.
    if (result != kPTZNotSupported) {
        (direction == ipcapture::kPTZZoomIn || direction == ipcapture::kPTZZoomOut ? zooming_ : moving_).store(true);
    }
    return AfterMotion(result);
}

// Sends a stop only for motions marked as started. A flag is cleared only when its stop was
// queued, so a stop that failed makes this call report failure and is sent again by the next
// StopAll.
int32_t CBasePTZControl::StopAll() {
    if (comm_ == nullptr) {
        return kPTZFailed;
    }
    bool allQueued = true;
    // The member-function pointer lets one helper call each of the four Stop methods on the
    // command object.
    auto stop = [&](std::atomic<bool>& flag, int32_t (CBasePTZComm::*stopper)()) {
        if (flag.load()) {
            if ((comm_.get()->*stopper)() == kPTZQueued) {
                flag.store(false);
            } else {
                allQueued = false;
            }
        }
    };
    stop(moving_, &CBasePTZComm::StopMoving);
    stop(zooming_, &CBasePTZComm::StopZooming);
    stop(irisChanging_, &CBasePTZComm::StopIrisChanging);
    stop(focusing_, &CBasePTZComm::StopFocusing);
    return allQueued ? kPTZQueued : kPTZFailed;
}

int32_t CBasePTZControl::Center(uint32_t x, uint32_t y, uint32_t zoom) {
    return comm_ == nullptr ? kPTZFailed : AfterMotion(comm_->Center(x, y, zoom, this));
}

int32_t CBasePTZControl::ZoomIn(uint32_t speed) {
    return StartMove(ipcapture::kPTZZoomIn, speed);
}

int32_t CBasePTZControl::ZoomOut(uint32_t speed) {
    return StartMove(ipcapture::kPTZZoomOut, speed);
}

// Unzoom and AreaZoom pass the result through without clearing the current preset.
int32_t CBasePTZControl::Unzoom() {
    return comm_ == nullptr ? kPTZFailed : comm_->Unzoom(this);
}

int32_t CBasePTZControl::AreaZoom(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    return comm_ == nullptr ? kPTZFailed : comm_->AreaZoom(left, top, right, bottom, this);
}

// Focus and iris calls leave the current preset alone; any result except not supported marks the
// motion for StopAll, including a failure to queue.
int32_t CBasePTZControl::FocusNear(uint32_t speed) {
    if (comm_ == nullptr) {
        return kPTZFailed;
    }
    const int32_t result = comm_->StartFocus(true, speed, this);
    if (result != kPTZNotSupported) {
        focusing_.store(true);
    }
    return result;
}

int32_t CBasePTZControl::FocusFar(uint32_t speed) {
    if (comm_ == nullptr) {
        return kPTZFailed;
    }
    const int32_t result = comm_->StartFocus(false, speed, this);
    if (result != kPTZNotSupported) {
        focusing_.store(true);
    }
    return result;
}

int32_t CBasePTZControl::IrisOpen(uint32_t speed) {
    if (comm_ == nullptr) {
        return kPTZFailed;
    }
    const int32_t result = comm_->StartIris(true, speed, this);
    if (result != kPTZNotSupported) {
        irisChanging_.store(true);
    }
    return result;
}

int32_t CBasePTZControl::IrisClose(uint32_t speed) {
    if (comm_ == nullptr) {
        return kPTZFailed;
    }
    const int32_t result = comm_->StartIris(false, speed, this);
    if (result != kPTZNotSupported) {
        irisChanging_.store(true);
    }
    return result;
}

// Each capability flag becomes a 0 or 1 field; the preset count comes from the list under its
// lock.
int32_t CBasePTZControl::GetCapabilities(ipcapture::PTZCapabilities* capabilities) {
    if (capabilities == nullptr || comm_ == nullptr) {
        return kPTZInvalidArgument;
    }
    CPtzCapabilities own;
    comm_->GetCapabilities(own);
    capabilities->pan = own.Flag(kPTZCapabilityPan) ? 1 : 0;
    capabilities->tilt = own.Flag(kPTZCapabilityTilt) ? 1 : 0;
    capabilities->zoom = own.Flag(kPTZCapabilityZoom) ? 1 : 0;
    capabilities->focus = own.Flag(kPTZCapabilityFocus) ? 1 : 0;
    capabilities->iris = own.Flag(kPTZCapabilityIris) ? 1 : 0;
    capabilities->areaZoom = own.Flag(kPTZCapabilityAreaZoom) ? 1 : 0;
    capabilities->center = own.Flag(kPTZCapabilityCenter) ? 1 : 0;
    capabilities->unzoom = own.Flag(kPTZCapabilityUnzoom) ? 1 : 0;
    capabilities->presetLimit = own.Limit();
    // Presets are offered by name (the extended interface).
    capabilities->controlValue = 1;
    capabilities->presetCount = presets_.GetCount();
    return kPTZQueued;
}

int32_t CBasePTZControl::GetPresetCount() {
    return static_cast<int32_t>(presets_.GetCount());
}

// An index past the end of the list and a buffer that is too small both give invalid argument.
int32_t CBasePTZControl::GetPresetName(uint32_t index, char* buffer, uint32_t bufferSize) {
    std::string name;
    if (!presets_.GetName(index, name)) {
        return kPTZInvalidArgument;
    }
    return CopyName(name, buffer, bufferSize);
}

// Null names are refused here; the list checks everything else.
int32_t CBasePTZControl::GotoPreset(const char* name) {
    if (name == nullptr) {
        return kPTZInvalidArgument;
    }
    return presets_.GotoPreposition(name);
}

int32_t CBasePTZControl::AddPreset(const char* name) {
    if (name == nullptr) {
        return kPTZInvalidArgument;
    }
    return presets_.AddPreposition(name);
}

int32_t CBasePTZControl::RemovePreset(const char* name) {
    if (name == nullptr) {
        return kPTZInvalidArgument;
    }
    return presets_.RemovePreposition(name);
}

// No current preset gives kPTZFailed, unlike the invalid argument that GetPresetName returns for a
// bad index.
int32_t CBasePTZControl::GetCurrentPresetName(char* buffer, uint32_t bufferSize) {
    std::string name;
    if (!presets_.GetCurrentName(name)) {
        return kPTZFailed;
    }
    return CopyName(name, buffer, bufferSize);
}

// Only these four flags are set here; the preset limit is kToviPresetLimit, and the channel is
// narrowed to 16 bits for the command object.
std::unique_ptr<CBasePTZComm> CToviPTZControl::CreateCommandObject() {
    CPtzCapabilities capabilities;
    for (uint32_t flag : {kPTZCapabilityPan, kPTZCapabilityTilt, kPTZCapabilityZoom, kPTZCapabilityFocus}) {
        capabilities.SetFlag(flag, true);
    }
    capabilities.SetLimit(kToviPresetLimit);
    return std::make_unique<CToviPTZComm>(Driver(), static_cast<uint16_t>(Channel()), capabilities);
}

}  // namespace norvane

/*
 * Keeps one PTZ control per device channel and the preset storage reader they all share.
 * GetChannelControl makes a channel's control on first request, under lock_. The first such
 * request also sets up the storage, and every control made later is initialized with it.
 * Subclasses supply the storage file name and the control type. ReleaseControls closes the
 * controls but keeps them in released_ until the handler itself is destroyed.
 */
#include "ptz/ptz_handler.h"

#include <new>

#include "base/threads.h"

namespace norvane {

namespace {
constexpr const char* kInitializeXMLStorage = "norvane::CBasePTZHandler::InitializeXMLStorage";
}

// driverHold_ comes from driver->Share(), and a null driver gets an empty hold.
CBasePTZHandler::CBasePTZHandler(IDriver* driver, uint32_t channelCount, std::string deviceType)
    : driver_(driver),
      driverHold_(driver != nullptr ? driver->Share() : nullptr),
      channelCount_(channelCount),
      deviceType_(std::move(deviceType)) {}

CBasePTZHandler::~CBasePTZHandler() {
    ReleaseControls();
}

// The map is swapped out under the lock so that Close runs without the spin lock held. The closed
// controls are then parked in released_ instead of being destroyed here.
void CBasePTZHandler::ReleaseControls() {
    std::map<uint32_t, std::unique_ptr<CBasePTZControl>> controls;
    {
        CSpinLockGuard guard(lock_);
        controls.swap(controls_);
    }
    for (auto& [channel, control] : controls) {
        control->Close();
    }
    CSpinLockGuard guard(lock_);
    for (auto& [channel, control] : controls) {
        released_.push_back(std::move(control));
    }
}

void CBasePTZHandler::InitializeXMLStorage() {
    const std::string fileName = GetXMLStorageFileName();
    if (fileName.empty()) {
        driver_->Log(kLogError, "%s: PTZ module cannot be initialized! Name of file for preset storing was not defined",
                     kInitializeXMLStorage);
        return;
    }
    // An empty or failed file name returns before this point and leaves storage_ empty, so
    // controls made afterwards cannot initialize.
    TSmartPtr<CXMLPrepositionReader> reader = MakeSmart<CXMLPrepositionReader>(deviceType_, storageDirectory_);
    if (!reader) {
        driver_->Log(kLogError, "%s: not enough memory for creating CXMLPrepositionReader object",
                     kInitializeXMLStorage);
        return;
    }
    switch (reader->Initialize(fileName)) {
        case CXMLPrepositionReader::InitResult::Failed:
            driver_->Log(kLogError, "%s: cannot initialize CXMLPrepositionReader object with parameter \"%s\"",
                         kInitializeXMLStorage, fileName.c_str());
            break;
        case CXMLPrepositionReader::InitResult::Replaced:
            driver_->Log(kLogWarning,
                         "%s: preset file \"%s\" could not be read; it was kept as \"%s\" and a new one was started",
                         kInitializeXMLStorage, reader->FilePath().c_str(), reader->SetAsideName().c_str());
            break;
        default:
            break;
    }
    // On InitResult::Failed the reader is still logged and kept as storage_.
    storage_ = reader;
    // Controls made before the storage existed get it now.
    CSpinLockGuard guard(lock_);
    for (auto& [channel, control] : controls_) {
        control->Presets().SetStorage(storage_);
    }
}

// A channelCount of 0 is treated as one channel, so for example channelCount 4 accepts channels 0
// to 3. The 0xFFFE cap keeps the channel inside the 16-bit range that command objects such as
// CToviPTZComm take.
ipcapture::IIPPTZApi* CBasePTZHandler::GetChannelControl(uint32_t channel) {
    // Each control owns a worker thread: only the device's channels get one.
    if (channel >= (channelCount_ == 0 ? 1u : channelCount_) || channel > 0xFFFEu) {
        return nullptr;
    }
    CSpinLockGuard guard(lock_);
    auto found = controls_.find(channel);
    if (found != controls_.end()) {
        return found->second.get();
    }
    // The flag is set before the attempt, so a storage setup that failed is not retried on later
    // calls.
    if (!storageInitialized_) {
        storageInitialized_ = true;
        InitializeXMLStorage();
    }
    std::unique_ptr<CBasePTZControl> control;
    try {
        control = CreateControl(channel);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    bool initialized = false;
    if (control != nullptr) {
        // weak_from_this().lock() is empty when the handler is not owned by a shared_ptr.
        RunAnchored(weak_from_this().lock(), [&] { initialized = control->Initialize(storage_); });
    }
    // A control that failed to initialize is destroyed here and not stored, so the next request
    // for this channel tries again.
    if (!initialized) {
        return nullptr;
    }
    ipcapture::IIPPTZApi* api = control.get();
    controls_[channel] = std::move(control);
    return api;
}

std::string CToviPTZHandler::GetXMLStorageFileName() {
    std::string fileName;
    // Custom parameter 3 holds the preset file name, and the text "(none)" counts as unset.
    Driver()->GetCustomParameter(fileName, 3);
    if (fileName.empty() || fileName == "(none)") {
        std::string device;
        Driver()->GetDeviceName(device);
        Driver()->Log(kLogError,
                      "%s: PTZ handler for %s device cannot be initialized. Required custom parameter was not defined!",
                      "norvane::CToviPTZHandler::GetXMLStorageFileName", device.c_str());
        return {};
    }
    return fileName;
}

std::unique_ptr<CBasePTZControl> CToviPTZHandler::CreateControl(uint32_t channel) {
    return std::make_unique<CToviPTZControl>(Driver(), channel);
}

}  // namespace norvane

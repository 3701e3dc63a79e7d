#pragma once
// The PTZ driver object of one device: one control per video channel, made
// on first use, and the preset storage file the channels share.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/idriver.h"
#include "base/smart_ptr.h"
#include "base/spin_lock.h"
#include "fennocap/ptz.h"
#include "ptz/preposition_reader.h"
#include "ptz/ptz_control.h"

namespace norvane {

class CIPPTZDriverIf : public ipcapture::IIPPTZDriverEx {
public:
    uint32_t GetVersion() override { return 1; }
};

// Owners that keep it in a shared_ptr let the controls' worker threads hold
// it too: a worker given up on at its stop limit keeps the handler (and so
// its control and command object) alive until it has left.
class CBasePTZHandler : public CIPPTZDriverIf, public std::enable_shared_from_this<CBasePTZHandler> {
public:
    CBasePTZHandler(IDriver* driver, uint32_t channelCount, std::string deviceType);
    ~CBasePTZHandler() override;

    // None for a channel the device does not have, or when the control
    // cannot work (no preset storage file).
    ipcapture::IIPPTZApi* GetChannelControl(uint32_t channel) override;
    virtual std::string GetXMLStorageFileName() = 0;
    virtual std::unique_ptr<CBasePTZControl> CreateControl(uint32_t channel) = 0;
    // Closes every control; they are freed with the handler, since a worker
    // given up on may still run on one.
    virtual void ReleaseControls();
    virtual void InitializeXMLStorage();

    // Where a relative preset file name is kept (empty: the host
    // executable's directory, as the storage document decides).
    void SetStorageDirectory(std::string directory) { storageDirectory_ = std::move(directory); }
    const TSmartPtr<CXMLPrepositionReader>& Storage() const { return storage_; }

protected:
    IDriver* Driver() const { return driver_; }

private:
    IDriver* driver_;
    // Keeps driver_ valid for as long as the handler lives (none for a
    // driver that does not share itself).
    std::shared_ptr<IDriver> driverHold_;
    uint32_t channelCount_;
    std::string deviceType_;
    std::string storageDirectory_;
    CSpinLock lock_;
    bool storageInitialized_ = false;
    TSmartPtr<CXMLPrepositionReader> storage_;
    std::map<uint32_t, std::unique_ptr<CBasePTZControl>> controls_;
    std::vector<std::unique_ptr<CBasePTZControl>> released_;  // closed; guarded by lock_
};

class CToviPTZHandler : public CBasePTZHandler {
public:
    CToviPTZHandler(IDriver* driver, uint32_t channelCount) : CBasePTZHandler(driver, channelCount, "IPCamera") {}
    ~CToviPTZHandler() override { ReleaseControls(); }

    std::string GetXMLStorageFileName() override;
    std::unique_ptr<CBasePTZControl> CreateControl(uint32_t channel) override;
};

}  // namespace norvane

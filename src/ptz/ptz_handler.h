#pragma once
// The PTZ driver object of one device: one control per video channel, made
// on first use, and the preset storage file the channels share.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

class CBasePTZHandler : public CIPPTZDriverIf {
public:
    CBasePTZHandler(IDriver* driver, uint32_t channelCount, std::string deviceType);
    ~CBasePTZHandler() override;

    // None for a channel the device does not have, or when the control
    // cannot work (no preset storage file).
    ipcapture::IIPPTZApi* GetChannelControl(uint32_t channel) override;
    virtual std::string GetXMLStorageFileName() = 0;
    virtual std::unique_ptr<CBasePTZControl> CreateControl(uint32_t channel) = 0;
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
    uint32_t channelCount_;
    std::string deviceType_;
    std::string storageDirectory_;
    CSpinLock lock_;
    bool storageInitialized_ = false;
    TSmartPtr<CXMLPrepositionReader> storage_;
    std::map<uint32_t, std::unique_ptr<CBasePTZControl>> controls_;
};

class CToviPTZHandler : public CBasePTZHandler {
public:
    CToviPTZHandler(IDriver* driver, uint32_t channelCount) : CBasePTZHandler(driver, channelCount, "IPCamera") {}
    ~CToviPTZHandler() override { ReleaseControls(); }

    std::string GetXMLStorageFileName() override;
    std::unique_ptr<CBasePTZControl> CreateControl(uint32_t channel) override;
};

}  // namespace norvane

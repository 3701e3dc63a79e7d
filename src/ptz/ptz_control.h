#pragma once
// CBasePTZControl: the PTZ interface of one video channel as the host sees
// it. It owns the channel's command object and preset list and remembers
// which motions are under way, so that "stop all" stops exactly those.

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/idriver.h"
#include "base/smart_ptr.h"
#include "fennocap/ptz.h"
#include "ptz/preposition_list.h"
#include "ptz/preposition_reader.h"
#include "ptz/ptz_comm.h"

namespace norvane {

// This family's preset slots.
inline constexpr uint32_t kToviPresetLimit = 128;

class CBasePTZControl : public ipcapture::IIPPTZApiEx, public IFocusState {
public:
    CBasePTZControl(IDriver* driver, uint32_t channel);
    ~CBasePTZControl() override;

    bool IsAvailable() override;
    int32_t StartMove(uint32_t direction, uint32_t speed) override;
    int32_t StopAll() override;
    int32_t Center(uint32_t x, uint32_t y, uint32_t zoom) override;
    int32_t ZoomIn(uint32_t speed) override;
    int32_t ZoomOut(uint32_t speed) override;
    int32_t Unzoom() override;
    int32_t AreaZoom(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) override;
    int32_t FocusNear(uint32_t speed) override;
    int32_t FocusFar(uint32_t speed) override;
    int32_t IrisOpen(uint32_t speed) override;
    int32_t IrisClose(uint32_t speed) override;
    int32_t GetCapabilities(ipcapture::PTZCapabilities* capabilities) override;
    int32_t GetPresetCount() override;
    int32_t GetPresetName(uint32_t index, char* buffer, uint32_t bufferSize) override;
    int32_t GotoPreset(const char* name) override;
    int32_t AddPreset(const char* name) override;
    int32_t RemovePreset(const char* name) override;
    int32_t GetCurrentPresetName(char* buffer, uint32_t bufferSize) override;
    bool SupportsOption(uint32_t option) override { return option == 1; }

    virtual void Close();
    virtual std::unique_ptr<CBasePTZComm> CreateCommandObject() = 0;
    // Opens the command object and connects the preset list to it and to
    // `storage`; without storage the control does not work.
    virtual bool Initialize(const TSmartPtr<CXMLPrepositionReader>& storage);

    FocusMode GetFocusMode() const override { return focusMode_.load(); }
    void SetFocusMode(FocusMode mode) override { focusMode_.store(mode); }

    CPrepositionList& Presets() { return presets_; }
    uint32_t Channel() const { return channel_; }

protected:
    IDriver* Driver() const { return driver_; }

private:
    // A result that moved the camera forgets the preset it stood on.
    int32_t AfterMotion(int32_t result);

    IDriver* driver_;
    std::unique_ptr<CBasePTZComm> comm_;
    CPrepositionList presets_;
    uint32_t channel_;
    std::atomic<bool> moving_{false};
    std::atomic<bool> zooming_{false};
    std::atomic<bool> focusing_{false};
    std::atomic<bool> irisChanging_{false};
    std::atomic<FocusMode> focusMode_{FocusMode::Automatic};
};

class CToviPTZControl : public CBasePTZControl {
public:
    using CBasePTZControl::CBasePTZControl;
    ~CToviPTZControl() override { Close(); }

    std::unique_ptr<CBasePTZComm> CreateCommandObject() override;
};

}  // namespace norvane

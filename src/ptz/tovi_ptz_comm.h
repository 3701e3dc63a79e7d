#pragma once
// CToviPTZComm: this family's PTZ requests. Commands go out on the worker
// thread through one sender; preset requests go out on the caller's thread
// through a second one, so they never wait behind queued moves.

#include <cstdint>
#include <memory>
#include <string>

#include "control/http_sender.h"
#include "ptz/ptz_comm.h"

namespace norvane {

class CToviPTZComm : public CBasePTZComm {
public:
    CToviPTZComm(IDriver* driver, uint16_t channel, const CPtzCapabilities& capabilities);
    ~CToviPTZComm() override;

    bool StorePreset(uint32_t index) override;
    bool GotoPreset(uint32_t index) override;
    bool RemovePreset(uint32_t index) override;

    // The request text of a queued command, without the base path; empty
    // when the command produces none. The speeds are already scaled.
    static std::string CommandText(uint32_t command, uint32_t subCommand, uint32_t speed, uint32_t direction);
    const std::string& BasePath() const { return basePath_; }

protected:
    void HandleWorkItem(CPTZItem* item) override;
    void AbortRequests() override;

private:
    void SetManualFocus(IFocusState* focusState, bool manual);
    bool SendPresetRequest(const char* command, uint32_t index);

    std::unique_ptr<Web::CHttpSender> commandSender_;
    std::unique_ptr<Web::CHttpSender> presetSender_;
    // This family cannot switch its focus mode over the PTZ resource.
    bool autoFocusControl_ = false;
    std::string basePath_;
};

}  // namespace norvane

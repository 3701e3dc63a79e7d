#include "ptz/tovi_ptz_comm.h"

#include <cstdio>
#include <vector>

#include "base/device_info.h"

namespace norvane {
namespace {

constexpr const char* kHandleWorkItem = "norvane::CToviPTZComm::HandleWorkItem";
// Pan first, tilt second, for directions 0 to 7.
constexpr const char* kPanTiltFormats[8] = {"-%u,0", "%u,0", "0,%u", "0,-%u", "-%u,%u", "%u,%u", "-%u,-%u", "%u,-%u"};
// The pan/tilt stop is repeated: a single stop lost on the way would leave
// the camera turning.
constexpr int kPanTiltStopSends = 4;

// Formats with one or two directives take the same value for both (the
// diagonal moves use the speed for pan and tilt).
std::string Format(const char* format, uint32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value, value);
    return text;
}

}  // namespace

CToviPTZComm::CToviPTZComm(IDriver* driver, uint16_t channel, const CPtzCapabilities& capabilities)
    : CBasePTZComm(driver, channel, capabilities),
      commandSender_(std::make_unique<Web::CHttpSender>(driver->GetDeviceInfo())),
      presetSender_(std::make_unique<Web::CHttpSender>(driver->GetDeviceInfo())),
      basePath_(Format("/nvc-cgi/ptz/ptz2.fcgi?ptzid=%u&", channel + 1u)) {}

CToviPTZComm::~CToviPTZComm() {
    // The worker uses the senders; it must be gone before they are.
    Close();
}

std::string CToviPTZComm::CommandText(uint32_t command, uint32_t subCommand, uint32_t speed, uint32_t direction) {
    switch (command) {
        case kPTZCommandMove:
            if (direction < 8) {
                return "cpantiltmove=" + Format(kPanTiltFormats[direction], ScalePTZSpeed(speed, kPanTiltMinimumSpeed));
            }
            if (direction == 8 || direction == 9) {
                return Format(direction == 8 ? "czoommove=%u" : "czoommove=-%u",
                              ScalePTZSpeed(speed, kZoomFocusMinimumSpeed));
            }
            return {};
        case kPTZCommandFocus:
            if (subCommand == kPTZFocusFar || subCommand == kPTZFocusNear) {
                return Format(subCommand == kPTZFocusFar ? "cfocusmove=%u" : "cfocusmove=-%u",
                              ScalePTZSpeed(speed, kZoomFocusMinimumSpeed));
            }
            return {};
        case kPTZCommandStop:
            switch (subCommand) {
                case kPTZStopPanTilt:
                    return "cpantiltmove=0,0";
                case kPTZStopZoom:
                    return "czoommove=0";
                case kPTZStopFocus:
                    return "cfocusmove=0";
                default:
                    return {};
            }
        default:
            return {};
    }
}

void CToviPTZComm::HandleWorkItem(CPTZItem* item) {
    if (item == nullptr) {
        return;
    }
    bool logged = false;
    switch (item->command) {
        case kPTZCommandMove:
            if (item->speed > 0) {
                SetManualFocus(item->focusState, false);
            }
            break;
        case kPTZCommandFocus:
            if (item->speed != 0 && (item->subCommand == kPTZFocusFar || item->subCommand == kPTZFocusNear)) {
                SetManualFocus(item->focusState, true);
            }
            break;
        case kPTZCommandStop:
            break;
        case kPTZCommandAreaZoom:
            Driver()->Log(kLogSuppressed, "%s: command MSG_AREAZOOM is not supported", kHandleWorkItem);
            logged = true;
            break;
        case kPTZCommandCenter:
            Driver()->Log(kLogSuppressed, "%s: command MSG_CENTER is not supported", kHandleWorkItem);
            logged = true;
            break;
        case kPTZCommandUnzoom:
            Driver()->Log(kLogSuppressed, "%s: command MSG_UNZOOM is not supported", kHandleWorkItem);
            logged = true;
            break;
        default:
            ErrorLog().LogThrottled(kLogError, "%s: unexpected command ID=%u", kHandleWorkItem, item->command);
            logged = true;
            break;
    }
    if (logged) {
        return;
    }
    const std::string text = CommandText(item->command, item->subCommand, item->speed, item->parameters[0]);
    if (text.empty()) {
        ErrorLog().LogThrottled(kLogError, "%s: error occurs during HTTP request generation", kHandleWorkItem);
        return;
    }
    const std::string path = basePath_ + text;
    const bool panTiltStop = item->command == kPTZCommandStop && item->subCommand == kPTZStopPanTilt;
    const int sends = panTiltStop ? kPanTiltStopSends : 1;
    for (int send = 0; send < sends; ++send) {
        // A closing channel must not start another request after its
        // in-flight one was ended.
        if (send != 0 && IsStopping()) {
            break;
        }
        const bool answered = Web::HttpGet(*commandSender_, path);
        // The reply is not examined; the line lets an operator see what went out.
        Driver()->Log(kLogInformation, "%s: GET %s -> %u", kHandleWorkItem, path.c_str(),
                      answered ? commandSender_->StatusCode() : 0u);
    }
}

void CToviPTZComm::AbortRequests() {
    commandSender_->CloseRequest();
}

void CToviPTZComm::SetManualFocus(IFocusState* focusState, bool manual) {
    if (focusState == nullptr) {
        return;
    }
    const FocusMode wanted = manual ? FocusMode::Manual : FocusMode::SemiAutomatic;
    if (focusState->GetFocusMode() == wanted) {
        return;
    }
    focusState->SetFocusMode(wanted);
    // With autofocus control the device would be told here; this family
    // has no such request, so the mode is only remembered.
    (void)autoFocusControl_;
}

bool CToviPTZComm::StorePreset(uint32_t index) {
    return SendPresetRequest("storedevicepreset=", index);
}

bool CToviPTZComm::GotoPreset(uint32_t index) {
    return SendPresetRequest("gotodevicepreset=", index);
}

bool CToviPTZComm::RemovePreset(uint32_t index) {
    return SendPresetRequest("removedevicepreset=", index);
}

bool CToviPTZComm::SendPresetRequest(const char* command, uint32_t index) {
    if (index >= 0xFFFFFFFFu) {
        return false;
    }
    const std::string path = basePath_ + command + std::to_string(index + 1u);
    bool accepted = false;
    uint32_t status = 0;
    if (Web::HttpGet(*presetSender_, path)) {
        status = presetSender_->StatusCode();
        std::vector<uint8_t> body;
        if (status == 200) {
            presetSender_->ReadResponse(body);
        }
        // The device answers its own errors with status 200 and a "#<code>|"
        // line; only an answer without such an error counts as done.
        const std::string reply(body.begin(), body.end());
        accepted = status == 200 && !(reply.size() >= 2 && reply[0] == '#' && reply.compare(0, 4, "#200") != 0);
    }
    Driver()->Log(kLogInformation, "%s: GET %s -> %u%s", "norvane::CToviPTZComm::SendPresetRequest", path.c_str(),
                  status, accepted ? "" : " (refused)");
    return accepted;
}

}  // namespace norvane

#pragma once
// One queued PTZ command and the small interfaces the command path shares
// with the channel control: the focus-state object and the device preset
// requests.

#include <cstdint>

#include "base/threads.h"

class IDebugMessage;

namespace norvane {

// Command identifiers of CPTZItem.
inline constexpr uint32_t kPTZCommandMove = 1;
inline constexpr uint32_t kPTZCommandFocus = 2;
inline constexpr uint32_t kPTZCommandIris = 3;
inline constexpr uint32_t kPTZCommandStop = 4;
inline constexpr uint32_t kPTZCommandAreaZoom = 5;  // MSG_AREAZOOM
inline constexpr uint32_t kPTZCommandCenter = 6;    // MSG_CENTER
inline constexpr uint32_t kPTZCommandUnzoom = 7;    // MSG_UNZOOM

// Sub-commands.
inline constexpr uint32_t kPTZFocusFar = 1;
inline constexpr uint32_t kPTZFocusNear = 2;
inline constexpr uint32_t kPTZIrisOpen = 3;
inline constexpr uint32_t kPTZIrisClose = 4;
inline constexpr uint32_t kPTZStopPanTilt = 5;
inline constexpr uint32_t kPTZStopZoom = 6;
inline constexpr uint32_t kPTZStopFocus = 7;
inline constexpr uint32_t kPTZStopIris = 8;

// Indexes of the capability flags in CPtzCapabilities.
inline constexpr uint32_t kPTZCapabilityPan = 0;
inline constexpr uint32_t kPTZCapabilityTilt = 1;
inline constexpr uint32_t kPTZCapabilityZoom = 2;
inline constexpr uint32_t kPTZCapabilityFocus = 3;
inline constexpr uint32_t kPTZCapabilityIris = 4;
inline constexpr uint32_t kPTZCapabilityAreaZoom = 5;
inline constexpr uint32_t kPTZCapabilityCenter = 6;
inline constexpr uint32_t kPTZCapabilityUnzoom = 7;

// Focus modes a channel can be in.
enum class FocusMode : uint32_t { Automatic = 0, Manual = 1, SemiAutomatic = 2 };

// The object that remembers a channel's focus mode (the channel control).
class IFocusState {
public:
    virtual FocusMode GetFocusMode() const = 0;
    virtual void SetFocusMode(FocusMode mode) = 0;

protected:
    ~IFocusState() = default;
};

// Device presets by 0-based index; each request goes out synchronously.
class IPrepositionComm {
public:
    virtual bool StorePreset(uint32_t index) = 0;
    virtual bool GotoPreset(uint32_t index) = 0;
    virtual bool RemovePreset(uint32_t index) = 0;
    // Where the preset list's log lines go.
    virtual IDebugMessage* Logger() = 0;

protected:
    ~IPrepositionComm() = default;
};

class CPTZItem : public CQueueItem {
public:
    CPTZItem(uint32_t command, uint32_t subCommand, IFocusState* focusState, uint32_t speed, uint32_t parameter1 = 0,
             uint32_t parameter2 = 0, uint32_t parameter3 = 0, uint32_t parameter4 = 0)
        : command(command),
          subCommand(subCommand),
          focusState(focusState),
          speed(speed),
          parameters{parameter1, parameter2, parameter3, parameter4} {}

    uint32_t command;
    uint32_t subCommand;
    IFocusState* focusState;
    uint32_t speed;
    uint32_t parameters[4];
};

}  // namespace norvane

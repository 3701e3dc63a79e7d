#pragma once
// Digital inputs and outputs as the host sees them.

#include <cstdint>

namespace norvane::ipcapture {

// Input and output states.
inline constexpr uint32_t kIOStateUnknown = 0;
inline constexpr uint32_t kIOStateOpen = 1;    // output off
inline constexpr uint32_t kIOStateClosed = 2;  // output on

class IIOSink {
public:
    virtual ~IIOSink() = default;                                     // 0
    virtual void OnInputChanged(uint32_t input, uint32_t state) = 0;  // 1
    // Input and output states went back to unknown: connection lost or an
    // output failed to switch.
    virtual void OnStatesReset() = 0;  // 2
};

class ICaptureIOApi {
public:
    virtual ~ICaptureIOApi() = default;                                // 0
    virtual bool SetIOCallback(IIOSink* sink) = 0;                     // 1
    virtual bool StartIO() = 0;                                        // 2
    virtual void StopIO() = 0;                                         // 3
    virtual uint32_t GetInputCount() = 0;                              // 4
    virtual uint32_t GetOutputCount() = 0;                             // 5
    virtual bool SetOutputState(uint32_t output, uint32_t state) = 0;  // 6: queued, not yet switched
};

}  // namespace norvane::ipcapture

#pragma once
// The log record the driver hands to the host, and the host's log sink.

#include <cstdint>

// One log line; it lives only for the duration of the sink call.
class CDebugInfoIf {
public:
    virtual ~CDebugInfoIf() = default;
    virtual uint8_t GetLevel() const = 0;
    virtual const char* GetText() const = 0;
};

namespace norvane::ipcapture {

// The first argument of Open. Called from any thread of the driver.
class IHostLogSink {
public:
    virtual ~IHostLogSink() = default;
    virtual void OnLogMessage(CDebugInfoIf* record) = 0;
};

}  // namespace norvane::ipcapture

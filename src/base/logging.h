#pragma once
// Log records for the host, the host-version level mapping, the throttled
// logger for components that retry, and the result record of PTZ operations.

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "base/idriver.h"
#include "base/spin_lock.h"
#include "fennocap/host_log.h"
#include "platform/system_info.h"

namespace norvane {

using HostVersion = platform::FileVersion;

// Assumed when the host library's version cannot be read.
inline constexpr HostVersion kDefaultHostVersion{5, 12, 0, 0};

// The level a host of `version` receives for `level`, or none when the line
// is not delivered at all (level 4). Hosts before 5.12 know no level 3 or
// 100; hosts before 6.3 know no level 100.
std::optional<uint8_t> MapLogLevel(uint32_t level, const HostVersion& version);

// printf into a string; empty when formatting fails.
std::string FormatLogText(const char* format, va_list arguments);
std::string FormatLogText(const char* format, ...) FENNOCAP_PRINTF_FORMAT(1, 2);

// Formats, maps and delivers one line to `sink` (none: dropped).
void DeliverLog(ipcapture::IHostLogSink* sink, const HostVersion& version, uint32_t level, const char* format,
                va_list arguments);

// For a host that asked for debug lines: delivers a level-4 line at level 4
// whatever the host version; every other level as DeliverLog.
void DeliverLogWithDebug(ipcapture::IHostLogSink* sink, const HostVersion& version, uint32_t level, const char* format,
                         va_list arguments);

class CDebugInfo : public CDebugInfoIf {
public:
    CDebugInfo(uint8_t level, const char* text);
    ~CDebugInfo() override;
    CDebugInfo(const CDebugInfo&) = delete;
    CDebugInfo& operator=(const CDebugInfo&) = delete;

    uint8_t GetLevel() const override { return level_; }
    // Never none towards the host: an empty message reads "".
    const char* GetText() const override { return text_ != nullptr ? text_ : ""; }

private:
    uint8_t level_;
    char* text_ = nullptr;
};

// Base of components that would repeat the same error on every retry: a
// line equal to the last delivered one is dropped, and a run of different
// lines thins out (all of the first 14, then every 16th, 256th, 4096th).
class CLoggerInstance {
public:
    explicit CLoggerInstance(IDriver* driver) : driver_(driver) {}
    virtual ~CLoggerInstance() = default;

    void LogThrottled(uint32_t level, const char* format, ...) FENNOCAP_PRINTF_FORMAT(3, 4);
    // After a success: the next error is delivered again.
    void ResetThrottle();

protected:
    IDriver* LoggerDriver() const { return driver_; }

private:
    IDriver* driver_;
    uint32_t passCounter_ = 0;
    CSpinLock lock_;
    std::string lastText_;
};

// Whether the n-th different line in a row is delivered; may wrap `counter`.
bool ThrottleAdmits(uint32_t& counter);

class CResultDef {
public:
    CResultDef() = default;
    virtual ~CResultDef() = default;

    void SetResultEx(uint32_t level, uint32_t code, const char* format, ...) FENNOCAP_PRINTF_FORMAT(4, 5);
    // Logs the message to `sink` unless it is empty or the level is 4.
    void Report(IDebugMessage* sink) const;

    uint32_t Level() const { return level_; }
    uint32_t Code() const { return code_; }
    const std::string& Message() const { return message_; }

private:
    uint32_t level_ = 0;
    uint32_t code_ = 0;
    std::string message_;
};

}  // namespace norvane

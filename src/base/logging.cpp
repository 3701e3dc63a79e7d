/*
 * Turns printf-style driver messages into host log records. MapLogLevel adapts each level to what
 * the host version understands. FormatLogText formats in two passes, measure then fill, and
 * DeliverLog joins the two into a CDebugInfo handed to the sink. CLoggerInstance drops repeats of
 * the last admitted text and thins out the rest with a counter. CResultDef stores a level, a code
 * and a message to report later.
 */
#include "base/logging.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace norvane {

// Examples: on host 5.11, Information and DriverOpened both become Warning (2); on 6.2,
// DriverOpened becomes Information (3); from 6.3 on, 100 passes unchanged. Suppressed is never
// mapped.
std::optional<uint8_t> MapLogLevel(uint32_t level, const HostVersion& version) {
    if (level == kLogSuppressed) {
        return std::nullopt;
    }
    const bool before512 = version.major < 5 || (version.major == 5 && version.minor < 12);
    const bool before63 = version.major < 6 || (version.major == 6 && version.minor < 3);
    if (before512) {
        if (level == kLogInformation || level == kLogDriverOpened) {
            level = kLogWarning;
        }
    } else if (before63) {
        if (level == kLogDriverOpened) {
            level = kLogInformation;
        }
    }
    return static_cast<uint8_t>(level);
}

std::string FormatLogText(const char* format, va_list arguments) {
    if (format == nullptr) {
        return {};
    }
    va_list measure;
    // A va_list can be walked only once, so each pass works on its own copy. A null buffer makes
    // vsnprintf return the needed length without writing anything.
    va_copy(measure, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A format error (negative) and empty output both give an empty string, which callers treat as
    // "nothing to log".
    if (length <= 0) {
        return {};
    }
    std::string text;
    try {
        text.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return {};
    }
    va_list fill;
    va_copy(fill, arguments);
    // The extra byte is the terminator slot that std::string keeps past its size, so the last
    // character is not cut off.
    std::vsnprintf(text.data(), text.size() + 1, format, fill);
    va_end(fill);
    return text;
}

std::string FormatLogText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatLogText(format, arguments);
    va_end(arguments);
    return text;
}

void DeliverLog(ipcapture::IHostLogSink* sink, const HostVersion& version, uint32_t level, const char* format,
                va_list arguments) {
    std::optional<uint8_t> mapped = MapLogLevel(level, version);
    if (!mapped || sink == nullptr) {
        return;
    }
    std::string text = FormatLogText(format, arguments);
    if (text.empty()) {
        return;
    }
    CDebugInfo record(*mapped, text.c_str());
    sink->OnLogMessage(&record);
}

void DeliverLogWithDebug(ipcapture::IHostLogSink* sink, const HostVersion& version, uint32_t level, const char* format,
                         va_list arguments) {
    // Suppressed messages bypass MapLogLevel, which would drop them, and reach the sink raw at
    // level 4; every other level takes the normal path.
    if (level != kLogSuppressed) {
        DeliverLog(sink, version, level, format, arguments);
        return;
    }
    if (sink == nullptr) {
        return;
    }
    std::string text = FormatLogText(format, arguments);
    if (text.empty()) {
        return;
    }
    CDebugInfo record(static_cast<uint8_t>(kLogSuppressed), text.c_str());
    sink->OnLogMessage(&record);
}

CDebugInfo::CDebugInfo(uint8_t level, const char* text) : level_(level) {
    // Empty or null text leaves text_ unassigned; on a failed allocation it stays null instead of
    // throwing.
    if (text != nullptr && *text != '\0') {
        size_t length = std::strlen(text);
        text_ = new (std::nothrow) char[length + 1];
        if (text_ != nullptr) {
            std::memcpy(text_, text, length + 1);
        }
    }
}

CDebugInfo::~CDebugInfo() {
    delete[] text_;
}

// Calls 1 to 14 pass. From 15 to 254 only multiples of 16 pass, from 255 to 4094 only multiples of
// 256, and from 4095 to 65534 only multiples of 4096. At 65535 the counter falls back to 4095, so
// one call in 4096 passes from then on.
bool ThrottleAdmits(uint32_t& counter) {
    const uint32_t n = ++counter;
    if (n < 15) {
        return true;
    }
    if (n < 255) {
        return n % 16 == 0;
    }
    if (n < 4095) {
        return n % 256 == 0;
    }
    if (n < 65535) {
        return n % 4096 == 0;
    }
    counter = 4095;
    return false;  // 4095 is no multiple of 4096
}

void CLoggerInstance::LogThrottled(uint32_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatLogText(format, arguments);
    va_end(arguments);
    if (text.empty()) {
        return;
    }
    CSpinLockGuard guard(lock_);
    // A repeat is rejected before the counter moves, so repeats never use up a turn.
    if (text == lastText_) {
        return;
    }
    if (!ThrottleAdmits(passCounter_)) {
        return;
    }
    // Only admitted text becomes the text that later repeats are compared with.
    lastText_ = text;
    if (driver_ != nullptr) {
        // The text is data, not a format: a '%' from a device must not be expanded.
        driver_->Log(level, "%s", text.c_str());
    }
}

void CLoggerInstance::ResetThrottle() {
    CSpinLockGuard guard(lock_);
    // After this, the next message passes as if it were the first.
    lastText_.clear();
    passCounter_ = 0;
}

void CResultDef::SetResultEx(uint32_t level, uint32_t code, const char* format, ...) {
    // Level and code are set even when the format is null, and the old message is cleared, so it
    // is never reported under the new code.
    level_ = level;
    code_ = code;
    message_.clear();
    if (format == nullptr) {
        return;
    }
    try {
        va_list arguments;
        va_start(arguments, format);
        message_ = FormatLogText(format, arguments);
        va_end(arguments);
    } catch (...) {
        message_ = "norvane::CResultDef::SetResultEx: Unexpected exception during string formatting.";
    }
}

void CResultDef::Report(IDebugMessage* sink) const {
    if (sink == nullptr || message_.empty() || level_ == kLogSuppressed) {
        return;
    }
    // The message is passed through "%s", so a '%' inside it is printed as it stands.
    sink->Log(level_, "%s", message_.c_str());
}

}  // namespace norvane

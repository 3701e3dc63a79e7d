/*
 * Implements IDriver for tests with fields a test can set: each getter returns what a test set or
 * a default, custom parameters come from a map keyed by index, and each log call is level-mapped
 * through the current host version and formatted before it is kept. The recorded lines can be
 * copied out whole, as texts only, or counted by fragment, and cleared between steps. One mutex
 * guards the log lines and the device-name read; the test setters and the other getters take no
 * lock.
 */
#pragma once
// An IDriver for unit tests: holds whatever device record, custom parameters
// and host objects a test sets, and records every log line as the host would
// receive it (level after the host-version mapping, formatted text).

#include <cstdarg>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/device_info.h"
#include "base/idriver.h"
#include "base/logging.h"
#include "driver/custom_parameters.h"

namespace fennocap::test {

// Both levels are kept so a test can check the host-version mapping itself, not only the text.
struct LogLine {
    uint32_t requestedLevel;  // as the component asked
    uint8_t level;            // as the host receives it
    std::string text;
};

class FakeDriver : public norvane::IDriver {
public:
    FakeDriver() {
        device_.address = "127.0.0.1";
        device_.port = 80;
    }

    // IDebugMessage
    void GetDeviceName(std::string& name) override {
        std::lock_guard<std::mutex> guard(mutex_);
        name = device_.address + ":" + std::to_string(device_.port);
    }
    // The level is mapped with the host version current at the call, so SetHostVersion changes how
    // later lines are stored. A level that maps to nothing, or text that formats to empty, is
    // dropped without being recorded. Formatting runs before the lock is taken; the va_list is
    // used once and closed before any early return.
    void Log(uint32_t level, const char* format, ...) override {
        std::optional<uint8_t> mapped = norvane::MapLogLevel(level, hostVersion_);
        va_list arguments;
        va_start(arguments, format);
        std::string text = norvane::FormatLogText(format, arguments);
        va_end(arguments);
        if (!mapped || text.empty()) {
            return;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(LogLine{level, *mapped, std::move(text)});
    }

    // IDriver
    void GetDriverName(std::string& name) override { name = driverName_; }
    void GetModulePath(std::string& path) override { path = modulePath_; }
    norvane::DEVICE_INFO& GetDeviceInfo() override { return device_; }
    std::pair<uint32_t, uint32_t> GetHostValues() override { return hostValues_; }
    norvane::ipcapture::IHostFrameFactory* GetFrameFactory() override { return frameFactory_; }
    uint32_t GetChannel() override { return channel_; }
    uint32_t GetDefaultCodec() override { return defaultCodec_; }
    uint32_t GetChannelCount() override { return channelCount_; }
    // An index never set and a value that IsNoneParameter flags both come out as an empty string,
    // so a caller cannot tell them apart.
    void GetCustomParameter(std::string& value, uint32_t index) override {
        auto found = customParameters_.find(index);
        value =
            found == customParameters_.end() || norvane::IsNoneParameter(found->second) ? std::string() : found->second;
    }
    // A missing index gives kNoCustomParameter; a present value is parsed as stored, with no
    // IsNoneParameter check here.
    int32_t GetCustomParameterInt(uint32_t index) override {
        auto found = customParameters_.find(index);
        return found == customParameters_.end() ? norvane::kNoCustomParameter
                                                : norvane::ParseCustomParameterInt(found->second);
    }

    // Test setters.
    void SetDeviceInfo(const norvane::DEVICE_INFO& device) { device_ = device; }
    void SetCustomParameter(uint32_t index, std::string value) { customParameters_[index] = std::move(value); }
    void ClearCustomParameters() { customParameters_.clear(); }
    void SetChannelCount(uint32_t count) { channelCount_ = count; }
    void SetChannel(uint32_t channel) { channel_ = channel; }
    void SetDefaultCodec(uint32_t codec) { defaultCodec_ = codec; }
    void SetFrameFactory(norvane::ipcapture::IHostFrameFactory* factory) { frameFactory_ = factory; }
    // The patch and build parts are always zero; only major and minor reach MapLogLevel.
    void SetHostVersion(uint16_t major, uint16_t minor) { hostVersion_ = norvane::HostVersion{major, minor, 0, 0}; }
    void SetHostValues(uint32_t value5, uint32_t value6) { hostValues_ = {value5, value6}; }
    void SetDriverName(std::string name) { driverName_ = std::move(name); }
    void SetModulePath(std::string path) { modulePath_ = std::move(path); }

    // Recorded lines.
    std::vector<LogLine> Lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> texts;
        for (const auto& line : lines_) {
            texts.push_back(line.text);
        }
        return texts;
    }
    // Number of recorded lines whose text contains `fragment`.
    size_t CountContaining(const std::string& fragment) const {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t count = 0;
        for (const auto& line : lines_) {
            count += line.text.find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    void ClearLines() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    norvane::DEVICE_INFO device_;
    std::map<uint32_t, std::string> customParameters_;
    // Logging is mapped as for host version 6.3 until a test calls SetHostVersion.
    norvane::HostVersion hostVersion_{6, 3, 0, 0};
    norvane::ipcapture::IHostFrameFactory* frameFactory_ = nullptr;
    std::pair<uint32_t, uint32_t> hostValues_{0, 0};
    std::string driverName_ = "Fennocap";
    std::string modulePath_;
    uint32_t channel_ = 0;
    uint32_t defaultCodec_ = 3;
    uint32_t channelCount_ = 1;
};

}  // namespace fennocap::test

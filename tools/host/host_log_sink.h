#pragma once
// The reference host's log sink: keeps every line with its level and can
// echo lines as they arrive.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fennocap/host_log.h"

namespace fennocap::host {

struct HostLogLine {
    uint8_t level;
    std::string text;
};

class RecordingLogSink : public norvane::ipcapture::IHostLogSink {
public:
    using Echo = std::function<void(const HostLogLine&)>;

    void OnLogMessage(CDebugInfoIf* record) override;

    // Called (on the driver's thread) for each line as it arrives.
    void SetEcho(Echo echo);
    std::vector<HostLogLine> Lines() const;
    // Lines whose text contains `fragment`.
    std::vector<HostLogLine> Find(const std::string& fragment) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<HostLogLine> lines_;
    Echo echo_;
};

}  // namespace fennocap::host

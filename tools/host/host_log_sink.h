#pragma once
// The reference host's log sink: keeps every line with its level and can
// echo lines as they arrive. Debug lines (level 4, delivered only to a host
// that asked for them) are kept apart: never echoed, never among Lines().

#include <cstddef>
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

    // Debug lines kept: the first ones (where the first sessions went and
    // their failure) and the latest ones.
    static constexpr std::size_t kFirstDebugLines = 64;
    static constexpr std::size_t kMaxDebugLines = 256;

    void OnLogMessage(CDebugInfoIf* record) override;

    // Called (on the driver's thread) for each line as it arrives.
    void SetEcho(Echo echo);
    std::vector<HostLogLine> Lines() const;
    // Lines whose text contains `fragment`.
    std::vector<HostLogLine> Find(const std::string& fragment) const;
    // Debug lines in order of arrival, and how many were left out between
    // the first and the latest.
    std::vector<std::string> DebugLines() const;
    std::size_t DebugLinesLeftOut() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<HostLogLine> lines_;
    std::vector<std::string> debugLines_;
    std::size_t debugLeftOut_ = 0;
    Echo echo_;
};

}  // namespace fennocap::host

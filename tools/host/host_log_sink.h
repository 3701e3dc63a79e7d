#pragma once
// The reference host's log sink: keeps the latest lines with their level
// (a host runs for months; a driver that logs on every reconnect must not
// grow it without end) and can echo lines as they arrive. Debug lines (level 4, delivered only to a host
// that asked for them) are kept apart: never echoed, never among Lines().

#include <cstddef>
#include <cstdint>
#include <deque>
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

    // Lines kept (below debug level): the latest ones; older ones are
    // counted, not kept.
    static constexpr std::size_t kMaxLines = 1024;

    void OnLogMessage(CDebugInfoIf* record) override;

    // Called (on the driver's thread) for each line as it arrives.
    void SetEcho(Echo echo);
    // The lines kept, in order of arrival.
    std::vector<HostLogLine> Lines() const;
    // Every line that arrived (kept or not), and how many were not kept.
    std::uint64_t LinesReceived() const;
    std::uint64_t LinesDropped() const;
    // The kept lines that arrived after the first `cursor` lines; `cursor`
    // moves to LinesReceived(), so repeated calls see each line once.
    std::vector<HostLogLine> LinesSince(std::uint64_t& cursor) const;
    // Lines whose text contains `fragment`.
    std::vector<HostLogLine> Find(const std::string& fragment) const;
    // Debug lines in order of arrival, and how many were left out between
    // the first and the latest.
    std::vector<std::string> DebugLines() const;
    std::size_t DebugLinesLeftOut() const;
    // Lets go of the kept lines; the count of lines received goes on.
    void Clear();

private:
    mutable std::mutex mutex_;
    std::deque<HostLogLine> lines_;
    std::uint64_t linesDropped_ = 0;
    std::vector<std::string> debugLines_;
    std::size_t debugLeftOut_ = 0;
    Echo echo_;
};

}  // namespace fennocap::host

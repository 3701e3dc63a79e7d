/*
 * Implements the recording log sink. Each message takes the mutex once. Debug-level lines go to a
 * bounded vector that keeps the earliest and the latest lines. Other lines go to a bounded deque
 * whose evicted lines are only counted. That running count of evicted lines turns absolute line
 * numbers into deque positions, which LinesSince and Clear rely on.
 */
#include "host/host_log_sink.h"

#include <algorithm>

#include "fennocap/debug_log.h"

namespace fennocap::host {

void RecordingLogSink::OnLogMessage(CDebugInfoIf* record) {
    if (record == nullptr) {
        return;
    }
    const char* text = record->GetText();
    // A null text becomes an empty string, so the line is still recorded.
    HostLogLine line{record->GetLevel(), text != nullptr ? text : ""};
    if (line.level == norvane::ipcapture::kDebugLogLevel) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (debugLines_.size() >= kMaxDebugLines) {
            debugLines_.erase(debugLines_.begin() + kFirstDebugLines);
            ++debugLeftOut_;
        }
        debugLines_.push_back(std::move(line.text));
        return;
    }
    Echo echo;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // At 1024 kept lines the oldest goes and is counted, so linesDropped_ plus lines_.size()
        // equals every non-debug line received.
        if (lines_.size() >= kMaxLines) {
            lines_.pop_front();
            ++linesDropped_;
        }
        // Copied, not moved, because the echo below still needs the line.
        lines_.push_back(line);
        // The echo is copied under the lock and called after the lock is released. An echo that
        // calls back into this sink therefore does not deadlock on the non-recursive mutex. A
        // concurrent SetEcho does not swap the function in use.
        echo = echo_;
    }
    if (echo) {
        echo(line);
    }
}

void RecordingLogSink::SetEcho(Echo echo) {
    std::lock_guard<std::mutex> guard(mutex_);
    echo_ = std::move(echo);
}

std::vector<HostLogLine> RecordingLogSink::Lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::uint64_t RecordingLogSink::LinesReceived() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return linesDropped_ + lines_.size();
}

std::uint64_t RecordingLogSink::LinesDropped() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return linesDropped_;
}

std::vector<HostLogLine> RecordingLogSink::LinesSince(std::uint64_t& cursor) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::uint64_t received = linesDropped_ + lines_.size();
    // Lines between the cursor and the oldest kept one were dropped unseen.
    const std::uint64_t first = std::max(cursor, linesDropped_);
    std::vector<HostLogLine> fresh;
    if (first < received) {
        // For example, with 10 dropped and 1024 kept (1034 received), a cursor of 1030 starts at
        // offset 1020 and yields 4 lines. A cursor of 5 is raised to 10 and yields all 1024.
        fresh.assign(lines_.begin() + static_cast<std::ptrdiff_t>(first - linesDropped_), lines_.end());
    }
    // The cursor moves to the total even when nothing is returned, so a cursor beyond the total is
    // pulled back to it.
    cursor = received;
    return fresh;
}

std::vector<HostLogLine> RecordingLogSink::Find(const std::string& fragment) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<HostLogLine> found;
    for (const auto& line : lines_) {
        if (line.text.find(fragment) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::string> RecordingLogSink::DebugLines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return debugLines_;
}

std::size_t RecordingLogSink::DebugLinesLeftOut() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return debugLeftOut_;
}

void RecordingLogSink::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The count goes on, so that a cursor taken before still means the same.
    linesDropped_ += lines_.size();
    lines_.clear();
    debugLines_.clear();
    debugLeftOut_ = 0;
}

}  // namespace fennocap::host

#pragma once
// Faults of the media side, switched on by tests while streams run.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace camsim {

struct RtpFaults {
    bool stall = false;         // no RTP (nor sender reports) while RTSP keeps answering
    int dropPercent = 0;        // share of RTP packets never sent
    int reorderPercent = 0;     // share of RTP packets sent after their successor
    int duplicatePercent = 0;   // share of RTP packets sent twice
    std::string sourceAddress;  // non-empty: unicast RTP leaves from this address (e.g. 127.0.0.2)
    // How far the wall clock of sender reports is off the host clock: a
    // device whose clock was stepped stamps its reports with the new time.
    std::chrono::seconds senderClockOffset{0};
};

class MediaFaults {
public:
    RtpFaults Rtp() const;
    void SetRtp(const RtpFaults& faults);

    // Answer the next `count` requests of a method (-1 = until cleared) with a status.
    void FailMethod(const std::string& method, int status, int count = -1);
    // Close the connection instead of answering the next request of a method.
    void CloseOn(const std::string& method, int count = 1);
    void SetMalformedSdp(bool malformed);
    bool MalformedSdp() const;
    void Clear();

    // The live RTP of every live stream stops (RTSP keeps answering, the
    // memory card keeps recording) from `after` from now for `duration`;
    // SetLiveCut switches it on or off at once.
    void CutLive(std::chrono::milliseconds after, std::chrono::milliseconds duration);
    void SetLiveCut(bool cut);
    bool LiveCut() const;

    // Consumed by the server per request.
    std::optional<int> TakeFailure(const std::string& method);
    bool TakeClose(const std::string& method);

private:
    mutable std::mutex mutex_;
    RtpFaults rtp_;
    std::map<std::string, std::pair<int, int>> failures_;  // method -> (status, remaining)
    std::map<std::string, int> closes_;
    bool malformedSdp_ = false;
    std::chrono::steady_clock::time_point cutFrom_{}, cutUntil_{};
};

}  // namespace camsim

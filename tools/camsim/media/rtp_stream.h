#pragma once
// One track being sent: paces the clip's access units at the clip's rate (or a
// replay speed), loops with continuing sequence numbers and time stamps, sends
// RTCP sender reports and a BYE at the end, and applies the RTP faults.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "camsim/media/clip.h"
#include "camsim/media/media_faults.h"
#include "camsim/media/packetizer.h"
#include "camsim/media/udp_socket.h"

namespace camsim {

// An access unit as a stream sent it, for tests to compare with what a
// receiver rebuilt.
struct SentUnit {
    uint64_t index = 0;    // units sent by this stream before it
    size_t clipIndex = 0;  // which unit of the clip
    uint32_t rtpTimestamp = 0;
    uint16_t firstSequence = 0;
    uint32_t ssrc = 0;
    bool key = false;
    std::vector<uint8_t> bytes;  // AccessUnitBytes()
};

// Keeps the most recent units of every stream of one track, bounded.
class SentUnitLog {
public:
    explicit SentUnitLog(size_t limit = 4096) : limit_(limit) {}
    void Add(SentUnit unit);
    std::vector<SentUnit> Snapshot() const;
    // Every unit added since the last Clear, including those the bound dropped.
    uint64_t Total() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::deque<SentUnit> units_;
    uint64_t total_ = 0;
    size_t limit_;
};

// Told of every unit a live stream produces, whether or not it reaches the
// client (the memory card records through it).
class UnitRecorder {
public:
    virtual ~UnitRecorder() = default;
    // wallMicros: when the unit was due, microseconds since 1970-01-01 UTC.
    virtual void Add(size_t clipIndex, int64_t wallMicros) = 0;
};

struct RtpDestination {
    enum class Kind { Udp, Interleaved, Multicast } kind = Kind::Udp;
    sockaddr_in rtp{}, rtcp{};  // Udp: the client's ports; Multicast: the group's
    uint8_t ttl = 1;
    // Interleaved: writes one '$' frame on the RTSP connection; false when the connection is gone.
    std::function<bool(uint8_t channel, std::span<const uint8_t> bytes)> write;
    uint8_t rtpChannel = 0, rtcpChannel = 1;
};

struct RtpStreamSettings {
    std::shared_ptr<const Clip> clip;
    uint8_t payloadType = 96;
    PacketizerOptions packetizer;
    std::string sourceAddress = "127.0.0.1";
    double speed = 1.0;                     // media seconds per wall-clock second
    std::optional<double> durationSeconds;  // stop (BYE) after this much media; nothing = loop for ever
    std::chrono::milliseconds senderReportInterval{5000};
    std::shared_ptr<MediaFaults> faults;
    std::shared_ptr<SentUnitLog> sentLog;
    uint32_t faultSeed = 1;  // makes drop/reorder/duplicate choices repeatable
    // A live stream: the live-cut fault applies, and every unit produced goes
    // to the recorder (if any).
    bool live = false;
    std::shared_ptr<UnitRecorder> recorder;
};

class RtpStream {
public:
    // Binds the RTP/RTCP pair on the source address; nothing when no pair is free.
    static std::unique_ptr<RtpStream> Create(RtpStreamSettings settings);
    ~RtpStream();

    void SetDestination(RtpDestination destination);
    // Starts sending; onFinished runs on the stream thread after the final BYE
    // when the duration ran out (it must not destroy the stream).
    void Start(std::function<void()> onFinished = {});
    // Stops sending; a BYE goes out when sendBye and the stream had started.
    void Stop(bool sendBye = true);
    bool Running() const { return running_; }
    bool Finished() const { return finished_; }

    uint16_t ServerRtpPort() const { return rtp_.Port(); }
    uint16_t ServerRtcpPort() const { return rtcp_.Port(); }
    uint32_t Ssrc() const { return ssrc_; }
    uint16_t NextSequence() const { return sequence_; }
    uint32_t NextTimestamp() const;
    uint64_t PacketsSent() const { return packets_; }
    uint64_t ReceiverReports() const { return receiverReports_; }

private:
    RtpStream(RtpStreamSettings settings, UdpSocket rtp, UdpSocket rtcp);
    void Run(std::function<void()> onFinished);
    void SendUnit(uint64_t index, const RtpFaults& faults);
    void SendRtp(const std::vector<uint8_t>& packet, const RtpFaults& faults);
    void SendRtcp(const std::vector<uint8_t>& packet);
    void ReadReceiverReports();
    bool Roll(int percent);

    RtpStreamSettings settings_;
    std::unique_ptr<Packetizer> packetizer_;
    UdpSocket rtp_, rtcp_;
    std::optional<UdpSocket> alternate_;  // for the other-source fault
    RtpDestination destination_;

    uint32_t ssrc_ = 0;
    uint16_t sequence_ = 0;
    uint32_t firstTimestamp_ = 0;
    uint64_t unitsSent_ = 0;
    std::atomic<uint64_t> packets_{0};
    uint64_t octets_ = 0;
    std::atomic<uint64_t> receiverReports_{0};
    std::optional<std::vector<uint8_t>> held_;  // the reorder fault's packet waiting for its successor
    uint32_t random_ = 1;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> stopRequested_{false};  // read between packets, without the lock
    bool destinationGone_ = false;            // the interleaved connection refused a write
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;
    std::thread thread_;
};

}  // namespace camsim

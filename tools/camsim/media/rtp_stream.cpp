/*
 * Create binds an RTP/RTCP socket pair, SetDestination picks UDP, multicast or interleaved
 * delivery, and Start launches one thread running Run. Run paces the clip's units against a steady
 * clock, loops over the clip by index, sends sender reports, counts receiver reports, and ends a
 * timed stream with a BYE and onFinished. Stop signals that thread under mutex_, joins it, then
 * flushes any packet held by the reorder fault. SentUnitLog is a locked, bounded record that
 * streams of one track can share.
 */
#include "camsim/media/rtp_stream.h"

#include <cmath>
#include <random>

#include "camsim/media/rtp_writer.h"

namespace camsim {

// Only the newest limit_ units stay, while total_ counts every one. With limit 4096 and 5000 adds,
// 4096 remain and Total() reports 5000.
void SentUnitLog::Add(SentUnit unit) {
    std::lock_guard lock(mutex_);
    units_.push_back(std::move(unit));
    ++total_;
    while (units_.size() > limit_)
        units_.pop_front();
}

std::vector<SentUnit> SentUnitLog::Snapshot() const {
    std::lock_guard lock(mutex_);
    return {units_.begin(), units_.end()};
}

uint64_t SentUnitLog::Total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void SentUnitLog::Clear() {
    std::lock_guard lock(mutex_);
    units_.clear();
    total_ = 0;
}

std::unique_ptr<RtpStream> RtpStream::Create(RtpStreamSettings settings) {
    auto pair = UdpSocket::BindPair(settings.sourceAddress);
    // When no socket pair can be bound the caller gets null rather than a stream without sockets.
    if (!pair)
        return nullptr;
    return std::unique_ptr<RtpStream>(
        new RtpStream(std::move(settings), std::move(pair->first), std::move(pair->second)));
}

RtpStream::RtpStream(RtpStreamSettings settings, UdpSocket rtp, UdpSocket rtcp)
    : settings_(std::move(settings)), rtp_(std::move(rtp)), rtcp_(std::move(rtcp)) {
    // The packetizer follows the clip's codec, so settings.clip must be set before construction.
    packetizer_ = MakePacketizer(settings_.clip->codec, settings_.packetizer);
    // SSRC, first sequence number and first time stamp are drawn at random per stream, independent
    // of the fault seed.
    std::random_device device;
    ssrc_ = device();
    sequence_ = static_cast<uint16_t>(device());
    firstTimestamp_ = device();
    // xorshift state 0 would stay 0 forever, so a zero seed falls back to 1.
    random_ = settings_.faultSeed ? settings_.faultSeed : 1;
    // A fault set always exists, so Run can read settings_.faults without a null check.
    if (!settings_.faults)
        settings_.faults = std::make_shared<MediaFaults>();
}

RtpStream::~RtpStream() {
    Stop(false);
}

void RtpStream::SetDestination(RtpDestination destination) {
    destination_ = std::move(destination);
    if (destination_.kind == RtpDestination::Kind::Multicast) {
        // The group is reached through the source address's interface (loopback in the tests' namespace).
        rtp_.EnableMulticast(settings_.sourceAddress, destination_.ttl);
        rtcp_.EnableMulticast(settings_.sourceAddress, destination_.ttl);
    }
}

uint32_t RtpStream::NextTimestamp() const {
    // With 3600 ticks per unit and 10 units sent this is firstTimestamp_ + 36000, wrapping modulo
    // 2^32 as RTP time stamps do.
    return firstTimestamp_ + static_cast<uint32_t>(unitsSent_ * settings_.clip->ticksPerUnit);
}

void RtpStream::Start(std::function<void()> onFinished) {
    std::lock_guard lock(mutex_);
    // A second Start is ignored, so at most one sending thread ever exists.
    if (started_)
        return;
    started_ = true;
    running_ = true;
    thread_ = std::thread([this, onFinished = std::move(onFinished)] { Run(onFinished); });
}

void RtpStream::Stop(bool sendBye) {
    {
        std::lock_guard lock(mutex_);
        // Stop takes effect once. stop_ ends Run's paced wait, and stopRequested_ breaks
        // SendUnit's packet loop between packets.
        if (stop_)
            return;
        stop_ = true;
        stopRequested_ = true;
    }
    wake_.notify_all();
    // Joining first ensures the thread no longer touches held_ or the sockets when the held packet
    // and BYE are sent below.
    if (thread_.joinable())
        thread_.join();
    if (held_) {
        SendRtp(*held_, RtpFaults{});
        held_.reset();
    }
    // A stream whose duration ran out already sent its own BYE from Run.
    if (sendBye && started_ && !finished_)
        SendRtcp(BuildBye(ssrc_));
    running_ = false;
}

bool RtpStream::Roll(int percent) {
    // A zero or negative percent consumes no random number, so a disabled fault does not shift
    // later choices. random_ % 100 is 0..99, so 100 always hits.
    if (percent <= 0)
        return false;
    // xorshift32: cheap, and repeatable for a given seed.
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return static_cast<int>(random_ % 100) < percent;
}

void RtpStream::SendRtp(const std::vector<uint8_t>& packet, const RtpFaults& faults) {
    // A peer that stopped reading makes every write wait for the send time-out;
    // after the first refusal the stream sends nothing more to it.
    if (destinationGone_)
        return;
    bool sent = false;
    switch (destination_.kind) {
        case RtpDestination::Kind::Interleaved:
            sent = destination_.write && destination_.write(destination_.rtpChannel, packet);
            destinationGone_ = !sent;
            break;
        case RtpDestination::Kind::Udp:
            // The other-source fault sends from a second socket on that address, bound on first
            // use and kept in alternate_.
            if (!faults.sourceAddress.empty()) {
                if (!alternate_)
                    alternate_ = UdpSocket::Bind(faults.sourceAddress, 0);
                sent = alternate_ && alternate_->SendTo(destination_.rtp, packet);
                break;
            }
            [[fallthrough]];
        case RtpDestination::Kind::Multicast:
            sent = rtp_.SendTo(destination_.rtp, packet);
            break;
    }
    if (sent) {
        ++packets_;
        // These counters feed the sender report. The 12 bytes of the fixed RTP header are not
        // counted as octets.
        octets_ += packet.size() - 12;
    }
}

void RtpStream::SendRtcp(const std::vector<uint8_t>& packet) {
    if (destination_.kind == RtpDestination::Kind::Interleaved) {
        if (destination_.write && !destinationGone_)
            destinationGone_ = !destination_.write(destination_.rtcpChannel, packet);
    } else {
        // Over UDP or multicast, RTCP goes out on the RTCP socket whether or not the send
        // succeeds.
        rtcp_.SendTo(destination_.rtcp, packet);
    }
}

void RtpStream::SendUnit(uint64_t index, const RtpFaults& faults) {
    const Clip& clip = *settings_.clip;
    // index keeps growing past the clip's end. In a 100-unit clip, index 250 sends unit 50 while
    // its time stamp continues from 250, so looping never rewinds time.
    const size_t clipIndex = index % clip.units.size();
    const AccessUnit& unit = clip.units[clipIndex];
    const uint32_t timestamp = firstTimestamp_ + static_cast<uint32_t>(index * clip.ticksPerUnit);
    if (settings_.sentLog) {
        // Units are logged before packetizing and before faults, so dropped units still appear in
        // the log.
        settings_.sentLog->Add({index, clipIndex, timestamp, sequence_, ssrc_, unit.key, AccessUnitBytes(unit)});
    }
    for (const auto& payload : packetizer_->Packetize(unit)) {
        // Checked between packets so Stop can cut off a large frame partway through.
        if (stopRequested_)
            return;
        RtpHeader header{settings_.payloadType, payload.marker, sequence_++, timestamp, ssrc_};
        auto packet = BuildRtpPacket(header, payload.bytes);
        // A dropped packet has already used its sequence number, leaving a gap for the receiver to
        // see.
        if (Roll(faults.dropPercent))
            continue;
        // The held packet goes out after its successor, so packets n and n+1 arrive as n+1 then n.
        if (held_) {
            SendRtp(packet, faults);
            SendRtp(*held_, faults);
            held_.reset();
            continue;
        }
        if (Roll(faults.reorderPercent)) {
            held_ = std::move(packet);
            continue;
        }
        SendRtp(packet, faults);
        if (Roll(faults.duplicatePercent))
            SendRtp(packet, faults);
    }
}

// Drains at most 16 datagrams per unit without blocking. A second byte of 201 marks an RTCP
// receiver report, counted only when at least 8 bytes arrived.
void RtpStream::ReadReceiverReports() {
    uint8_t buffer[1500];
    for (int i = 0; i < 16; ++i) {
        auto got = rtcp_.TryReceive(buffer);
        if (!got)
            break;
        if (*got >= 8 && buffer[1] == 201)
            ++receiverReports_;
    }
}

void RtpStream::Run(std::function<void()> onFinished) {
    const Clip& clip = *settings_.clip;
    // For example, 3600 ticks at 90000 Hz gives 0.04 s per unit.
    const double secondsPerUnit = static_cast<double>(clip.ticksPerUnit) / ClockRate(clip.codec);
    const double speed = settings_.speed > 0 ? settings_.speed : 1.0;
    std::optional<uint64_t> totalUnits;
    if (settings_.durationSeconds) {
        // A 10 s duration at 0.04 s per unit gives 250 units. The epsilon keeps a rounding result
        // like 250.0000001 from becoming 251.
        totalUnits = static_cast<uint64_t>(std::ceil(*settings_.durationSeconds / secondsPerUnit - 1e-9));
    }
    const auto start = std::chrono::steady_clock::now();
    const auto wallStart = std::chrono::system_clock::now();
    // Placing lastReport one interval back makes the first unit sent trigger a sender report.
    auto lastReport = start - settings_.senderReportInterval;
    for (uint64_t index = 0;; ++index) {
        // Due times are computed from start, not from the last send, so delays do not accumulate.
        // At speed 2 with 0.04 s units, unit 10 is due 0.2 s after start.
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(index * secondsPerUnit / speed));
        {
            std::unique_lock lock(mutex_);
            // The wait returns true only when stop_ was set; a timeout means the unit is due.
            if (wake_.wait_until(lock, due, [this] { return stop_; }))
                return;
        }
        // The end check follows the wait, so the BYE goes out when the unit after the last one
        // would have been due.
        if (totalUnits && index >= *totalUnits) {
            if (held_) {
                SendRtp(*held_, RtpFaults{});
                held_.reset();
            }
            SendRtcp(BuildBye(ssrc_));
            finished_ = true;
            running_ = false;
            if (onFinished)
                onFinished();
            return;
        }
        // Faults are read fresh for each unit, so a test's changes apply mid-stream.
        const RtpFaults faults = settings_.faults->Rtp();
        if (settings_.recorder) {
            // The recorder sees every unit, even under stall or live cut. Its time is the
            // scheduled offset added to the wall-clock start.
            const auto wall = wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                              std::chrono::duration<double>(index * secondsPerUnit / speed));
            settings_.recorder->Add(
                index % clip.units.size(),
                std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count());
        }
        // A stall or live cut skips sending and sender reports, but the index still advances.
        // Afterwards the time stamps jump as if the skipped units had been sent.
        if (!faults.stall && !(settings_.live && settings_.faults->LiveCut())) {
            SendUnit(index, faults);
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReport >= settings_.senderReportInterval) {
                const uint32_t timestamp = firstTimestamp_ + static_cast<uint32_t>(index * clip.ticksPerUnit);
                // The offset's count() is shifted into the integer-seconds half of the 64-bit NTP
                // value.
                const uint64_t wallClock = NtpNow() + (static_cast<uint64_t>(faults.senderClockOffset.count()) << 32);
                SendRtcp(BuildSenderReport(ssrc_, wallClock, timestamp, static_cast<uint32_t>(packets_),
                                           static_cast<uint32_t>(octets_)));
                lastReport = now;
            }
        }
        // Skipped units count too, keeping NextTimestamp in step with the schedule.
        unitsSent_ = index + 1;
        // Receiver reports are read from the RTCP socket only for UDP and multicast delivery.
        if (destination_.kind != RtpDestination::Kind::Interleaved)
            ReadReceiverReports();
    }
}

}  // namespace camsim

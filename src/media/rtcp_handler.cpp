/*
 * Runs the receiving side of RTCP for one RTP stream on two threads. The UDP client's thread calls
 * OnData, which keeps only well-framed packets from the expected sender, remembers the newest
 * sender report and signals reportDue_. The handler's own thread in Run answers each signal with
 * one receiver report, built from that echo and from the sequence state that OnRtpSequence
 * maintains. Start or StartMulticast must come first: their call to Prepare resets all per-session
 * state and picks a new local SSRC. State shared between the threads is guarded by lock_, which is
 * released before any send.
 */
#include "media/rtcp_handler.h"

#include <chrono>
#include <random>

#include "platform/clock.h"

namespace norvane {
CRTCPHandler::CRTCPHandler(IDriver* driver) : CBaseThread(driver), client_(driver) {
    client_.SetTimeout(1000);
    client_.SetBufferSize(1536);
}

CRTCPHandler::~CRTCPHandler() {
    // Cleared first so a BYE arriving during shutdown is not passed to a user that may already be
    // going away.
    byeUser_.store(nullptr);
    Stop();
}

void CRTCPHandler::ChooseLocalSsrc() {
    std::uint8_t guid[16] = {};
    // The first four GUID bytes become the SSRC; a failed or all-zero GUID falls back to a
    // clock-seeded Mersenne Twister value, written most significant byte first.
    bool usable = platform::CreateGuid(guid);
    if (usable) {
        usable = false;
        for (std::uint8_t byte : guid)
            usable = usable || byte != 0;
    }
    if (usable) {
        for (int i = 0; i < 4; ++i)
            localSsrc_[i] = guid[i];
        return;
    }
    std::mt19937 generator(static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    const std::uint32_t value = generator();
    localSsrc_ = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

bool CRTCPHandler::Prepare(std::uint32_t expectedSender) {
    // Refused while a session's socket is open or without a sender address to filter on.
    if (client_.IsOpen() || expectedSender == 0)
        return false;
    // A previous session's thread may still be winding down.
    StopThread(5000);
    CSpinLockGuard guard(lock_);
    peerKnown_ = false;
    peer_ = platform::SocketAddress{};
    reportDue_.Reset();
    sequence_.Clear();
    lastSenderReport_ = RtcpSenderReportEcho{};
    senderReportTimeKnown_ = false;
    senderReportArrivalMs_ = 0;
    ChooseLocalSsrc();
    return true;
}

bool CRTCPHandler::Start(std::uint32_t expectedSender, std::uint16_t port) {
    if (!Prepare(expectedSender))
        return false;
    // Stored before the socket opens, so the filter in OnData holds from the first datagram.
    expectedSender_.store(expectedSender);
    if (!client_.Open(this, port))
        return false;
    client_.SetTimeout(1000);
    // A socket without its report thread is not left open.
    if (!StartThread("RTCP Handler Thread")) {
        client_.Close();
        return false;
    }
    return true;
}

bool CRTCPHandler::StartMulticast(std::uint32_t expectedSender, const char* groupAddress, std::uint16_t port) {
    if (!Prepare(expectedSender))
        return false;
    expectedSender_.store(expectedSender);
    if (!client_.OpenMulticast(this, groupAddress, port))
        return false;
    client_.SetTimeout(1000);
    if (!StartThread("RTCP Handler Thread")) {
        client_.Close();
        return false;
    }
    return true;
}

void CRTCPHandler::Stop() {
    bool sayBye = false;
    platform::SocketAddress peer{};
    std::array<std::uint8_t, kByeLength> bye{};
    {
        CSpinLockGuard guard(lock_);
        sayBye = peerKnown_;
        peer = peer_;
        bye = BuildBye(lastSenderReport_.versionBits, localSsrc_);
        // Cleared in the same locked step that decides on the BYE, so a second Stop, such as the
        // destructor's, sends none.
        peerKnown_ = false;
    }
    // Never send while holding lock_: the client's lock is held across the
    // join of its receive thread, which takes lock_ in OnData.
    if (sayBye)
        client_.SendTo(peer, bye.data(), static_cast<std::uint32_t>(bye.size()));
    client_.Close();
    StopThread(5000);
}

std::array<std::uint8_t, 4> CRTCPHandler::GetLocalSsrc() {
    CSpinLockGuard guard(lock_);
    return localSsrc_;
}

void CRTCPHandler::OnRtpSequence(std::uint16_t sequence) {
    CSpinLockGuard guard(lock_);
    sequence_.Update(sequence);
}

void CRTCPHandler::OnData(IRTPClient* client, const platform::SocketAddress& sender, const std::uint8_t* bytes,
                          std::uint32_t length) {
    // Datagrams from another socket or host, or shorter than one RTCP header, are dropped.
    if (client != &client_ || sender.address != expectedSender_.load() || length < 4)
        return;
    bool byeReceived = false;
    WalkCompoundRtcp(bytes, length, [&](std::uint8_t type, const std::uint8_t* packet, std::size_t packetLength) {
        RtcpSenderReportEcho echo;
        if (type == kRtcpSenderReport && ReadSenderReport(packet, packetLength, echo)) {
            CSpinLockGuard guard(lock_);
            // The report address is learned from the first valid sender report and kept until a
            // BYE, a failed send or Stop.
            if (!peerKnown_) {
                peer_ = sender;
                peerKnown_ = true;
            }
            lastSenderReport_ = echo;
            senderReportArrivalMs_ = platform::MonotonicMilliseconds();
            senderReportTimeKnown_ = true;
            reportDue_.Set();
        } else if (type == kRtcpBye) {
            CSpinLockGuard guard(lock_);
            // A BYE counts only while a peer is known, so repeated BYEs reach the user once per
            // learned peer.
            if (peerKnown_) {
                peerKnown_ = false;
                byeReceived = true;
            }
        }
    });
    // Outside the lock: the user may well stop this handler in answer.
    if (byeReceived)
        if (IRTCPHandlerUser* user = byeUser_.load())
            user->OnRemoteBye();
}

void CRTCPHandler::SendReceiverReport() {
    platform::SocketAddress peer{};
    std::array<std::uint8_t, kReceiverReportLength> report{};
    {
        CSpinLockGuard guard(lock_);
        if (!peerKnown_)
            return;
        peer = peer_;
        // Unsigned subtraction keeps the delay right across a wrap of the millisecond clock.
        // Example: 250 ms since arrival gives 250 × 65.536 = 16384 DLSR units.
        const std::uint32_t delay = platform::MonotonicMilliseconds() - senderReportArrivalMs_;
        report = BuildReceiverReport(lastSenderReport_, localSsrc_, sequence_.ExtendedHighest(), senderReportTimeKnown_,
                                     delay);
    }
    if (client_.SendTo(peer, report.data(), static_cast<std::uint32_t>(report.size()))) {
        reportsSent_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A failed send forgets the peer, so no reports or BYE go out until a sender report arrives
    // again.
    CSpinLockGuard guard(lock_);
    peerKnown_ = false;
}

void CRTCPHandler::Run() {
    CEvent* events[2] = {&StopEvent(), &reportDue_};
    for (;;) {
        // The 10000 timeout only lets the loop come round. Index 0 is the stop event, and the
        // extra signalled check also ends the thread when both events are set at once.
        const std::uint32_t signalled = CEvent::WaitForEvents(events, 2, 10000);
        if (signalled == 0 || StopEvent().Handle()->IsSignalled())
            return;
        if (signalled == 1)
            SendReceiverReport();
    }
}

}  // namespace norvane

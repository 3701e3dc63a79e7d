#include "media/udp_client.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/clock.h"

namespace norvane {
namespace {

constexpr std::uint32_t kMinimumWaitMs = 10;

// An RTP packet (version 2) with the marker bit set: the last packet of a
// video frame. RTCP packet types 200-204 share the bit's position (RFC 5761),
// so the payload types that would clash with them do not count.
bool EndsFrame(const ReceivedDatagram& datagram) {
    constexpr std::size_t kRtpHeaderBytes = 12;
    if (datagram.length < kRtpHeaderBytes || (datagram.bytes[0] & 0xC0) != 0x80 || (datagram.bytes[1] & 0x80) == 0)
        return false;
    const unsigned payloadType = datagram.bytes[1] & 0x7F;
    return payloadType < 64 || payloadType > 95;
}

}  // namespace

CUDPClient::CUDPClient(IDriver* driver)
    : CBaseThread(driver),
      coalescingWaitMs_(
          platform::TimedWaitResolutionMilliseconds() <= kDefaultCoalescingWaitMs ? kDefaultCoalescingWaitMs : 0) {}

CUDPClient::~CUDPClient() {
    // The user may already be gone while its client is destroyed.
    user_.store(nullptr);
    Close();
}

bool CUDPClient::Open(IRTPClientUser* user, std::uint16_t port) {
    Settings settings;
    settings.port = port;
    return OpenWith(user, settings);
}

bool CUDPClient::OpenMulticast(IRTPClientUser* user, const char* groupAddress, std::uint16_t port) {
    std::uint32_t group = 0;
    if (groupAddress == nullptr || !platform::ParseIpv4(groupAddress, group) || group == 0) {
        Close();
        return false;
    }
    Settings settings;
    settings.group = group;
    settings.port = port;
    return OpenWith(user, settings);
}

bool CUDPClient::OpenWith(IRTPClientUser* user, const Settings& settings) {
    bool opened = false;
    {
        CSpinLockGuard guard(lock_);
        user_.store(user);
        if (socket_.IsOpen())
            return false;

        platform::UdpSocketOptions options;
        options.port = settings.port;
        options.reuseAddress = settings.group != 0;
        options.receiveBufferBytes = settings.receiveBuffer;
        options.receiveTimeoutMs = settings.receiveTimeoutMs;
        options.sendTimeoutMs = settings.sendTimeoutMs;
        platform::SocketError error = platform::SocketError::None;
        socket_ = platform::Socket::OpenUdp(options, error);
        if (socket_.IsOpen()) {
            port_ = settings.port != 0 ? settings.port : socket_.LocalPort();
            open_ = true;
            stopTimeoutMs_ = std::max(settings.receiveTimeoutMs, settings.sendTimeoutMs);
            opened = settings.group == 0 || socket_.JoinMulticastGroup(settings.group, error);
            if (opened) {
                group_ = settings.group;
                char name[64];
                std::snprintf(name, sizeof name, "UDP client thread, port %u", static_cast<unsigned>(port_.load()));
                opened = StartThread(name);
            }
        }
    }
    if (!opened)
        Close();
    return opened;
}

void CUDPClient::Close() {
    StopEvent().Set();
    bool wasOpen = false;
    {
        CSpinLockGuard guard(lock_);
        if (socket_.IsOpen()) {
            if (group_ != 0)
                socket_.LeaveMulticastGroup(group_);
            socket_.Shutdown();
            wasOpen = true;
            group_ = 0;
            port_ = 0;
            open_ = false;
        }
        // The receive thread never takes this lock, so joining under it is safe.
        const std::uint32_t waitMs = waitTimeoutMs_.load();
        JoinThread(std::max(std::max(waitMs, stopTimeoutMs_) + 1000, 5000u));
        if (wasOpen) {
            std::uint8_t discard[1500];
            for (int i = 0; i < 100; ++i) {
                platform::SocketAddress sender;
                std::size_t fullLength = 0;
                platform::SocketError error = platform::SocketError::None;
                if (socket_.ReceiveFrom(discard, sizeof discard, sender, true, fullLength, error) <= 0 &&
                    error != platform::SocketError::MessageTooLong)
                    break;
            }
            socket_.Close();
        }
    }
    if (!wasOpen)
        return;
    if (IRTPClientUser* user = user_.load())
        user->OnClosed(this);
}

void CUDPClient::SetBufferSize(std::uint32_t bytes) {
    bufferSize_.store(std::min(bytes, kMaxDatagram));
}

void CUDPClient::SetTimeout(std::uint32_t milliseconds) {
    // A zero wait would turn the idle receive loop into a busy one.
    waitTimeoutMs_.store(std::max(milliseconds, kMinimumWaitMs));
}

std::uint16_t CUDPClient::GetPort() {
    return port_.load();
}

bool CUDPClient::IsOpen() {
    return open_.load();
}

bool CUDPClient::SendTo(const platform::SocketAddress& to, const std::uint8_t* bytes, std::uint32_t length) {
    CSpinLockGuard guard(lock_);
    if (!open_.load())
        return false;
    std::uint32_t sentTotal = 0;
    while (sentTotal < length) {
        platform::SocketError error = platform::SocketError::None;
        const long sent = socket_.SendTo(bytes + sentTotal, length - sentTotal, to, error);
        if (sent <= 0)
            break;
        sentTotal += static_cast<std::uint32_t>(sent);
    }
    return sentTotal == length;
}

void CUDPClient::GrowBuffer(std::size_t datagramLength) {
    // Grow in the usual steps, but far enough at once for the datagram just
    // lost, so a stream of large datagrams costs one datagram, not several.
    std::uint32_t size = bufferSize_.load();
    do {
        size = std::min(size + kBufferGrowth, kMaxDatagram);
    } while (size < datagramLength && size < kMaxDatagram);
    bufferSize_.store(size);
}

void CUDPClient::Run() {
    using platform::SocketError;
    using platform::WaitOutcome;

    const platform::Socket& socket = socket_;
    const platform::Event* wake = StopEvent().Handle();
    BatchBuffers batch;
    std::size_t previousWakeUp = 0;  // datagrams the last wake-up took
    while (!Stopping()) {
        SocketError error = SocketError::None;
        const WaitOutcome outcome = socket.WaitReadable(wake, waitTimeoutMs_.load(), error);
        if (outcome == WaitOutcome::Woken)
            return;
        if (outcome == WaitOutcome::TimedOut) {
            IRTPClientUser* user = user_.load();
            if (user != nullptr && !Stopping())
                user->OnTimeout(this);
            continue;
        }
        if (outcome == WaitOutcome::Failed) {
            if (error == SocketError::Fault || error == SocketError::NetworkDown) {
                if (IRTPClientUser* user = user_.load())
                    user->OnClosed(this);
                return;
            }
            if (error == SocketError::InvalidArgument || error == SocketError::NotSocket)
                return;
            continue;  // interrupted: wait again
        }
        if (Stopping())
            return;
        std::size_t taken = 0;
        bool frameEnded = false;
        if (!ReceiveQueued(batch, taken, frameEnded))
            return;
        // A camera sends a frame as one burst, but the first datagram wakes
        // this thread while the rest are still on their way: draining then
        // and waiting again costs a wake-up every few datagrams, here and in
        // the user's consumer. So when the stream comes in bursts (this
        // wake-up already found several, or the last one did), the thread
        // lets the rest gather for a moment and takes them in one go. A
        // stream of single datagrams (RTCP, audio) never waits, and neither
        // does a burst that already ends its frame: nothing more is due
        // before the next frame, and a timer that runs out costs several
        // times what a datagram's wake-up does.
        const std::uint32_t coalescingMs = coalescingWaitMs_.load();
        if (coalescingMs != 0 && taken != 0 && !frameEnded && (taken > 1 || previousWakeUp >= kBurstDatagrams)) {
            if (StopEvent().Wait(coalescingMs))
                return;
            if (!ReceiveQueued(batch, taken, frameEnded))
                return;
        }
        previousWakeUp = taken;
        if (taken != 0) {
            IRTPClientUser* user = user_.load();
            if (user != nullptr && !Stopping())
                user->OnQueueDrained(this);
        }
    }
}

bool CUDPClient::ReceiveQueued(BatchBuffers& batch, std::size_t& taken, bool& frameEnded) {
    // A camera sends a frame as a burst: take every datagram already queued,
    // a batch per system call, before waiting again.
    for (;;) {
        if (Stopping())
            return false;
        const std::uint32_t capacity = std::max<std::uint32_t>(bufferSize_.load(), 1);
        batch.Layout(capacity);
        platform::SocketError error = platform::SocketError::None;
        const long received = socket_.ReceiveBatch(batch.slots.data(), batch.slots.size(), batch.overflow.get(),
                                                   kMaxDatagram, true, error);
        if (received < 0)
            return true;  // would block: the burst is over; other errors are ignored
        const auto count = static_cast<std::size_t>(received);
        taken += count;
        std::size_t lastSpilled = count;
        for (std::size_t i = 0; i < count; ++i)
            if (batch.slots[i].length > batch.slots[i].capacity)
                lastSpilled = i;
        batch.datagrams.clear();
        std::size_t limit = capacity;  // the buffer as one read at a time would have had it
        for (std::size_t i = 0; i < count; ++i) {
            const platform::DatagramSlot& slot = batch.slots[i];
            if (slot.length == 0)
                continue;
            if (slot.length > limit) {
                // Lost, and the buffer grows for the datagrams after it.
                GrowBuffer(slot.length);
                limit = std::max<std::size_t>(limit, bufferSize_.load());
                continue;
            }
            if (slot.length <= slot.capacity) {
                batch.datagrams.push_back({slot.sender, slot.buffer, static_cast<std::uint32_t>(slot.length)});
                continue;
            }
            // Fits the buffer grown earlier in this batch but not its slot:
            // whole only when it was the batch's last to spill over.
            if (i != lastSpilled || slot.length > slot.capacity + kMaxDatagram)
                continue;
            batch.joined.assign(slot.buffer, slot.buffer + slot.capacity);
            batch.joined.insert(batch.joined.end(), batch.overflow.get(),
                                batch.overflow.get() + (slot.length - slot.capacity));
            batch.datagrams.push_back({slot.sender, batch.joined.data(), static_cast<std::uint32_t>(slot.length)});
        }
        if (!batch.datagrams.empty()) {
            frameEnded = EndsFrame(batch.datagrams.back());
            IRTPClientUser* user = user_.load();
            if (user != nullptr && !Stopping())
                user->OnDatagrams(this, batch.datagrams.data(), batch.datagrams.size());
        }
        // A batch that came back short emptied the socket's queue.
        if (static_cast<std::size_t>(received) < batch.slots.size())
            return true;
        batch.Grow();
    }
}

void CUDPClient::BatchBuffers::Layout(std::uint32_t capacity) {
    // A client that only ever sees a datagram at a time (RTCP) keeps a small
    // batch; one that sees full batches grows to the largest, bounded in bytes.
    const std::size_t most = std::clamp<std::size_t>(kBatchBytes / capacity, 1, platform::Socket::kMaxBatch);
    const std::size_t count = std::min(std::max<std::size_t>(wanted, 1), most);
    if (capacity == slotCapacity && slots.size() == count)
        return;
    if (overflow == nullptr)
        overflow = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxDatagram);
    slotCapacity = capacity;
    storage.resize(count * static_cast<std::size_t>(capacity));
    slots.assign(count, platform::DatagramSlot{});
    for (std::size_t i = 0; i < count; ++i) {
        slots[i].buffer = storage.data() + i * capacity;
        slots[i].capacity = capacity;
    }
}

void CUDPClient::BatchBuffers::Grow() {
    wanted = std::min<std::size_t>(wanted * 2, platform::Socket::kMaxBatch);
}

}  // namespace norvane

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/spin_lock.h"
#include "base/threads.h"
#include "media/rtp_client.h"
#include "platform/socket.h"

namespace norvane {

// A UDP socket, unicast or joined to a multicast group, whose receive thread
// hands every datagram to its user. Can be opened again after Close.
class CUDPClient : public CBaseThread, public IRTPClient {
public:
    // Datagrams never exceed this, whatever buffer size is asked for.
    static constexpr std::uint32_t kMaxDatagram = 65535;
    // How much an oversized datagram grows the buffer at a time.
    static constexpr std::uint32_t kBufferGrowth = 1024;
    // How long the receive thread lets the rest of a burst gather before it
    // takes it (see Run): the most a datagram is held back for.
    static constexpr std::uint32_t kDefaultCoalescingWaitMs = 2;
    // A wake-up that took at least this many datagrams marks the stream as
    // one that arrives in bursts.
    static constexpr std::size_t kBurstDatagrams = 4;

    explicit CUDPClient(IDriver* driver = nullptr);
    ~CUDPClient() override;

    bool OpenMulticast(IRTPClientUser* user, const char* groupAddress, std::uint16_t port) override;
    // Port 0 binds any free port; GetPort then tells which.
    bool Open(IRTPClientUser* user, std::uint16_t port) override;
    void Close() override;
    void SetBufferSize(std::uint32_t bytes) override;
    void SetTimeout(std::uint32_t milliseconds) override;
    // 0 turns the gathering of bursts off. The default is off where timed
    // waits are too coarse for it (Win32's clock tick).
    void SetCoalescingWait(std::uint32_t milliseconds) { coalescingWaitMs_.store(milliseconds); }
    std::uint32_t GetCoalescingWait() const { return coalescingWaitMs_.load(); }
    std::uint16_t GetPort() override;

    bool SendTo(const platform::SocketAddress& to, const std::uint8_t* bytes, std::uint32_t length);

    std::uint32_t GetBufferSize() const { return bufferSize_.load(std::memory_order_relaxed); }
    bool IsOpen();

protected:
    void Run() override;

private:
    struct Settings {
        std::uint32_t group = 0;  // network byte order; 0 = unicast
        std::uint16_t port = 0;
        // Linux charges each queued datagram's bookkeeping to this buffer as
        // well, so 64 KiB holds only ~50 full RTP packets: less than one key
        // frame of a 1080p stream, which arrives as one burst. Ask for 1 MiB
        // (the kernel caps it at net.core.rmem_max) so a receive thread that
        // is late by one scheduling slice loses nothing.
        int receiveBuffer = 1 << 20;
        std::uint32_t receiveTimeoutMs = 5000;
        std::uint32_t sendTimeoutMs = 1000;
    };

    // The receive thread's reusable buffers: one slot per datagram of a batch.
    struct BatchBuffers {
        // Bounds the batch's buffers whatever the datagram size.
        static constexpr std::size_t kBatchBytes = 128 * 1024;
        void Layout(std::uint32_t capacity);
        void Grow();

        std::size_t wanted = 8;
        std::uint32_t slotCapacity = 0;
        std::vector<std::uint8_t> storage;
        std::vector<platform::DatagramSlot> slots;
        // Where a datagram longer than its slot goes on; only the pages a
        // long datagram reaches are ever touched.
        std::unique_ptr<std::uint8_t[]> overflow;
        // The one datagram of a batch read back from slot and overflow.
        std::vector<std::uint8_t> joined;
        std::vector<ReceivedDatagram> datagrams;
    };

    bool OpenWith(IRTPClientUser* user, const Settings& settings);
    // Hands over everything queued on the socket and adds how many
    // datagrams it read to `taken`; `frameEnded` tells whether the last one
    // handed over closes a video frame (RTP marker). False when stopping.
    bool ReceiveQueued(BatchBuffers& batch, std::size_t& taken, bool& frameEnded);
    bool Stopping() { return StopEvent().Handle()->IsSignalled(); }
    void GrowBuffer(std::size_t datagramLength);

    CSpinLock lock_;
    std::atomic<IRTPClientUser*> user_{nullptr};
    // Replaced only under lock_ with the receive thread joined; the thread
    // reads it without the lock (Close shuts it down first to wake it).
    platform::Socket socket_;
    // Read without the lock so that a user may ask for it from a callback.
    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> open_{false};
    std::atomic<std::uint32_t> bufferSize_{8192};
    std::atomic<std::uint32_t> waitTimeoutMs_{2000};
    std::atomic<std::uint32_t> coalescingWaitMs_;
    std::uint32_t group_ = 0;
    std::uint32_t stopTimeoutMs_ = 0;
};

}  // namespace norvane

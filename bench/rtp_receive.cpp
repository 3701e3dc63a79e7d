// What one RTP packet costs on the receive path: taking it off the socket,
// parsing, and the hand-off from the socket thread through the queue to the
// delivery thread.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "media/rtp_packet.h"
#include "media/rtp_receiver.h"
#include "platform/socket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes MakePacket(std::uint16_t sequence, std::size_t payload) {
    Bytes packet = {
        0x80, 96, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 0x10, 0, 1, 2,
        3,    4};
    packet.insert(packet.end(), payload, 0x5C);
    return packet;
}

void BM_ParseReusedPacket(benchmark::State& state) {
    const Bytes datagram = MakePacket(1, static_cast<std::size_t>(state.range(0)));
    norvane::CRTPPacket packet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(packet.Parse(datagram.data(), datagram.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}
BENCHMARK(BM_ParseReusedPacket)->Arg(160)->Arg(1400);

// The receiver parses every datagram into a fresh packet that then lives in
// the queue: this is the allocation it pays per packet.
void BM_ParseFreshPacket(benchmark::State& state) {
    const Bytes datagram = MakePacket(1, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        norvane::CRTPPacket packet;
        benchmark::DoNotOptimize(packet.Parse(datagram.data(), datagram.size()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParseFreshPacket)->Arg(160)->Arg(1400);

class CountingUser : public norvane::IRTPReceiverUser {
public:
    void OnRTPPacket(const norvane::platform::SocketAddress&, const norvane::CRTPPacket&) override {
        if (delivered.fetch_add(1, std::memory_order_acq_rel) + 1 == target.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(mutex);
            done.notify_one();
        }
    }
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

    // Blocks (no spinning, so the measured CPU is the receive path's) until
    // `count` packets in all were delivered or two seconds passed.
    bool WaitFor(std::uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(2), [&] { return delivered.load() >= count; });
    }

    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> target{0};
    std::mutex mutex;
    std::condition_variable done;
};

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bursts of `range(0)` datagrams over loopback, as a camera sends a frame:
// socket wake-up, parse, queue, delivery-thread wake-up, user call. Reports
// the CPU time of the whole process (all threads, sender included) per packet.
void BM_ReceiveBurst(benchmark::State& state) {
    CountingUser user;
    norvane::CRTPReceiver receiver;
    receiver.SetUser(&user);
    if (!receiver.Open(0)) {
        state.SkipWithError("cannot open a loopback port");
        return;
    }
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(receiver.GetPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto burst = static_cast<std::uint64_t>(state.range(0));
    std::vector<Bytes> packets;
    for (std::uint64_t i = 0; i < burst; ++i)
        packets.push_back(MakePacket(static_cast<std::uint16_t>(i), 1200));

    std::uint64_t expected = 0;
    std::uint64_t lost = 0;
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        user.target.store(expected + burst, std::memory_order_release);
        for (const Bytes& packet : packets)
            ::sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        expected += burst;
        if (!user.WaitFor(expected)) {
            lost += expected - user.delivered.load();
            expected = user.delivered.load();
        }
    }
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double packetsSent = static_cast<double>(state.iterations() * burst);
    ::close(sender);
    receiver.Close();
    state.SetItemsProcessed(static_cast<std::int64_t>(packetsSent));
    // Includes the sender's sendto calls and the main thread's wake-up per
    // burst; burst size 1 shows that fixed share.
    state.counters["process_cpu_us_per_packet"] = cpu * 1e6 / packetsSent;
    state.counters["lost"] = static_cast<double>(lost);
}
// 128 is a key frame's burst: more than one batch of the socket thread.
BENCHMARK(BM_ReceiveBurst)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->UseRealTime();

// Taking a queued burst off a socket: one receive per datagram (plus the one
// that finds the queue empty) against batches. Only the draining is timed.
template <bool kBatch>
void BM_DrainQueuedBurst(benchmark::State& state) {
    using norvane::platform::Socket;
    using norvane::platform::SocketError;
    SocketError error = SocketError::None;
    Socket receiver = Socket::OpenUdp({}, error);
    Socket sender = Socket::OpenUdp({}, error);
    const auto target = norvane::platform::MakeSocketAddress("127.0.0.1", receiver.LocalPort());
    const auto burst = static_cast<std::size_t>(state.range(0));
    const Bytes packet = MakePacket(1, 1200);
    std::vector<std::uint8_t> storage(Socket::kMaxBatch * 1536);
    std::vector<norvane::platform::DatagramSlot> slots(Socket::kMaxBatch);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].buffer = storage.data() + i * 1536;
        slots[i].capacity = 1536;
    }
    std::uint64_t received = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < burst; ++i)
            sender.SendTo(packet.data(), packet.size(), target, error);
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            long count = 0;
            if constexpr (kBatch) {
                count = receiver.ReceiveBatch(slots.data(), slots.size(), nullptr, 0, true, error);
            } else {
                norvane::platform::SocketAddress from;
                std::size_t fullLength = 0;
                count = receiver.ReceiveFrom(storage.data(), 1536, from, true, fullLength, error) > 0 ? 1 : -1;
            }
            if (count < 0)
                break;
            received += static_cast<std::uint64_t>(count);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(received));
}
BENCHMARK_TEMPLATE(BM_DrainQueuedBurst, false)->Arg(32)->UseManualTime();
BENCHMARK_TEMPLATE(BM_DrainQueuedBurst, true)->Arg(32)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

// What handing work to a queue thread costs: per item in bursts (the RTP
// shape: a frame's packets arrive together) and one item per wake-up; and
// what an event that is already set costs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "base/threads.h"

namespace norvane {
namespace {

struct Work : CQueueItem {};

class CountingQueue : public CQueueThread<Work> {
public:
    CountingQueue() : CQueueThread<Work>(nullptr) {}
    ~CountingQueue() override { StopQueue(5000); }
    std::atomic<uint64_t> processed{0};

protected:
    void ProcessItem(Work*) override { processed.fetch_add(1, std::memory_order_release); }
};

void WaitFor(const std::atomic<uint64_t>& counter, uint64_t target) {
    while (counter.load(std::memory_order_acquire) < target) {
        std::this_thread::yield();
    }
}

void BM_QueueBurst(benchmark::State& state) {
    const auto burst = static_cast<uint64_t>(state.range(0));
    CountingQueue queue;
    queue.StartQueue("bench");
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < burst; ++i) {
            queue.AddItem(new Work, 0);
        }
        sent += burst;
        WaitFor(queue.processed, sent);
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_QueueBurst)->Arg(1)->Arg(32)->UseRealTime();

void BM_SetEventAlreadySet(benchmark::State& state) {
    CManualEvent event;
    event.Set();
    for (auto _ : state) {
        benchmark::DoNotOptimize(event.Set());
    }
}
BENCHMARK(BM_SetEventAlreadySet);

void BM_SetAndConsumeAutomaticEvent(benchmark::State& state) {
    CEvent event(false);
    for (auto _ : state) {
        event.Set();
        benchmark::DoNotOptimize(event.Wait(0));
    }
}
BENCHMARK(BM_SetAndConsumeAutomaticEvent);

void BM_UncontendedSpinLock(benchmark::State& state) {
    CSpinLock lock;
    for (auto _ : state) {
        lock.Lock();
        lock.Unlock();
    }
}
BENCHMARK(BM_UncontendedSpinLock);

}  // namespace
}  // namespace norvane
BENCHMARK_MAIN();

#pragma once
// Waitable events with manual or automatic reset, built on eventfd so that an
// event can be waited on next to a socket with poll().

#include <atomic>
#include <cstdint>
#include <mutex>

namespace norvane::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

class Event {
public:
    explicit Event(bool manualReset);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool IsValid() const { return fd_ >= 0; }
    bool Set();
    bool Reset();
    // True when the event was signalled within `milliseconds` (kInfinite: no
    // limit). An automatic-reset event is consumed by the waiter it releases.
    bool Wait(uint32_t milliseconds);
    // True when the event is signalled now; consumes an automatic-reset event.
    bool TryConsume();
    bool IsSignalled() const { return signalled_.load(std::memory_order_acquire); }
    // Readable while the event is signalled; for poll() next to sockets.
    int PollDescriptor() const { return fd_; }

private:
    int fd_ = -1;
    bool manualReset_;
    std::atomic<bool> signalled_{false};
    std::mutex mutex_;  // keeps the descriptor's readiness equal to signalled_
};

// Waits until any of `events` is signalled; returns the index of the first
// signalled one (consuming it when it resets automatically), or kWaitFailed on
// time-out or when an event is invalid.
uint32_t WaitForAny(Event* const* events, uint32_t count, uint32_t milliseconds);

}  // namespace norvane::platform

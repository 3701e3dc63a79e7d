#pragma once
// Waitable events with manual or automatic reset that a socket wait can watch
// next to its socket (an eventfd in poll() on POSIX, an event object in a
// wait on several objects on Win32).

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

    bool IsValid() const { return handle_ != kNoHandle; }
    bool Set();
    bool Reset();
    // True when the event was signalled within `milliseconds` (kInfinite: no
    // limit). An automatic-reset event is consumed by the waiter it releases.
    bool Wait(uint32_t milliseconds);
    // True when the event is signalled now; consumes an automatic-reset event.
    bool TryConsume();
    bool IsSignalled() const { return signalled_.load(std::memory_order_acquire); }
    // The system object, ready while the event is signalled: the eventfd on
    // POSIX, the event handle on Win32. For the platform layer's own waits.
    std::intptr_t NativeHandle() const { return handle_; }

private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;
    bool manualReset_;
    std::atomic<bool> signalled_{false};
    std::mutex mutex_;  // keeps the system object's readiness equal to signalled_
};

// Waits until any of `events` is signalled; returns the index of the first
// signalled one (consuming it when it resets automatically), or kWaitFailed on
// time-out or when an event is invalid.
uint32_t WaitForAny(Event* const* events, uint32_t count, uint32_t milliseconds);

}  // namespace norvane::platform

#pragma once
// Waitable events with manual or automatic reset. On POSIX an event is a flag
// with a list of the threads waiting for it and owns no descriptor until a
// socket wait watches it next to its socket (an eventfd in poll()); on Win32
// it is an event object that a wait on several objects can watch.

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

    bool IsValid() const;
    bool Set();
    bool Reset();
    // True when the event was signalled within `milliseconds` (kInfinite: no
    // limit). An automatic-reset event is consumed by the waiter it releases.
    bool Wait(uint32_t milliseconds);
    // True when the event is signalled now; consumes an automatic-reset event.
    bool TryConsume();
    bool IsSignalled() const { return signalled_.load(std::memory_order_acquire); }
    // The system object, ready while the event is signalled: an eventfd on
    // POSIX, made on first use (kNoHandle when it cannot be made), the event
    // handle on Win32. For the platform layer's own socket waits.
    std::intptr_t NativeHandle() const;

    static constexpr std::intptr_t kNoHandle = -1;

    // A thread inside WaitForAny, linked into each event it waits for so that
    // a Set wakes it. Defined by the backend.
    struct Waiter;
    struct WaiterLink {
        Waiter* waiter = nullptr;
        WaiterLink* previous = nullptr;
        WaiterLink* next = nullptr;
    };

private:
    friend uint32_t WaitForAny(Event* const* events, uint32_t count, uint32_t milliseconds);

    void Link(WaiterLink& link);
    void Unlink(WaiterLink& link);

    mutable std::intptr_t handle_ = kNoHandle;
    bool manualReset_;
    std::atomic<bool> signalled_{false};
    // Guards the waiter list and keeps the system object's readiness equal
    // to signalled_.
    mutable std::mutex mutex_;
    WaiterLink* waiters_ = nullptr;
};

// Waits until any of `events` is signalled; returns the index of the first
// signalled one (consuming it when it resets automatically), or kWaitFailed on
// time-out or when an event is invalid.
uint32_t WaitForAny(Event* const* events, uint32_t count, uint32_t milliseconds);

}  // namespace norvane::platform

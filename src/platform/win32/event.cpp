/*
 * Implements Event on a Windows event object together with an atomic flag and a mutex. The flag is
 * the state that waiters read, while the object only wakes threads blocked in
 * WaitForMultipleObjects. Set and Reset change both under the mutex. For an automatic event,
 * TryConsume clears both, so a single waiter takes each signal. WaitForAny first tries to consume,
 * then blocks on the objects, and tries again after each wake until it wins or its time runs out.
 */
#include "platform/event.h"

#include <windows.h>

#include <chrono>

namespace norvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

HANDLE ToHandle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// Gives the time left of the caller's whole limit, so a retry after a lost race does not restart
// it: a 100 ms wait entered 30 ms ago gets 70. kInfinite maps to INFINITE.
DWORD RemainingMilliseconds(uint32_t milliseconds, Clock::time_point start) {
    if (milliseconds == kInfinite) {
        return INFINITE;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (elapsed >= static_cast<long long>(milliseconds)) {
        return 0;
    }
    return static_cast<DWORD>(milliseconds - elapsed);
}

}  // namespace

// The event object is always manual-reset and mirrors `signalled_`; an
// automatic event is consumed under the mutex by the waiter that takes it, so
// a socket wait can watch the same object without consuming it.
Event::Event(bool manualReset) : manualReset_(manualReset) {
    HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handle_ = handle != nullptr ? reinterpret_cast<std::intptr_t>(handle) : kNoHandle;
}

Event::~Event() {
    if (IsValid()) {
        ::CloseHandle(ToHandle(handle_));
    }
}

bool Event::IsValid() const {
    return handle_ != kNoHandle;
}

std::intptr_t Event::NativeHandle() const {
    return handle_;
}

bool Event::Set() {
    if (!IsValid()) {
        return false;
    }
    if (signalled_.load(std::memory_order_acquire)) {
        return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!signalled_.load(std::memory_order_relaxed)) {
        // The flag goes up before SetEvent, so a woken waiter finds it already set; if SetEvent
        // fails, the flag is put back.
        signalled_.store(true, std::memory_order_release);
        if (!::SetEvent(ToHandle(handle_))) {
            signalled_.store(false, std::memory_order_release);
            return false;
        }
    }
    return true;
}

bool Event::Reset() {
    if (!IsValid()) {
        return false;
    }
    if (!signalled_.load(std::memory_order_acquire)) {
        return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (signalled_.load(std::memory_order_relaxed)) {
        ::ResetEvent(ToHandle(handle_));
        signalled_.store(false, std::memory_order_release);
    }
    return true;
}

bool Event::TryConsume() {
    if (!IsValid() || !signalled_.load(std::memory_order_acquire)) {
        return false;
    }
    if (manualReset_) {
        return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!signalled_.load(std::memory_order_relaxed)) {
        return false;  // another waiter took it first
    }
    ::ResetEvent(ToHandle(handle_));
    signalled_.store(false, std::memory_order_release);
    return true;
}

bool Event::Wait(uint32_t milliseconds) {
    Event* self = this;
    return WaitForAny(&self, 1, milliseconds) == 0;
}

uint32_t WaitForAny(Event* const* events, uint32_t count, uint32_t milliseconds) {
    if (events == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        return kWaitFailed;
    }
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr || !events[i]->IsValid()) {
            return kWaitFailed;
        }
        handles[i] = ToHandle(events[i]->NativeHandle());
    }
    const auto start = Clock::now();
    for (;;) {
        for (uint32_t i = 0; i < count; ++i) {
            if (events[i]->TryConsume()) {
                return i;
            }
        }
        const DWORD remaining = RemainingMilliseconds(milliseconds, start);
        // A zero limit still makes one non-waiting pass through WaitForMultipleObjects; only a
        // non-zero limit that has run out ends here.
        if (remaining == 0 && milliseconds != 0) {
            return kWaitFailed;
        }
        const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, remaining);
        if (result == WAIT_TIMEOUT) {
            for (uint32_t i = 0; i < count; ++i) {
                if (events[i]->TryConsume()) {
                    return i;
                }
            }
            return kWaitFailed;
        }
        // This covers WAIT_FAILED and the abandoned results. A returned index falls through to
        // another TryConsume pass.
        if (result >= WAIT_OBJECT_0 + count) {
            return kWaitFailed;
        }
        // Ready but taken by another waiter of an automatic event: wait on.
    }
}

}  // namespace norvane::platform

#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace norvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Remaining milliseconds for poll(): -1 for no limit, 0 once the deadline passed.
int RemainingMilliseconds(uint32_t milliseconds, Clock::time_point start) {
    if (milliseconds == kInfinite) {
        return -1;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (elapsed >= static_cast<long long>(milliseconds)) {
        return 0;
    }
    return static_cast<int>(milliseconds - elapsed);
}

}  // namespace

Event::Event(bool manualReset) : manualReset_(manualReset) {
    const int descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    handle_ = descriptor >= 0 ? descriptor : kNoHandle;
}

Event::~Event() {
    if (IsValid()) {
        ::close(static_cast<int>(handle_));
    }
}

bool Event::Set() {
    if (!IsValid()) {
        return false;
    }
    // An event that is already set costs no system call.
    if (signalled_.load(std::memory_order_acquire)) {
        return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!signalled_.load(std::memory_order_relaxed)) {
        // The flag goes up before the descriptor becomes readable: a waiter
        // woken by poll() must find the event set, or it polls again and
        // spins until this thread gets the processor back.
        signalled_.store(true, std::memory_order_release);
        uint64_t one = 1;
        if (::write(static_cast<int>(handle_), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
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
        uint64_t value = 0;
        (void)::read(static_cast<int>(handle_), &value, sizeof value);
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
    uint64_t value = 0;
    (void)::read(static_cast<int>(handle_), &value, sizeof value);
    signalled_.store(false, std::memory_order_release);
    return true;
}

bool Event::Wait(uint32_t milliseconds) {
    Event* self = this;
    return WaitForAny(&self, 1, milliseconds) == 0;
}

uint32_t WaitForAny(Event* const* events, uint32_t count, uint32_t milliseconds) {
    if (events == nullptr || count == 0) {
        return kWaitFailed;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr || !events[i]->IsValid()) {
            return kWaitFailed;
        }
    }
    std::vector<pollfd> descriptors(count);
    for (uint32_t i = 0; i < count; ++i) {
        descriptors[i] = pollfd{static_cast<int>(events[i]->NativeHandle()), POLLIN, 0};
    }
    const auto start = Clock::now();
    for (;;) {
        for (uint32_t i = 0; i < count; ++i) {
            if (events[i]->TryConsume()) {
                return i;
            }
        }
        int remaining = RemainingMilliseconds(milliseconds, start);
        if (remaining == 0 && milliseconds != 0) {
            return kWaitFailed;
        }
        int ready = ::poll(descriptors.data(), count, remaining);
        if (ready < 0 && errno != EINTR) {
            return kWaitFailed;
        }
        if (ready == 0) {
            // One last look: a signal may have arrived as the time ran out.
            for (uint32_t i = 0; i < count; ++i) {
                if (events[i]->TryConsume()) {
                    return i;
                }
            }
            return kWaitFailed;
        }
        // Readable but taken by another waiter of an automatic event: wait on.
    }
}

}  // namespace norvane::platform

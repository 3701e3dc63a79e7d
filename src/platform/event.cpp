#include "platform/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>

namespace norvane::platform {

// A thread waits on its own condition, not on the events: one wait then
// covers any number of events, and an event costs no descriptor. `notified`
// is raised under `mutex` by every Set that may concern the waiter, so a Set
// between the waiter's last look at its events and its sleep is never lost.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable woken;
    bool notified = false;

    void Wake() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            notified = true;
        }
        woken.notify_one();
    }
};

namespace {

using Clock = std::chrono::steady_clock;

void ClearDescriptor(std::intptr_t handle) {
    if (handle != Event::kNoHandle) {
        uint64_t value = 0;
        (void)::read(static_cast<int>(handle), &value, sizeof value);
    }
}

}  // namespace

Event::Event(bool manualReset) : manualReset_(manualReset) {}

Event::~Event() {
    if (handle_ != kNoHandle) {
        ::close(static_cast<int>(handle_));
    }
}

bool Event::IsValid() const {
    return true;
}

std::intptr_t Event::NativeHandle() const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (handle_ == kNoHandle) {
        // Made on the first socket wait that watches this event, readable
        // from the start when the event is already set.
        const unsigned initial = signalled_.load(std::memory_order_relaxed) ? 1 : 0;
        const int descriptor = ::eventfd(initial, EFD_CLOEXEC | EFD_NONBLOCK);
        if (descriptor >= 0) {
            handle_ = descriptor;
        }
    }
    return handle_;
}

bool Event::Set() {
    // The flag is looked at under the mutex only. Seen outside it, a Set that
    // finds the event still set could return while a waiter was taking that
    // earlier signal, before the setter's own writes (the state this Set
    // announces) were visible to it: the waiter would go back to sleep with
    // nothing left to wake it. Under the mutex either the waiter has taken
    // the signal (and this Set raises a new one) or it takes it afterwards
    // and sees those writes. Setting an event that is already set still
    // makes no system call unless the mutex is contended.
    std::lock_guard<std::mutex> guard(mutex_);
    if (signalled_.load(std::memory_order_relaxed)) {
        return true;
    }
    // The flag goes up before the descriptor becomes readable: a socket wait
    // woken by poll() must find the event set.
    signalled_.store(true, std::memory_order_release);
    if (handle_ != kNoHandle) {
        uint64_t one = 1;
        if (::write(static_cast<int>(handle_), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
            signalled_.store(false, std::memory_order_release);
            return false;
        }
    }
    if (manualReset_) {
        for (WaiterLink* link = waiters_; link != nullptr; link = link->next) {
            link->waiter->Wake();
        }
    } else if (waiters_ != nullptr) {
        // One waiter is enough for an automatic event; one that leaves
        // without taking it passes the signal on (Unlink).
        waiters_->waiter->Wake();
    }
    return true;
}

bool Event::Reset() {
    if (!signalled_.load(std::memory_order_acquire)) {
        return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (signalled_.load(std::memory_order_relaxed)) {
        ClearDescriptor(handle_);
        signalled_.store(false, std::memory_order_release);
    }
    return true;
}

bool Event::TryConsume() {
    if (!signalled_.load(std::memory_order_acquire)) {
        return false;
    }
    if (manualReset_) {
        return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!signalled_.load(std::memory_order_relaxed)) {
        return false;  // another waiter took it first
    }
    ClearDescriptor(handle_);
    signalled_.store(false, std::memory_order_release);
    return true;
}

bool Event::Wait(uint32_t milliseconds) {
    Event* self = this;
    return WaitForAny(&self, 1, milliseconds) == 0;
}

void Event::Link(WaiterLink& link) {
    std::lock_guard<std::mutex> guard(mutex_);
    link.previous = nullptr;
    link.next = waiters_;
    if (waiters_ != nullptr) {
        waiters_->previous = &link;
    }
    waiters_ = &link;
}

void Event::Unlink(WaiterLink& link) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (link.previous != nullptr) {
        link.previous->next = link.next;
    } else {
        waiters_ = link.next;
    }
    if (link.next != nullptr) {
        link.next->previous = link.previous;
    }
    // The one waiter a Set woke may leave without the signal (it took
    // another event or ran out of time): the next one must see it.
    if (!manualReset_ && waiters_ != nullptr && signalled_.load(std::memory_order_relaxed)) {
        waiters_->waiter->Wake();
    }
}

uint32_t WaitForAny(Event* const* events, uint32_t count, uint32_t milliseconds) {
    if (events == nullptr || count == 0) {
        return kWaitFailed;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            return kWaitFailed;
        }
    }
    auto takeFirst = [&]() -> uint32_t {
        for (uint32_t i = 0; i < count; ++i) {
            if (events[i]->TryConsume()) {
                return i;
            }
        }
        return kWaitFailed;
    };
    uint32_t taken = takeFirst();
    if (taken != kWaitFailed || milliseconds == 0) {
        return taken;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    Event::Waiter waiter;
    // Most waits watch one or two events: no allocation for them.
    Event::WaiterLink fewLinks[4];
    std::unique_ptr<Event::WaiterLink[]> manyLinks;
    Event::WaiterLink* links = fewLinks;
    if (count > 4) {
        manyLinks = std::make_unique<Event::WaiterLink[]>(count);
        links = manyLinks.get();
    }
    for (uint32_t i = 0; i < count; ++i) {
        links[i].waiter = &waiter;
        events[i]->Link(links[i]);
    }
    // Linked first, looked at second: a Set before the look is seen by it,
    // a Set after it raises `notified`.
    for (;;) {
        taken = takeFirst();
        if (taken != kWaitFailed) {
            break;
        }
        std::unique_lock<std::mutex> lock(waiter.mutex);
        if (milliseconds == kInfinite) {
            waiter.woken.wait(lock, [&] { return waiter.notified; });
        } else if (!waiter.woken.wait_until(lock, deadline, [&] { return waiter.notified; })) {
            lock.unlock();
            // One last look: a signal may have come as the time ran out.
            taken = takeFirst();
            break;
        }
        waiter.notified = false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        events[i]->Unlink(links[i]);
    }
    return taken;
}

}  // namespace norvane::platform

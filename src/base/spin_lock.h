#pragma once
// A recursive lock for short critical sections: it spins briefly on machines
// with more than one processor, then parks the waiter on an event.

#include <atomic>
#include <cstdint>
#include <memory>

namespace norvane {

namespace platform {
class Event;
}

class CSpinLock {
public:
    CSpinLock();
    // For tests: a lock with a fixed spin count instead of the machine's.
    explicit CSpinLock(int32_t spinCount);
    ~CSpinLock();
    CSpinLock(const CSpinLock&) = delete;
    CSpinLock& operator=(const CSpinLock&) = delete;

    void Lock();
    bool TryLock();
    void Unlock();

    int32_t SpinCount() const { return state_.spinCount; }
    // How many compare-and-swap attempts TryLock made over the lock's life;
    // lets tests see the spin schedule.
    uint64_t AcquireAttempts() const { return attempts_.load(std::memory_order_relaxed); }

private:
    struct State {
        int32_t spinCount = 0;
        std::atomic<int32_t> lockCount{0};  // acquisitions plus waiters
        std::atomic<uint32_t> owner{0};     // written only by the owner
        int32_t recursion = 0;              // touched only by the owner
    };

    void BecomeOwner(uint32_t self);

    std::unique_ptr<platform::Event> parkEvent_;
    State state_;
    std::atomic<uint64_t> attempts_{0};
};

// Holds a CSpinLock for a scope.
class CSpinLockGuard {
public:
    explicit CSpinLockGuard(CSpinLock& lock) : lock_(lock) { lock_.Lock(); }
    ~CSpinLockGuard() { lock_.Unlock(); }
    CSpinLockGuard(const CSpinLockGuard&) = delete;
    CSpinLockGuard& operator=(const CSpinLockGuard&) = delete;

private:
    CSpinLock& lock_;
};

}  // namespace norvane

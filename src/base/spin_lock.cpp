/*
 * Implements the recursive lock with one atomic that counts acquisitions and waiters. A thread
 * first tries a bounded compare-and-swap spin. It then counts itself in and, if another thread
 * holds the lock, sleeps on an auto-reset event that the releasing owner sets. Owner id and
 * recursion depth change only on the owning thread.
 */
#include "base/spin_lock.h"

#include "platform/event.h"
#include "platform/system_info.h"
#include "platform/thread.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FENNOCAP_CPU_RELAX() _mm_pause()
#else
#define FENNOCAP_CPU_RELAX() ((void)0)
#endif

namespace norvane {

namespace {
int32_t MachineSpinCount() {
    // Computed once per process. On a single processor, spinning cannot help, because the holder
    // cannot run to release the lock while this thread spins.
    static const int32_t spinCount = platform::ProcessorCount() > 1 ? 4000 : 0;
    return spinCount;
}
}  // namespace

CSpinLock::CSpinLock() : CSpinLock(MachineSpinCount()) {}

CSpinLock::CSpinLock(int32_t spinCount) : parkEvent_(std::make_unique<platform::Event>(false)) {
    state_.spinCount = spinCount < 0 ? 0 : spinCount;
}

CSpinLock::~CSpinLock() = default;

void CSpinLock::BecomeOwner(uint32_t self) {
    state_.owner.store(self, std::memory_order_relaxed);
    state_.recursion = 1;
}

bool CSpinLock::TryLock() {
    const uint32_t self = platform::CurrentThreadId();
    // The bound is inclusive, so a spin count of 4000 makes 4001 attempts and a count of 0 still
    // makes one.
    for (int32_t attempt = 0; attempt <= state_.spinCount; ++attempt) {
        attempts_.fetch_add(1, std::memory_order_relaxed);
        int32_t expected = 0;
        if (state_.lockCount.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            BecomeOwner(self);
            return true;
        }
        // owner holds this thread's id only if this thread stored it, so a match means re-entry.
        if (state_.owner.load(std::memory_order_relaxed) == self) {
            state_.lockCount.fetch_add(1, std::memory_order_relaxed);
            ++state_.recursion;
            return true;
        }
        FENNOCAP_CPU_RELAX();
    }
    return false;
}

void CSpinLock::Lock() {
    if (TryLock()) {
        return;
    }
    const uint32_t self = platform::CurrentThreadId();
    // Counts this thread in unconditionally; a previous value of 0 means the lock was freed after
    // the spin ended.
    int32_t previous = state_.lockCount.fetch_add(1, std::memory_order_acquire);
    if (previous == 0) {
        BecomeOwner(self);
        return;
    }
    if (state_.owner.load(std::memory_order_relaxed) == self) {
        ++state_.recursion;
        return;
    }
    // The releasing owner sees us counted and sets the event for us.
    parkEvent_->Wait(platform::kInfinite);
    // Pairs with the releasing owner's decrement, so what it wrote under the
    // lock is visible here (a plain fence is not, to the thread sanitizer).
    (void)state_.lockCount.load(std::memory_order_acquire);
    BecomeOwner(self);
}

void CSpinLock::Unlock() {
    if (--state_.recursion > 0) {
        state_.lockCount.fetch_sub(1, std::memory_order_release);
        return;
    }
    // Cleared before the count drops, so that this thread, locking again before the next owner
    // records itself, is not taken for the owner.
    state_.owner.store(0, std::memory_order_relaxed);
    int32_t previous = state_.lockCount.fetch_sub(1, std::memory_order_release);
    // Example: an owner alone sees previous 1 and wakes no one. With one waiter counted, previous
    // is 2; the event wakes that waiter with the count at 1, and it becomes owner.
    if (previous > 1) {
        parkEvent_->Set();
    }
}

}  // namespace norvane

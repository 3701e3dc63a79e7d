#pragma once
// Worker threads with a bounded join. POSIX has no safe way to kill a thread
// that runs C++ code holding locks, so a thread that will not stop is
// abandoned instead (see README.md: "Forced stop of a thread").

#include <cstdint>
#include <functional>
#include <memory>

namespace norvane::platform {

// A small number unique to each thread of the process (also for threads this
// layer did not create), stable for the thread's life; never 0.
uint32_t CurrentThreadId();

// Blocks the asynchronous signals on the calling thread for its lifetime and
// then restores the thread's mask; a signal that came meanwhile is delivered
// then. Threads created meanwhile keep the blocked mask: that is how threads
// started inside libraries (name resolution) stay off the host's signals.
class ScopedSignalBlock {
public:
    ScopedSignalBlock();
    ~ScopedSignalBlock();
    ScopedSignalBlock(const ScopedSignalBlock&) = delete;
    ScopedSignalBlock& operator=(const ScopedSignalBlock&) = delete;

private:
    alignas(8) unsigned char saved_[128];
    bool restore_ = false;
};

class Thread {
public:
    // Starts `body` on a new thread, with every asynchronous signal blocked
    // (the host's handlers run on the host's threads); none when the thread
    // cannot be created.
    static std::unique_ptr<Thread> Start(std::function<void()> body);

    // Joins a finished thread; abandons one that still runs.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    uint32_t Id() const;
    bool IsCurrent() const { return CurrentThreadId() == Id(); }
    bool IsFinished() const;
    // Waits up to `milliseconds` (kInfinite: no limit) for the body to
    // return; true when it did.
    bool Join(uint32_t milliseconds);
    // Gives up on a thread that will not stop: it is detached and runs on
    // with its own control block; this object no longer refers to it.
    void Abandon();

    struct Control;

private:
    explicit Thread(std::shared_ptr<Control> control);
    std::shared_ptr<Control> control_;
    bool detachedOrJoined_ = false;
};

}  // namespace norvane::platform

#pragma once
// Events, worker threads, ticking threads and work queues from which every
// long-running activity of the driver is built.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/spin_lock.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace norvane {

class IDriver;

inline constexpr uint32_t kWaitTimeout = 0xFFFFFFFFu;

// Keeps alive the object a thread runs on. A thread that will not stop is
// abandoned after its limit (POSIX has no safe way to end it), so an owner
// that may be abandoned by its stopper hands its thread a reference to
// itself instead of a bare pointer: the object then dies with the last of
// its threads, never under one of them.
using ThreadAnchor = std::shared_ptr<const void>;

// The calling thread's anchor; none on threads that run without one (the
// host's). Threads started through CBaseThread inherit it, since what a
// thread starts belongs to the object it runs on.
ThreadAnchor CurrentThreadAnchor();

// Runs `body` with `anchor` as the calling thread's anchor.
void RunAnchored(const ThreadAnchor& anchor, const std::function<void()>& body);

class CEvent {
public:
    explicit CEvent(bool manualReset = false);
    virtual ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool Set();
    bool Reset();
    // True when signalled within `milliseconds` (platform::kInfinite: no limit).
    bool Wait(uint32_t milliseconds);
    bool IsValid() const { return event_ != nullptr && event_->IsValid(); }
    platform::Event* Handle() { return event_.get(); }

    // Index of the first signalled event, or kWaitTimeout on time-out or failure.
    static uint32_t WaitForEvents(CEvent* const* events, uint32_t count, uint32_t milliseconds);

private:
    std::unique_ptr<platform::Event> event_;
};

class CManualEvent : public CEvent {
public:
    CManualEvent() : CEvent(true) {}
};

// A named worker thread with a stop event. Owners must stop the thread
// (StopThread or JoinThread) in their own destructor, before the object the
// thread runs on is gone; the destructor here is only the last safety net.
class CBaseThread {
public:
    explicit CBaseThread(IDriver* driver);
    virtual ~CBaseThread();
    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    // Refused while the thread, or one abandoned earlier, still runs: its
    // stop event stays set for it.
    virtual bool StartThread(const char* name);
    // After reporting a time-out, waits as long once more; a thread that has
    // not ended then is abandoned like one StopThread gives up on.
    virtual void JoinThread(uint32_t milliseconds);
    // Gives up on the thread after `milliseconds`: reported at level 2 and
    // abandoned (see src/platform/README.md).
    virtual void StopThread(uint32_t milliseconds);

    // Also true while an abandoned thread of this object still runs.
    bool IsRunning() const;
    bool IsStopping() { return stopEvent_.Wait(0); }
    uint32_t ThreadId() const { return threadId_.load(std::memory_order_acquire); }
    const std::string& ThreadName() const { return threadName_; }
    CManualEvent& StopEvent() { return stopEvent_; }

protected:
    virtual void Run() = 0;
    IDriver* Driver() const { return driver_; }

private:
    void ThreadBody(uint32_t id);
    // True on the thread itself; answers without touching the handle, which
    // the owner may be setting at that moment.
    bool CallerIsThread() const;
    std::string DeviceName() const;
    void Abandon();

    std::string threadName_;
    std::unique_ptr<platform::Thread> thread_;
    // The last thread given up on, kept to tell when it has really ended.
    std::unique_ptr<platform::Thread> abandoned_;
    std::atomic<uint32_t> threadId_{0};
    IDriver* driver_;
    // Keeps driver_ valid while a thread of this object runs on after its
    // owner gave up on it (none for a driver that does not share itself).
    std::shared_ptr<IDriver> driverHold_;
    CManualEvent stopEvent_;
};

class CTickThread : public CBaseThread {
public:
    explicit CTickThread(IDriver* driver) : CBaseThread(driver) {}

    // Starts the thread and ticks at once instead of after the first interval.
    bool StartTicking(const char* name);
    void SetTickInterval(uint32_t milliseconds) { tickInterval_ = milliseconds; }
    uint32_t TickInterval() const { return tickInterval_; }

protected:
    void Run() override;
    virtual void OnTick() = 0;

private:
    uint32_t tickInterval_ = 2000;
    bool tickAtStart_ = false;
};

template <class T>
class TTickThread : public CTickThread {
public:
    using Callback = void (T::*)();
    TTickThread(IDriver* driver, T* owner, Callback callback)
        : CTickThread(driver), owner_(owner), callback_(callback) {}
    ~TTickThread() override { StopThread(2000); }

protected:
    void OnTick() override {
        if (owner_ != nullptr && callback_ != nullptr) {
            (owner_->*callback_)();
        }
    }

private:
    T* owner_;
    Callback callback_;
};

// Base of queued work items; the queue owns and deletes them.
class CQueueItem {
public:
    virtual ~CQueueItem() = default;
};

template <class T>
class CQueueThread : public CBaseThread {
public:
    explicit CQueueThread(IDriver* driver) : CBaseThread(driver), dataEvent_(false) {}
    // Bounded: a handler stuck in ProcessItem is reported and abandoned
    // rather than holding the owner's destructor forever.
    ~CQueueThread() override {
        StopEvent().Set();
        StopThread(5000);
        DestroyAll();
    }

    // Appends an owned item; with a non-zero limit the oldest items that
    // MayDrop allows go first (then the oldest of all) so that at most
    // `limit` remain. After a stop the item is destroyed and refused.
    bool AddItem(T* item, uint32_t limit) {
        if (StopEvent().Wait(0)) {
            delete item;
            return false;
        }
        {
            CSpinLockGuard guard(lock_);
            if (limit != 0) {
                while (queue_.size() >= limit) {
                    auto victim = std::find_if(queue_.begin(), queue_.end(),
                                               [this](const T* queued) { return MayDrop(*queued); });
                    if (victim == queue_.end()) {
                        victim = queue_.begin();
                    }
                    delete *victim;
                    queue_.erase(victim);
                }
            }
            queue_.push_back(item);
        }
        // A consumer that is still draining will see the item without a
        // wake-up; only a sleeping one costs a system call.
        if (!draining_.load(std::memory_order_seq_cst)) {
            dataEvent_.Set();
        }
        return true;
    }

    virtual bool StartQueue(const char* name) {
        dataEvent_.Reset();
        return StartThread(name);
    }

    virtual void StopQueue(uint32_t milliseconds) {
        StopEvent().Set();
        DestroyAll();
        JoinThread(milliseconds);
    }

    size_t QueuedCount() {
        CSpinLockGuard guard(lock_);
        return queue_.size();
    }

protected:
    virtual void ProcessItem(T* item) = 0;
    // Whether a full queue may give up this item for a newer one.
    virtual bool MayDrop(const T& /*item*/) const { return true; }

    void Run() override {
        CEvent* events[2] = {&StopEvent(), &dataEvent_};
        for (;;) {
            if (StopEvent().Wait(0)) {
                return;
            }
            if (CEvent::WaitForEvents(events, 2, 1000) != 1) {
                continue;
            }
            // Drain fully per wake-up: a burst costs one wake of this thread.
            draining_.store(true, std::memory_order_seq_cst);
            for (;;) {
                T* item = TakeFront();
                if (item == nullptr) {
                    // Announce the sleep first, then look once more, so an
                    // item added in between is either seen here or wakes us.
                    draining_.store(false, std::memory_order_seq_cst);
                    item = TakeFront();
                    if (item == nullptr) {
                        break;
                    }
                    draining_.store(true, std::memory_order_seq_cst);
                }
                if (StopEvent().Wait(0)) {
                    delete item;
                    break;
                }
                ProcessItem(item);
                delete item;
            }
            draining_.store(false, std::memory_order_seq_cst);
        }
    }

private:
    T* TakeFront() {
        CSpinLockGuard guard(lock_);
        if (queue_.empty()) {
            return nullptr;
        }
        T* item = queue_.front();
        queue_.pop_front();
        return item;
    }

    void DestroyAll() {
        CSpinLockGuard guard(lock_);
        while (!queue_.empty()) {
            delete queue_.front();
            queue_.pop_front();
        }
    }

    CEvent dataEvent_;
    CSpinLock lock_;
    std::deque<T*> queue_;
    std::atomic<bool> draining_{false};
};

// One switch of a digital output, queued for the output thread.
class COutputState : public CQueueItem {
public:
    COutputState(uint32_t output, uint32_t state) : output(output), state(state) {}
    uint32_t output;
    uint32_t state;
};

template <class T>
class TOutputHandler : public CQueueThread<COutputState> {
public:
    using Callback = void (T::*)(uint32_t output, uint32_t state);
    TOutputHandler(IDriver* driver, T* owner, Callback callback)
        : CQueueThread<COutputState>(driver), owner_(owner), callback_(callback) {}
    // Stopped here, while ProcessItem still reaches this class.
    ~TOutputHandler() override {
        StopEvent().Set();
        StopThread(5000);
    }

protected:
    void ProcessItem(COutputState* item) override {
        if (owner_ != nullptr && callback_ != nullptr && item != nullptr) {
            (owner_->*callback_)(item->output, item->state);
        }
    }

private:
    T* owner_;
    Callback callback_;
};

}  // namespace norvane

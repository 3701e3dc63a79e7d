/*
 * Wraps platform events and threads. CBaseThread runs Run on a new thread through RunAnchored and
 * ThreadBody, so the thread carries its starter's anchor and an exception from Run is logged
 * instead of escaping. Stopping sets the manual stop event first and then joins with a time limit.
 * A thread that outlives the limit moves to abandoned_, which keeps IsRunning true and blocks
 * restarts until it ends. CTickThread builds a timer loop on that stop event.
 */
#include "base/threads.h"

#include <exception>

#include "base/idriver.h"
#include "base/log_levels.h"

namespace norvane {

CEvent::CEvent(bool manualReset) : event_(std::make_unique<platform::Event>(manualReset)) {}

CEvent::~CEvent() = default;

bool CEvent::Set() {
    return IsValid() && event_->Set();
}

bool CEvent::Reset() {
    return IsValid() && event_->Reset();
}

bool CEvent::Wait(uint32_t milliseconds) {
    return IsValid() && event_->Wait(milliseconds);
}

uint32_t CEvent::WaitForEvents(CEvent* const* events, uint32_t count, uint32_t milliseconds) {
    // The 64-entry handle array sets the limit. A null list, a count of 0 or above 64, or any null
    // or invalid event returns kWaitTimeout, the same value as a real time-out.
    if (events == nullptr || count == 0 || count > 64) {
        return kWaitTimeout;
    }
    platform::Event* handles[64];
    for (uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr || !events[i]->IsValid()) {
            return kWaitTimeout;
        }
        handles[i] = events[i]->Handle();
    }
    return platform::WaitForAny(handles, count, milliseconds);
}

namespace {
thread_local ThreadAnchor currentAnchor;
}  // namespace

ThreadAnchor CurrentThreadAnchor() {
    return currentAnchor;
}

void RunAnchored(const ThreadAnchor& anchor, const std::function<void()>& body) {
    // The outer anchor is restored on both normal return and exception, so nested calls unwind to
    // the anchor each level found.
    ThreadAnchor outer = std::move(currentAnchor);
    currentAnchor = anchor;
    try {
        body();
    } catch (...) {
        currentAnchor = std::move(outer);
        throw;
    }
    currentAnchor = std::move(outer);
}

// driverHold_ is taken once here and lives as long as this object, not only while a thread runs.
CBaseThread::CBaseThread(IDriver* driver)
    : driver_(driver), driverHold_(driver != nullptr ? driver->Share() : nullptr) {}

CBaseThread::~CBaseThread() {
    StopThread(2000);
}

bool CBaseThread::IsRunning() const {
    return (thread_ != nullptr && !thread_->IsFinished()) || (abandoned_ != nullptr && !abandoned_->IsFinished());
}

void CBaseThread::Abandon() {
    thread_->Abandon();
    abandoned_ = std::move(thread_);
}

std::string CBaseThread::DeviceName() const {
    std::string name;
    if (driver_ != nullptr) {
        driver_->GetDeviceName(name);
    }
    return name;
}

// Id 0 means no thread is recorded, so before a start every caller gets false.
bool CBaseThread::CallerIsThread() const {
    uint32_t id = threadId_.load(std::memory_order_acquire);
    return id != 0 && id == platform::CurrentThreadId();
}

void CBaseThread::ThreadBody(uint32_t id) {
    // Stored from inside the thread as well as by StartThread after Start returns, so
    // CallerIsThread answers on the worker even when Run begins before the starter's store.
    threadId_.store(id, std::memory_order_release);
    try {
        Run();
    } catch (...) {
        // An exception must not end the process from a worker thread.
        if (driver_ != nullptr) {
            // Only logged: the thread then returns normally, so its join succeeds as after a
            // regular end of Run.
            driver_->Log(kLogError, "%s(): Unexpected exception, device %s", "norvane::CBaseThread::ThreadProc",
                         DeviceName().c_str());
        }
    }
}

bool CBaseThread::StartThread(const char* name) {
    // Checked before the stop event is reset: resetting it under a thread
    // that is still winding down would keep that thread running for good.
    if (IsRunning()) {
        return false;
    }
    // The stop event is manual, so it stays set after a stop; without this reset the new Run would
    // see itself stopped at once.
    stopEvent_.Reset();
    thread_.reset();  // a finished thread: joined here
    abandoned_.reset();
    threadName_ = name != nullptr ? name : "";
    threadId_.store(0, std::memory_order_release);
    try {
        // The anchor is copied on the starting thread. Any exception from Start counts as a failed
        // start.
        thread_ = platform::Thread::Start([this, anchor = CurrentThreadAnchor()] {
            RunAnchored(anchor, [this] { ThreadBody(platform::CurrentThreadId()); });
        });
    } catch (...) {
        thread_.reset();
    }
    if (thread_ == nullptr) {
        return false;
    }
    threadId_.store(thread_->Id(), std::memory_order_release);
    return true;
}

void CBaseThread::JoinThread(uint32_t milliseconds) {
    stopEvent_.Set();
    // Joining from the worker itself would wait for its own end. In that case only the stop event
    // is set, and Run has to notice it.
    if (CallerIsThread() || thread_ == nullptr) {
        return;
    }
    if (!thread_->Join(milliseconds)) {
        if (driver_ != nullptr) {
            driver_->Log(kLogWarning,
                         "%s: Thread (id=%u, name=\"%s\") for device %s was not stopped during %lu milliseconds",
                         "norvane::CBaseThread::JoinThread", ThreadId(), threadName_.c_str(), DeviceName().c_str(),
                         static_cast<unsigned long>(milliseconds));
        }
        // Bounded as well: a host must never hang in our teardown.
        if (!thread_->Join(milliseconds)) {
            if (driver_ != nullptr) {
                driver_->Log(kLogWarning,
                             "%s: Thread (id=%u, name=\"%s\") for device %s was not stopped during %lu milliseconds "
                             "and will be terminated!",
                             "norvane::CBaseThread::JoinThread", ThreadId(), threadName_.c_str(), DeviceName().c_str(),
                             static_cast<unsigned long>(2ull * milliseconds));
            }
            // After Abandon, thread_ is empty, so later stop calls return at once and StartThread
            // refuses until the thread really ends.
            Abandon();
            return;
        }
        if (driver_ != nullptr) {
            driver_->Log(kLogInformation, "%s: Thread (id=%u, name=\"%s\") was stopped correctly",
                         "norvane::CBaseThread::JoinThread", ThreadId(), threadName_.c_str());
        }
    }
    thread_.reset();
}

void CBaseThread::StopThread(uint32_t milliseconds) {
    stopEvent_.Set();
    if (CallerIsThread() || thread_ == nullptr) {
        return;
    }
    if (!thread_->Join(milliseconds)) {
        if (driver_ != nullptr) {
            driver_->Log(kLogWarning,
                         "%s: Thread (id=%u, name=\"%s\") for device %s was not stopped during %lu milliseconds and "
                         "will be terminated!",
                         "norvane::CBaseThread::StopThread", ThreadId(), threadName_.c_str(), DeviceName().c_str(),
                         static_cast<unsigned long>(milliseconds));
        }
        Abandon();
        return;
    }
    thread_.reset();
}

bool CTickThread::StartTicking(const char* name) {
    // Never cleared, so a later StartThread on this object also ticks at once.
    tickAtStart_ = true;
    return StartThread(name);
}

void CTickThread::Run() {
    if (tickAtStart_) {
        OnTick();
    }
    // Wait returns true only when the stop event is set, so the loop ticks once per interval,
    // measured from the end of the previous tick. A 300 ms tick with the 2000 ms default gives
    // ticks 2300 ms apart.
    while (!StopEvent().Wait(tickInterval_)) {
        OnTick();
    }
}

}  // namespace norvane

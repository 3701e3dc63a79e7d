#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>

#include "platform/event.h"
#include "platform/thread_start.h"

namespace norvane::platform {

// Shared by the Thread object and the running thread, so an abandoned thread
// never touches freed memory of the platform layer.
struct Thread::Control {
    std::function<void()> body;
    uint32_t id = 0;
    pthread_t handle{};
    Event finished{true};
};

namespace {

void* ThreadEntry(void* argument) {
    auto* holder = static_cast<std::shared_ptr<Thread::Control>*>(argument);
    std::shared_ptr<Thread::Control> control = std::move(*holder);
    delete holder;
    RunThreadBody(control->id, control->body, control->finished);
    return nullptr;
}

}  // namespace

Thread::Thread(std::shared_ptr<Control> control) : control_(std::move(control)) {}

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
    auto control = std::make_shared<Control>();
    if (!control->finished.IsValid()) {
        return nullptr;
    }
    control->body = std::move(body);
    control->id = AssignThreadId();
    auto* holder = new std::shared_ptr<Control>(control);
    int created = 0;
    {
        // Born with the mask, so not even its first instruction can take
        // one of the host's signals.
        ScopedSignalBlock blocked;
        created = pthread_create(&control->handle, nullptr, &ThreadEntry, holder);
    }
    if (created != 0) {
        delete holder;
        return nullptr;
    }
    return std::unique_ptr<Thread>(new Thread(std::move(control)));
}

ScopedSignalBlock::ScopedSignalBlock() {
    sigset_t all;
    sigfillset(&all);
    // Faults raised by the code itself go to the thread that caused them;
    // blocking them would turn a crash into undefined behaviour.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&all, fault);
    }
    static_assert(sizeof(sigset_t) <= sizeof saved_, "saved_ holds a signal set");
    restore_ = pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t*>(saved_)) == 0;
}

ScopedSignalBlock::~ScopedSignalBlock() {
    if (restore_) {
        pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
    }
}

Thread::~Thread() {
    if (detachedOrJoined_) {
        return;
    }
    if (IsCurrent()) {
        // A thread that drops its own handle cannot join itself.
        pthread_detach(control_->handle);
    } else if (IsFinished()) {
        pthread_join(control_->handle, nullptr);
    } else {
        Abandon();
    }
}

uint32_t Thread::Id() const {
    return control_->id;
}

bool Thread::IsFinished() const {
    return control_->finished.IsSignalled();
}

bool Thread::Join(uint32_t milliseconds) {
    if (detachedOrJoined_) {
        return true;
    }
    if (IsCurrent()) {
        return false;
    }
    if (!control_->finished.Wait(milliseconds)) {
        return false;
    }
    // The body has returned; the rest of the thread exit is short.
    pthread_join(control_->handle, nullptr);
    detachedOrJoined_ = true;
    return true;
}

void Thread::Abandon() {
    if (detachedOrJoined_) {
        return;
    }
    pthread_detach(control_->handle);
    detachedOrJoined_ = true;
}

}  // namespace norvane::platform

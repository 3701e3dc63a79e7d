#include "platform/thread.h"

#include <windows.h>
// windows.h first: the headers below rely on it.
#include <process.h>

#include "platform/event.h"
#include "platform/thread_start.h"

namespace norvane::platform {

namespace {

// After the body has returned, the rest of a thread's exit (library
// notifications under the loader lock) is short; a join never waits longer
// than this for it, so a join made while that lock is held cannot hang.
constexpr DWORD kExitGraceMs = 2000;

}  // namespace

// Shared by the Thread object and the running thread, so an abandoned thread
// never touches freed memory of the platform layer.
struct Thread::Control {
    std::function<void()> body;
    uint32_t id = 0;
    HANDLE handle = nullptr;
    Event finished{true};
};

namespace {

unsigned __stdcall ThreadEntry(void* argument) {
    auto* holder = static_cast<std::shared_ptr<Thread::Control>*>(argument);
    std::shared_ptr<Thread::Control> control = std::move(*holder);
    delete holder;
    RunThreadBody(control->id, control->body, control->finished);
    return 0;
}

void CloseThreadHandle(Thread::Control& control) {
    if (control.handle != nullptr) {
        ::CloseHandle(control.handle);
        control.handle = nullptr;
    }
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
    // _beginthreadex rather than CreateThread: the C runtime's per-thread
    // state is set up and released with the thread.
    const uintptr_t handle = ::_beginthreadex(nullptr, 0, &ThreadEntry, holder, 0, nullptr);
    if (handle == 0) {
        delete holder;
        return nullptr;
    }
    control->handle = reinterpret_cast<HANDLE>(handle);
    return std::unique_ptr<Thread>(new Thread(std::move(control)));
}

Thread::~Thread() {
    if (detachedOrJoined_) {
        return;
    }
    if (IsCurrent()) {
        CloseThreadHandle(*control_);  // a thread cannot wait for itself
    } else if (IsFinished()) {
        (void)::WaitForSingleObject(control_->handle, kExitGraceMs);
        CloseThreadHandle(*control_);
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
    (void)::WaitForSingleObject(control_->handle, kExitGraceMs);
    CloseThreadHandle(*control_);
    detachedOrJoined_ = true;
    return true;
}

void Thread::Abandon() {
    if (detachedOrJoined_) {
        return;
    }
    // The thread runs on; only our handle to it goes. It is never terminated.
    CloseThreadHandle(*control_);
    detachedOrJoined_ = true;
}

}  // namespace norvane::platform

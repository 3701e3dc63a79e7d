/*
 * Hands out small thread ids from a shared atomic counter that starts at 1. A thread-local copy is
 * set by RunThreadBody for created threads and filled lazily by CurrentThreadId for any other
 * thread.
 */
#include "platform/thread_start.h"

#include <atomic>

#include "platform/thread.h"

namespace norvane::platform {
namespace {

std::atomic<uint32_t> nextThreadId{1};
thread_local uint32_t currentThreadId = 0;

}  // namespace

uint32_t AssignThreadId() {
    uint32_t id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
    if (id == 0) {  // wrapped after four billion threads; skip the "none" value
        id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
    }
    return id;
}

uint32_t CurrentThreadId() {
    if (currentThreadId == 0) {
        currentThreadId = AssignThreadId();
    }
    return currentThreadId;
}

void RunThreadBody(uint32_t id, std::function<void()>& body, Event& finished) {
    currentThreadId = id;
    if (body) {
        body();
    }
    // The body is released before finished is set, so anything it captured is gone by the time a
    // joiner sees the thread as finished.
    body = nullptr;
    finished.Set();
}

}  // namespace norvane::platform

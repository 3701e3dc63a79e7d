#pragma once
// What both thread backends do around their system calls: numbering threads
// and running a body on the new thread. Internal to the platform layer.

#include <cstdint>
#include <functional>

#include "platform/event.h"

namespace norvane::platform {

// The next thread number; never 0, also after wrapping.
uint32_t AssignThreadId();

// The new thread's whole life: it takes `id` as its CurrentThreadId, runs
// `body`, releases what the body captured on the thread itself and then sets
// `finished`.
void RunThreadBody(uint32_t id, std::function<void()>& body, Event& finished);

}  // namespace norvane::platform

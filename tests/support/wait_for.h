#pragma once
// Polls a condition until it holds or a limit passes; for tests that wait on
// other threads or processes.

#include <chrono>
#include <thread>

namespace fennocap::test {

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace fennocap::test

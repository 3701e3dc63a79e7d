#pragma once
// How many threads this test process has now, from /proc (Linux only).

#include <cstddef>
#include <filesystem>

namespace fennocap::test {

inline std::size_t ThreadCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace fennocap::test

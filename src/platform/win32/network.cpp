/*
 * Counts successful WSAStartup calls so that NetworkCleanup calls WSACleanup at most once per
 * start.
 */
#include "platform/network.h"

#include <winsock2.h>

#include <atomic>

namespace norvane::platform {
namespace {
std::atomic<uint32_t> startCount{0};
}  // namespace

int NetworkStartup(uint16_t version) {
    WSADATA data{};
    const int result = ::WSAStartup(version, &data);
    if (result == 0) {
        startCount.fetch_add(1, std::memory_order_relaxed);
    }
    return result;
}

int NetworkCleanup() {
    uint32_t current = startCount.load(std::memory_order_relaxed);
    // The count is lowered by compare-exchange only while it is above zero. With none left,
    // WSACleanup is not called and SOCKET_ERROR is returned.
    while (current != 0) {
        if (startCount.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) {
            return ::WSACleanup();
        }
    }
    return SOCKET_ERROR;
}

uint32_t NetworkStartCount() {
    return startCount.load(std::memory_order_relaxed);
}

}  // namespace norvane::platform

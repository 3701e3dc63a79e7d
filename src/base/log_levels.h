#pragma once

#include <cstdint>

namespace norvane {

inline constexpr uint32_t kLogError = 1;
inline constexpr uint32_t kLogWarning = 2;
inline constexpr uint32_t kLogInformation = 3;
inline constexpr uint32_t kLogSuppressed = 4;      // never delivered
inline constexpr uint32_t kLogDriverOpened = 100;  // the "DRIVER IS OPENED" line

}  // namespace norvane

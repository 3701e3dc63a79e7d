#pragma once

// Error codes and authentication scheme values of the platform HTTP layer.
// The numbers are the ones the driver's HTTP code was written against, so
// status handling reads the same as on the original platform.

#include <cstdint>

namespace norvane::platform::http_error {

inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kTimeout = 12002;
inline constexpr std::uint32_t kInternalError = 12004;
inline constexpr std::uint32_t kInvalidUrl = 12005;
inline constexpr std::uint32_t kNameNotResolved = 12007;
inline constexpr std::uint32_t kOperationCancelled = 12017;
inline constexpr std::uint32_t kIncorrectHandleState = 12019;
inline constexpr std::uint32_t kCannotConnect = 12029;
inline constexpr std::uint32_t kConnectionError = 12030;
inline constexpr std::uint32_t kHeaderNotFound = 12150;
inline constexpr std::uint32_t kInvalidServerResponse = 12152;
inline constexpr std::uint32_t kRedirectFailed = 12156;
inline constexpr std::uint32_t kSecureFailure = 12175;

}  // namespace norvane::platform::http_error

namespace norvane::platform::http_auth {

inline constexpr std::uint32_t kBasic = 0x01;
inline constexpr std::uint32_t kNtlm = 0x02;
inline constexpr std::uint32_t kPassport = 0x04;
inline constexpr std::uint32_t kDigest = 0x08;
inline constexpr std::uint32_t kNegotiate = 0x10;

}  // namespace norvane::platform::http_auth

namespace norvane::platform::http_security {

// Certificate checks that a request may waive (on HTTPS only).
inline constexpr std::uint32_t kIgnoreUnknownCa = 0x0100;
inline constexpr std::uint32_t kIgnoreWrongUsage = 0x0200;
inline constexpr std::uint32_t kIgnoreCommonNameInvalid = 0x1000;
inline constexpr std::uint32_t kIgnoreDateInvalid = 0x2000;

}  // namespace norvane::platform::http_security

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

// MD5 message digest (RFC 1321). Used only for Digest authentication, where
// the protocol fixes the algorithm; it is not a security primitive here.
class CMd5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    CMd5();
    void Update(const void* data, std::size_t length);
    void Update(std::string_view text) { Update(text.data(), text.size()); }
    Digest Finish();

    static Digest Hash(std::string_view text);
    // 32 lower-case hexadecimal digits, the form Digest authentication uses.
    static std::string HexHash(std::string_view text);

private:
    void Transform(const std::uint8_t block[64]);

    std::array<std::uint32_t, 4> state_;
    std::uint64_t totalBytes_ = 0;
    std::array<std::uint8_t, 64> pending_{};
};

}  // namespace norvane

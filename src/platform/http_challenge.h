#pragma once

// Reading the authentication schemes out of WWW-Authenticate values.

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::platform {

struct ChallengeSchemes {
    // http_auth values of every known scheme offered.
    std::uint32_t supported = 0;
    // The first known scheme in header order; 0 when none is known.
    std::uint32_t first = 0;
};

// Each value may hold several challenges separated by commas, each a scheme
// name followed by parameters ("Digest realm=\"a, b\", nonce=\"x\", Basic
// realm=\"c\""). Quoted strings are skipped whole; unknown schemes are left out.
ChallengeSchemes ParseChallengeSchemes(const std::vector<std::string>& values);

}  // namespace norvane::platform

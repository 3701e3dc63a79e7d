// Reading the offered schemes out of WWW-Authenticate values: the sender
// learns the first one, so the order and the split between challenges and
// their parameters must be right.

#include "platform/http_challenge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_errors.h"

namespace {

namespace http_auth = norvane::platform::http_auth;
using norvane::platform::ParseChallengeSchemes;

// Each case hands one response's WWW-Authenticate values to ParseChallengeSchemes and checks two
// results: the scheme of the first challenge it recognises, and a bitmask of every scheme it
// recognises. For example, in "two headers keep header order" the Basic value comes before the
// Digest one, so first is kBasic and supported is kBasic | kDigest.
TEST(HttpChallenge, FirstSchemeAndMask) {
    const struct {
        const char* reason;
        std::vector<std::string> values;
        // Zero where no recognised scheme appears, as in the "nothing known" and "empty and
        // hostile values" rows; the same holds for supported.
        uint32_t first;
        uint32_t supported;
    } cases[] = {
        {"one Digest challenge",
         {"Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\""},
         http_auth::kDigest,
         http_auth::kDigest},
        {"two headers keep header order",
         {"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n\""},
         http_auth::kBasic,
         http_auth::kBasic | http_auth::kDigest},
        {"two challenges in one header",
         {"Digest realm=\"a\", nonce=\"n\", Basic realm=\"b\""},
         http_auth::kDigest,
         http_auth::kDigest | http_auth::kBasic},
        {"comma inside a quoted realm is no separator",
         {"Digest realm=\"a, Basic b\", nonce=\"n\""},
         http_auth::kDigest,
         http_auth::kDigest},
        {"escaped quote inside a quoted string",
         {"Digest realm=\"a\\\", Basic\", nonce=\"n\""},
         http_auth::kDigest,
         http_auth::kDigest},
        {"parameter with blanks around '='",
         {"Digest realm = \"a\" , nonce = \"n\""},
         http_auth::kDigest,
         http_auth::kDigest},
        {"scheme names ignore case",
         {"dIgEsT realm=\"a\"", "NEGOTIATE"},
         http_auth::kDigest,
         http_auth::kDigest | http_auth::kNegotiate},
        {"token68 after the scheme",
         {"Negotiate YIIBhgYGKwYBBQUCoIIBejCCAXag=="},
         http_auth::kNegotiate,
         http_auth::kNegotiate},
        {"unknown schemes are skipped", {"Bearer realm=\"x\"", "NTLM"}, http_auth::kNtlm, http_auth::kNtlm},
        {"nothing known", {"Bearer", "Custom a=b"}, 0, 0},
        {"empty and hostile values", {"", ",,,", "\"unterminated, Basic", "=Basic"}, 0, 0},
        {"trailing backslash in a quoted string", {"Digest realm=\"a\\"}, http_auth::kDigest, http_auth::kDigest},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE attaches the case's reason to any failure inside the loop, so a broken row
        // can be identified without an index.
        SCOPED_TRACE(c.reason);
        // All values of a case go in together, so the order across separate headers is part of
        // what is checked, not only the order inside one header.
        const auto schemes = ParseChallengeSchemes(c.values);
        EXPECT_EQ(schemes.first, c.first);
        EXPECT_EQ(schemes.supported, c.supported);
    }
}

}  // namespace

#include "media/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

// The test suite of RFC 1321, appendix A.5.
TEST(Md5Test, MatchesReferenceSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMd5::HexHash(c.input), c.digest) << '"' << c.input << '"';
}

// Inputs fed in pieces must hash like the whole; the cut points straddle the
// 64-byte block and the 56-byte padding boundary.
TEST(Md5Test, IncrementalUpdatesMatchOneShot) {
    std::string input;
    for (int i = 0; i < 200; ++i)
        input.push_back(char('a' + i % 26));
    for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        const std::string_view whole(input.data(), length);
        for (std::size_t cut = 0; cut <= length; cut += 7) {
            CMd5 md5;
            md5.Update(whole.substr(0, cut));
            md5.Update(whole.substr(cut));
            EXPECT_EQ(md5.Finish(), CMd5::Hash(whole)) << "length " << length << " cut " << cut;
        }
    }
}

}  // namespace
}  // namespace norvane

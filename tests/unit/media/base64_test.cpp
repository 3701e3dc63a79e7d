#include "media/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

ByteString Bytes(std::string_view text) {
    return ByteString(text.begin(), text.end());
}

// RFC 4648 section 10 test vectors.
TEST(Base64Test, EncodesReferenceVectors) {
    const struct {
        const char* input;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.input), c.encoded);
        EXPECT_EQ(Base64Decode(c.encoded), Bytes(c.input)) << c.encoded;
    }
    EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64Test, DecodesLeniently) {
    const struct {
        std::string input;
        ByteString expected;
        const char* reason;
    } cases[] = {
        {"Zm9v\r\nYmFy", Bytes("foobar"), "line breaks are skipped"},
        {"Zm 9v*Ym=Fy", Bytes("foobar"), "foreign characters and inner '=' are skipped"},
        {std::string("Zm9v\0YmFy", 9), Bytes("foo"), "a NUL ends the input"},
        {"Zg", Bytes("f"), "missing padding still yields the whole bytes"},
        {"Z", {}, "six bits make no byte"},
        {"!!!", {}, "nothing of the alphabet"},
        {"Z0LAHtkDxWhAAAADAEAAAAwDxYuS",
         {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x03, 0xc5, 0x68, 0x40, 0x00, 0x00,
          0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x03, 0xc5, 0x8b, 0x92},
         "an H.264 SPS as SDP carries it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Decode(c.input), c.expected) << c.reason;
}

TEST(Base64Test, RefusesResultsAboveLimit) {
    const std::string exact = Base64Encode(std::string(kMaxBase64DecodedBytes, 'x'));
    EXPECT_EQ(Base64Decode(exact).size(), kMaxBase64DecodedBytes);
    const std::string over = Base64Encode(std::string(kMaxBase64DecodedBytes + 1, 'x'));
    EXPECT_TRUE(Base64Decode(over).empty());
    EXPECT_TRUE(Base64Decode(std::string(100000, 'A')).empty());
}

TEST(HexDecodeTest, DecodesPairs) {
    const struct {
        const char* input;
        ByteString expected;
        const char* reason;
    } cases[] = {
        {"000001B0F5", {0x00, 0x00, 0x01, 0xb0, 0xf5}, "upper case"},
        {"000001b0f5", {0x00, 0x00, 0x01, 0xb0, 0xf5}, "lower case"},
        {"zz1g", {0x00, 0x10}, "non-hex characters count as 0"},
        {"abc", {0xab, 0x0c}, "a final unpaired digit is a byte of its own"},
        {"", {}, "empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexDecode(c.input), c.expected) << c.reason;
}

}  // namespace
}  // namespace norvane

// Picking values out of parameter replies, update pairs, and the stream
// capability text.

#include "base/param_value.h"

#include <gtest/gtest.h>

#include <string>

#include "control/common_channel.h"
#include "control/stream_caps.h"

namespace {

using norvane::GetParamValue;
using namespace std::string_literals;

// One lookup: the reply text, the name to find, the separator between name and value, and the set
// of characters that end a line.
struct LookupCase {
    const char* reason;
    std::string reply;
    std::string name;
    std::string separator;
    std::string lineEnds;
    std::string expected;
};

class ParamValueLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ParamValueLookup, FindsTheValueOfTheWholeName) {
    const LookupCase& c = GetParam();
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(GetParamValue(c.reply, c.name, c.separator, c.lineEnds), c.expected);
}

// A name matches only the whole text before the first separator on a line, trimmed of blanks and
// tabs; the value runs from there to the line end untrimmed; lines without the separator are
// skipped; line ends are a character set, so a lone newline or a semicolon splits lines; any empty
// input gives an empty result. Rows with the s suffix keep their embedded NUL bytes, which a plain
// literal would cut off.
const LookupCase kLookupCases[] = {
    {"plain line among others", "A.a=1\r\nA.b=2\r\nA.c=3\r\n", "A.b", "=", "\r\n", "2"},
    {"name trimmed of blanks and tabs", "A.a=1\r\n  A.b \t=x\r\n", "A.b", "=", "\r\n", "x"},
    {"value keeps its blanks", "A.b= x \r\n", "A.b", "=", "\r\n", " x "},
    {"maxfps only inside maxfps2", "G.maxfps2=30\r\n", "G.maxfps", "=", "\r\n", ""},
    {"maxfps after maxfps2", "G.maxfps2=30\r\nG.maxfps=15\r\n", "G.maxfps", "=", "\r\n", "15"},
    {"name as the tail of a longer name", "XG.maxfps=5\r\n", "G.maxfps", "=", "\r\n", ""},
    {"name inside a value first", "A.x=G.maxfps\r\nG.maxfps=7\r\n", "G.maxfps", "=", "\r\n", "7"},
    {"line without separator, separator on a later line", "G.q\r\nG.r=1\r\nG.q=3", "G.q", "=", "\r\n", "3"},
    {"only a line without separator", "G.q 5\r\n", "G.q", "=", "\r\n", ""},
    {"last line without line end", "A=1\r\nB=2", "B", "=", "\r\n", "2"},
    {"empty value", "A=\r\nB=2", "A", "=", "\r\n", ""},
    {"value holds further separators", "A=b=c\r\n", "A", "=", "\r\n", "b=c"},
    {"newline-only line ends", "A=1\nB=2\n", "B", "=", "\r\n", "2"},
    {"NUL bytes are ordinary bytes", "A=1\0\r\nB=x\0y\r\n"s, "B", "=", "\r\n", "x\0y"s},
    {"NUL inside the name part does not match", "B\0=1\r\n"s, "B", "=", "\r\n", ""},
    {"header block with colon", "Content-Type: text/plain\r\nSession: 1234\r\n", "Session", ":", "\r\n", " 1234"},
    {"custom line ends", "Session: 12;timeout=60", "timeout", "=", ";\r\n", "60"},
    {"status marker line", "#401|BAD REQUEST|list|not found group parameter|\r\n", "VideoCodec.Ch0", "=", "\r\n", ""},
    {"empty reply", "", "A", "=", "\r\n", ""},
    {"empty name", "=1\r\n", "", "=", "\r\n", ""},
    {"empty separator", "A=1", "A", "", "\r\n", ""},
    {"empty line-end set", "A=1", "A", "=", "", ""},
    {"name at the very end", "B=1\r\nA", "A", "=", "\r\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParamValueLookup, ::testing::ValuesIn(kLookupCases));

TEST(ParamValue, EnormousRepliesStayLinear) {
    // One 4 MiB line with the name at its end, and 200 000 near misses before
    // the real line: both must come back at once, not after a quadratic scan.
    const std::string longLine = std::string(4 << 20, 'x') + "\r\nG.maxfps=9";
    // 4 << 20 is 4194304 x bytes before the line that holds the value.
    EXPECT_EQ(GetParamValue(longLine, "G.maxfps"), "9");

    std::string misses;
    // 200000 lines of 14 bytes, about 2.8 MB of names that contain G.maxfps without being it.
    for (int i = 0; i < 200000; ++i)
        misses += "G.maxfps2=30\r\n";
    EXPECT_EQ(GetParamValue(misses, "G.maxfps"), "");
    EXPECT_EQ(GetParamValue(misses + "G.maxfps=12\r\n", "G.maxfps"), "12");
}

TEST(MakeUpdatePair, SendsOnlyExistingChangedParameters) {
    const std::string reply = "VideoCodec.Ch0.St0.h264.qvalue=10\r\nVideoCodec.Ch0.St0.h264.maxfps=\r\n";
    const std::string group = "VideoCodec.Ch0.St0.h264";
    // An &name=value pair comes back only when the reply holds the parameter under the group with
    // a non-empty current value and the wanted value is non-empty and different; every other case
    // gives an empty string to append.
    EXPECT_EQ(norvane::MakeUpdatePair("qvalue", reply, group, "20"), "&qvalue=20");
    EXPECT_EQ(norvane::MakeUpdatePair("qvalue", reply, group, "10"), "") << "unchanged";
    EXPECT_EQ(norvane::MakeUpdatePair("qvalue", reply, group, ""), "") << "nothing wanted";
    EXPECT_EQ(norvane::MakeUpdatePair("maxfps", reply, group, "5"), "") << "device has no current value";
    EXPECT_EQ(norvane::MakeUpdatePair("pcount", reply, group, "5"), "") << "device lacks the parameter";
}

// ScaleToRange maps a percentage from 1 to 100 onto the range; 0 gives the minimum, more than 100
// the maximum, and an empty or reversed range its minimum.
TEST(StreamRanges, ScaleAndClamp) {
    const norvane::STREAM_RANGE quality{1, 255};
    EXPECT_EQ(norvane::ScaleToRange(quality, 1), 1u);
    EXPECT_EQ(norvane::ScaleToRange(quality, 100), 255u);
    EXPECT_EQ(norvane::ScaleToRange(quality, 50), 127u);  // 1 + trunc(254 * 49 / 99 + 0.5)
    EXPECT_EQ(norvane::ScaleToRange(quality, 0), 1u) << "0 gives the minimum";
    EXPECT_EQ(norvane::ScaleToRange(quality, 1000000), 255u) << "beyond 100 stays inside";
    EXPECT_EQ(norvane::ScaleToRange({7, 7}, 60), 7u) << "empty range";
    EXPECT_EQ(norvane::ScaleToRange({9, 3}, 60), 9u) << "reversed range";
    // The full 32-bit span scales without overflow: 100 percent gives exactly the maximum.
    EXPECT_EQ(norvane::ScaleToRange({0, 4000000000u}, 100), 4000000000u);

    // ClampToRange pulls a value into the range; with the minimum above the maximum the value
    // comes back unchanged.
    EXPECT_EQ(norvane::ClampToRange({0, 127}, 200), 127u);
    EXPECT_EQ(norvane::ClampToRange({10, 127}, 3), 10u);
    EXPECT_EQ(norvane::ClampToRange({5, 5}, 3), 5u);
    EXPECT_EQ(norvane::ClampToRange({9, 3}, 100), 100u) << "reversed range leaves the value";
}

// Expected outcome of one lookup: whether a record is found, how many resolutions it lists, and
// its bit-rate range.
struct CapsCase {
    const char* reason;
    std::string text;
    std::string codec;
    bool found;
    size_t resolutions;
    norvane::STREAM_RANGE bitRate;
};

TEST(StreamCapabilityText, FindsOneCodecRecord) {
    // Each record is codec(resolutions;range;range;range;range), records split by blanks and
    // resolutions by commas; the bit rate is the third range, 128-8192 for h264.
    const std::string text =
        "h264(1920x1080,hd720,640x480;1-255;1-30;128-8192;0-63) mpeg4(640x480;1-31;1-25;64-2048;"
        "0-50) mjpeg(vga;0-100;1-15;0-0;0-0)";
    // A record is refused whole when its codec name is glued to a preceding word, its parenthesis
    // is unclosed, fewer than four ranges follow, a range lacks its dash, a number needs more than
    // 32 bits, a resolution carries extra characters such as &a=b, or a dimension is zero.
    const CapsCase cases[] = {
        {"H.264 record", text, "h264", true, 3, {128, 8192}},
        {"MPEG-4 record", text, "mpeg4", true, 1, {64, 2048}},
        {"MJPEG record with an alias", text, "mjpeg", true, 1, {0, 0}},
        {"codec not offered", "mjpeg(vga;0-100;1-15;0-0;0-0)", "h264", false, 0, {}},
        {"prefix glued to another word", "xh264(640x480;1-2;1-2;1-2;1-2)", "h264", false, 0, {}},
        {"unclosed record", "h264(640x480;1-2;1-2;1-2;1-2", "h264", false, 0, {}},
        {"missing range", "h264(640x480;1-2;1-2;1-2)", "h264", false, 0, {}},
        {"range without dash", "h264(640x480;12;1-2;1-2;1-2)", "h264", false, 0, {}},
        {"number beyond 32 bits", "h264(640x480;1-99999999999;1-2;1-2;1-2)", "h264", false, 0, {}},
        {"resolution that would inject a parameter", "h264(640x480&a=b;1-2;1-2;1-2;1-2)", "h264", false, 0, {}},
        {"zero-sized resolution", "h264(0x480;1-2;1-2;1-2;1-2)", "h264", false, 0, {}},
        {"empty text", "", "h264", false, 0, {}},
    };
    for (const CapsCase& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto caps = norvane::FindStreamCaps(c.text, c.codec);
        // ASSERT leaves the test on a mismatch, so caps is read below only when its presence is as
        // expected.
        ASSERT_EQ(caps.has_value(), c.found);
        if (!caps)
            continue;
        EXPECT_EQ(caps->resolutions.size(), c.resolutions);
        EXPECT_EQ(caps->bitRate.minimum, c.bitRate.minimum);
        EXPECT_EQ(caps->bitRate.maximum, c.bitRate.maximum);
    }
    // An alias such as vga is kept as text beside the width and height it resolves to.
    const auto mjpeg = norvane::FindStreamCaps(text, "mjpeg");
    ASSERT_TRUE(mjpeg);
    EXPECT_EQ(mjpeg->resolutions[0].width, 640u);
    EXPECT_EQ(mjpeg->resolutions[0].height, 576u);
    EXPECT_EQ(mjpeg->resolutions[0].text, "vga");
}

}  // namespace

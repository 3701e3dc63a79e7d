/*
 * Checks two guards that run on raw XML text before any parsing. CheckXmlShape sorts a buffer into
 * Acceptable, TooDeep, TooLarge, Malformed or Empty under an XmlLimits byte and depth cap.
 * NormalizeXmlEncoding turns UTF-16 input into UTF-8 and reports whether it converted anything.
 * The shape cases are table-driven, so each failure is traced with its own reason. Together they
 * fix which markup counts as nesting: quoted attribute values, comments, CDATA, processing
 * instructions and a doctype's internal subset open and close nothing.
 */
#include "platform/xml_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane::platform {
namespace {

TEST(XmlShape, CountsWhatTheDomWouldNest) {
    // A depth cap of 3 means three nested open elements pass and a fourth is refused, as the first
    // two cases show.
    const XmlLimits limits{.maxBytes = 1024, .maxDepth = 3};
    struct Case {
        std::string text;
        XmlShape shape;
        const char* why;
    };
    // Input left unterminated is not reported as Malformed when its open elements already pass the
    // cap: several cases end with elements still open and expect TooDeep. The size case is all
    // blanks, so it also shows that TooLarge is decided ahead of Empty.
    const Case cases[] = {
        {"<a><b><c/></b></a>", XmlShape::Acceptable, "three levels, the last self-closing"},
        {"<a><b><c><d/></c></b></a>", XmlShape::TooDeep, "a self-closing leaf is still a level"},
        {"<a></a><a><b><c></c></b></a>", XmlShape::Acceptable, "end tags bring the depth back"},
        {"<a><b x='/>'><c></c></b></a>", XmlShape::Acceptable, "'/>' inside a quoted value closes nothing"},
        {"<a><b><c x=\">\"><d>", XmlShape::TooDeep, "'>' inside a quoted value ends nothing"},
        {"<a><!-- </a></a> --><b><c><d>", XmlShape::TooDeep, "end tags in a comment do not count"},
        {"<a><![CDATA[</a></a>]]><b><c><d>", XmlShape::TooDeep, "end tags in CDATA do not count"},
        {"<a><?pi </a></a>?><b><c><d>", XmlShape::TooDeep, "end tags in a processing instruction do not count"},
        {"<?xml version='1.0'?><a><b><c/></b></a>", XmlShape::Acceptable, "a closed declaration holds nothing"},
        {"<?xml version='1.0'><a><b><c/></b></a>", XmlShape::TooDeep, "an unclosed declaration holds the rest"},
        {"<!DOCTYPE a [<!ELEMENT a ANY>]><a><b><c/></b></a>", XmlShape::Acceptable, "internal subset skipped"},
        {"\xEF\xBB\xBF<a/>", XmlShape::Acceptable, "byte-order mark before the root"},
        {"<a/>tail", XmlShape::Malformed, "text after the root"},
        {"head<a/>", XmlShape::Malformed, "text before the root"},
        {" \r\n", XmlShape::Empty, "white space only"},
        {std::string(1025, ' '), XmlShape::TooLarge, "one byte over the size limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CheckXmlShape(c.text, limits), c.shape) << c.text;
    }
}

TEST(XmlShape, NormalizesUtf16ToUtf8) {
    std::string out;
    bool converted = false;
    // "<a>é</a>" in UTF-16 big-endian with its byte-order mark.
    const std::string big("\xFE\xFF\0<\0a\0>\0\xE9\0<\0/\0a\0>", 18);
    ASSERT_TRUE(NormalizeXmlEncoding(big, 100, out, converted));
    EXPECT_TRUE(converted);
    EXPECT_EQ(out, "<a>\xC3\xA9</a>");

    // Without a mark, recognised by the zero byte after "<".
    const std::string little("<\0a\0/\0>\0", 8);
    ASSERT_TRUE(NormalizeXmlEncoding(little, 100, out, converted));
    EXPECT_EQ(out, "<a/>");

    // A lone low surrogate, an odd length, UTF-32 and output past the limit
    // are refused.
    EXPECT_FALSE(NormalizeXmlEncoding(std::string("\xFF\xFE\x00\xDC", 4), 100, out, converted));
    EXPECT_FALSE(NormalizeXmlEncoding(std::string("\xFF\xFE<\0a", 5), 100, out, converted));
    EXPECT_FALSE(NormalizeXmlEncoding(std::string("<\0\0\0", 4), 100, out, converted));
    // The little-endian input converts to the four bytes of "<a/>", which exceed a limit of 3.
    EXPECT_FALSE(NormalizeXmlEncoding(little, 3, out, converted));

    // Plain UTF-8 comes back unchanged and leaves converted false.
    ASSERT_TRUE(NormalizeXmlEncoding("<a/>", 100, out, converted));
    EXPECT_FALSE(converted);
    EXPECT_EQ(out, "<a/>");
}

}  // namespace
}  // namespace norvane::platform

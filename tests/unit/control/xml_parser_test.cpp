/*
 * Exercises CXMLParser, which holds at most one loaded document and answers XPath queries on it
 * through GetNodeText, GetNodeTexts and NodeExists. A document comes in through LoadXml or
 * LoadFile and must be released with Unload before another can be loaded. Every refusal leaves the
 * parser unloaded, with queries answering empty: bad markup, oversized or overdeep input,
 * unsupported encodings and a malformed namespace declaration alike. Queries that match nothing,
 * or cannot be read as XPath, also answer empty rather than failing.
 */
#include "control/xml_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

// A memory card summary in the shape devices send, indented freely.
constexpr const char* kSummary = R"(<?xml version="1.0" encoding="UTF-8"?>
<Params>
  <Summary>
    <Number>3</Number>
    <Date earliest="20261201000000">
      20261212093000
    </Date>
    <Token>b</Token>
    <Token>c</Token>
    <Token>a</Token>
  </Summary>
</Params>
)";

// Puts scratch files in the system temporary directory under a fixed prefix plus the given name,
// so one name always maps to the same path.
std::string TemporaryPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("fennocap_xml_parser_" + name)).string();
}

TEST(XmlParser, AnswersXPathQueries) {
    CXMLParser parser;
    ASSERT_TRUE(parser.LoadXml(kSummary));
    EXPECT_TRUE(parser.IsLoaded());
    EXPECT_EQ(parser.GetPath(), "");
    EXPECT_EQ(parser.GetNodeText("Params/Summary/Number"), "3");
    EXPECT_EQ(parser.GetNodeText("/Params/Summary/Date"), "20261212093000") << "surrounding white space trimmed";
    EXPECT_EQ(parser.GetNodeText("Params/Summary/Date/@earliest"), "20261201000000");
    // GetNodeText takes the first match in document order, while GetNodeTexts returns every match
    // sorted: the Tokens appear as b, c, a but come back as a, b, c.
    EXPECT_EQ(parser.GetNodeText("Params/Summary/Token"), "b") << "first in document order";
    EXPECT_EQ(parser.GetNodeTexts("Params/Summary/Token"), (std::vector<std::string>{"a", "b", "c"}));
    // The predicate filters Summary by a child's text before the path goes on to Number.
    EXPECT_EQ(parser.GetNodeText("Params/Summary[Token='c']/Number"), "3");
    EXPECT_TRUE(parser.NodeExists("//Token"));
    EXPECT_FALSE(parser.NodeExists("Params/Missing"));
    EXPECT_EQ(parser.GetNodeText("Params/Missing"), "");
    EXPECT_TRUE(parser.GetNodeTexts("Params/Missing").empty());
}

TEST(XmlParser, MalformedExpressionsSelectNothing) {
    CXMLParser parser;
    ASSERT_TRUE(parser.LoadXml(kSummary));
    // Each string is empty, cut off or unbalanced as XPath, and all three query methods must treat
    // it as selecting no node.
    for (const char* xpath : {"", "Params[", "///", "Params/Summary/@", "count(", "Params/Summary/Number)"}) {
        SCOPED_TRACE(xpath);
        EXPECT_EQ(parser.GetNodeText(xpath), "");
        EXPECT_TRUE(parser.GetNodeTexts(xpath).empty());
        EXPECT_FALSE(parser.NodeExists(xpath));
    }
}

TEST(XmlParser, HoldsOneDocumentAtATime) {
    CXMLParser parser;
    ASSERT_TRUE(parser.LoadXml("<A><V>first</V></A>"));
    // A second load while a document is held is refused, and the first document stays queryable.
    EXPECT_FALSE(parser.LoadXml("<A><V>second</V></A>"));
    EXPECT_EQ(parser.GetNodeText("A/V"), "first");
    parser.Unload();
    EXPECT_FALSE(parser.IsLoaded());
    EXPECT_EQ(parser.GetNodeText("A/V"), "");
    EXPECT_FALSE(parser.NodeExists("A"));
    ASSERT_TRUE(parser.LoadXml("<A><V>second</V></A>"));
    EXPECT_EQ(parser.GetNodeText("A/V"), "second");
}

TEST(XmlParser, RefusesBadInputWithoutHarm) {
    struct Case {
        std::string xml;
        const char* why;
    };
    const Case cases[] = {
        {"", "empty"},
        {"  \r\n\t", "white space only"},
        {"<A><B></A>", "mismatched end tag"},
        {"<A>", "unterminated"},
        {"just text", "no element"},
        {"<A></A><B></B>", "two roots"},
        {std::string("<A>\0</A>", 8), "NUL byte inside"},
        {"<A b='1' b='2'/>", "duplicate attribute"},
        {"<?xml version='1.0'?>", "declaration only"},
        {"<A/>trailing text", "text beside the root"},
        {std::string("\xFF\xFE<\0A\0", 6), "truncated UTF-16"},
        {std::string("\0\0\xFE\xFF", 4), "UTF-32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh parser per case, so no case starts with a document already loaded.
        CXMLParser parser;
        EXPECT_FALSE(parser.LoadXml(c.xml));
        EXPECT_FALSE(parser.IsLoaded());
        EXPECT_EQ(parser.GetNodeText("A"), "");
        // A refused load leaves the parser free for the next document.
        EXPECT_TRUE(parser.LoadXml("<A>ok</A>"));
    }
}

TEST(XmlParser, RefusesDeepOrHugeDocumentsBeforeBuildingThem) {
    // A million levels would overflow the stack when a built tree is freed;
    // the refusal must come from the scan, not from the DOM.
    std::string deep;
    for (int level = 0; level < 1'000'000; ++level) {
        deep += "<a>";
    }
    // Neither the unclosed nor the closed form of the million-level document may be accepted.
    CXMLParser parser;
    EXPECT_FALSE(parser.LoadXml(deep));
    for (int level = 0; level < 1'000'000; ++level) {
        deep += "</a>";
    }
    EXPECT_FALSE(parser.LoadXml(deep));

    // Depth hidden from a naive scan: inside attributes and comments '<' and
    // '>' do not count, but real elements behind them do.
    std::string tricky = "<r>";
    // Each pass opens a real element whose quoted '>' and following comment must be skipped, so
    // the true depth reaches 201 counting the root.
    for (int level = 0; level < 200; ++level) {
        tricky += "<a x='>'><!-- <b> -->";
    }
    EXPECT_FALSE(parser.LoadXml(tricky));

    std::string shallow = "<r>";
    // Each pass adds one self-closing element plus markup that only looks like tags, so the depth
    // never goes past two.
    for (int level = 0; level < 100; ++level) {
        shallow += "<a x='<b>'/><![CDATA[<c><c><c>]]><!-- <d><d> --><?pi <e>?>";
    }
    shallow += "</r>";
    EXPECT_TRUE(parser.LoadXml(shallow)) << "markup that opens no element does not count as depth";
    parser.Unload();

    std::string nested(100 * 3, ' ');
    nested.clear();
    for (int level = 0; level < 100; ++level)
        nested += "<a>";
    for (int level = 0; level < 100; ++level)
        nested += "</a>";
    EXPECT_TRUE(parser.LoadXml(nested)) << "a hundred levels is still a document";
    parser.Unload();

    std::string huge = "<r>";
    // Each item adds 29 bytes, and the loop stops once the text reaches 5 MiB.
    while (huge.size() < 5u * 1024 * 1024) {
        huge += "<item>0123456789abcdef</item>";
    }
    huge += "</r>";
    EXPECT_FALSE(parser.LoadXml(huge));
}

TEST(XmlParser, ReadsUtf16Replies) {
    const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><A><V>\u00e9t\u00e9</V></A>";
    std::string little("\xFF\xFE", 2);
    // Writes each code unit low byte first after the little-endian mark, so the loader must detect
    // UTF-16 itself and turn é into its two-byte UTF-8 form.
    for (const char16_t unit : text) {
        little.push_back(static_cast<char>(unit & 0xFF));
        little.push_back(static_cast<char>(unit >> 8));
    }
    CXMLParser parser;
    ASSERT_TRUE(parser.LoadXml(little));
    EXPECT_EQ(parser.GetNodeText("A/V"), "\xC3\xA9t\xC3\xA9");
}

TEST(XmlParser, LoadsFiles) {
    const std::string path = TemporaryPath("file.xml");
    {
        std::ofstream file(path, std::ios::binary);
        file << kSummary;
    }
    CXMLParser parser;
    // An empty path, a missing file and a directory are each refused before any document is held.
    EXPECT_FALSE(parser.LoadFile(""));
    EXPECT_FALSE(parser.LoadFile(TemporaryPath("missing.xml")));
    EXPECT_FALSE(parser.LoadFile(std::filesystem::temp_directory_path().string())) << "a directory";
    ASSERT_TRUE(parser.LoadFile(path));
    EXPECT_EQ(parser.GetPath(), path);
    EXPECT_EQ(parser.GetNodeText("Params/Summary/Number"), "3");
    EXPECT_FALSE(parser.LoadFile(path)) << "already holding a document";
    parser.Unload();
    EXPECT_EQ(parser.GetPath(), "");

    // Past the size limit even when read as UTF-16: refused without parsing.
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << "<r>";
        const std::string chunk(64 * 1024, ' ');
        // 144 chunks of 64 KiB give 9 MiB of blanks, plus seven bytes of tags.
        for (int i = 0; i < 9 * 16; ++i) {
            file << chunk;
        }
        file << "</r>";
    }
    EXPECT_FALSE(parser.LoadFile(path));
    EXPECT_FALSE(parser.IsLoaded());
    std::remove(path.c_str());
}

TEST(XmlParser, NamespaceDeclarationsMustBeWellFormed) {
    CXMLParser parser;
    // The second argument supplies namespace declarations, with which the prefixed path resolves.
    EXPECT_TRUE(parser.LoadXml("<a:R xmlns:a='urn:x'><a:V>1</a:V></a:R>", "xmlns:a='urn:x'"));
    EXPECT_EQ(parser.GetNodeText("a:R/a:V"), "1");
    parser.Unload();
    // An unquoted URI makes the declaration malformed, and the load is refused even though the
    // document uses no namespace.
    EXPECT_FALSE(parser.LoadXml("<R/>", "xmlns:a=urn:x"));
    EXPECT_FALSE(parser.IsLoaded());
}

}  // namespace
}  // namespace norvane

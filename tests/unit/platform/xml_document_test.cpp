/*
 * Checks XmlDocument. It covers loading from text or a file, XPath queries for texts, attributes
 * and existence, and selection namespaces. It also covers plain element paths (FindElementText,
 * SetElementText, RemoveElement, CountChildElements) and Save. Loading under XmlLimits must refuse
 * malformed, oversized or over-deep input and leave the document empty. The document built with
 * default arguments trims selected text; Whitespace::Preserve keeps stored blanks.
 */
#include "platform/xml_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace norvane::platform {
namespace {

constexpr const char kReply[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Summary xmlns:s=\"urn:example\">\n"
    "  <Card state=\"ready\">\n"
    "    <Name>  front door  </Name>\n"
    "    <Size>1024</Size>\n"
    "  </Card>\n"
    "  <Card state=\"full\"><Name>back</Name><Size>0</Size></Card>\n"
    "  <s:Extra>x</s:Extra>\n"
    "</Summary>\n";

TEST(PlatformXmlDocumentTest, SelectsTextsAndAttributesByXPath) {
    XmlDocument document;
    ASSERT_TRUE(document.LoadText(kReply));
    std::string text;
    EXPECT_TRUE(document.SelectText("/Summary/Card[1]/Name", text));
    EXPECT_EQ(text, "front door") << "device replies are trimmed";
    EXPECT_TRUE(document.SelectText("/Summary/Card[2]/@state", text));
    EXPECT_EQ(text, "full");
    EXPECT_EQ(document.SelectTexts("//Card/Size"), (std::vector<std::string>{"1024", "0"}));
    EXPECT_TRUE(document.Exists("/Summary/Card[@state='ready']"));
    EXPECT_FALSE(document.Exists("/Summary/Missing"));
    EXPECT_FALSE(document.Exists("/Summary/Card[")) << "a malformed expression selects nothing";
    EXPECT_TRUE(document.SetSelectionNamespaces("xmlns:s='urn:example'"));
    EXPECT_TRUE(document.SelectText("/Summary/s:Extra", text));
    EXPECT_EQ(text, "x");
    EXPECT_FALSE(document.SetSelectionNamespaces("not a declaration"));
    // "/" counts the root's children, two Card elements and s:Extra, which gives 3.
    EXPECT_EQ(document.CountChildElements("/"), 3u);
    // FindElementText takes a plain path below the root rather than XPath and yields the first
    // match, the first Card's Size.
    EXPECT_TRUE(document.FindElementText("/Card/Size", text));
    EXPECT_EQ(text, "1024");
}

TEST(PlatformXmlDocumentTest, RefusesMalformedOversizedAndOverDeepInput) {
    XmlLimits limits;
    limits.maxBytes = 4096;
    limits.maxDepth = 8;
    XmlDocument document(XmlDocument::Whitespace::Trim, limits);
    std::string deep;
    // Nine nested a elements, one level more than maxDepth 8.
    for (int i = 0; i < 9; ++i)
        deep += "<a>";
    for (int i = 0; i < 9; ++i)
        deep += "</a>";
    struct Case {
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "empty"},
        {"<a><b></a>", "unbalanced"},
        {"<a/><b/>", "two roots"},
        {"<a x='1' x='2'/>", "attribute given twice"},
        {"text<a/>", "text outside the root"},
        {deep, "deeper than the limit"},
        {"<a>" + std::string(5000, 'x') + "</a>", "larger than the limit"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(document.LoadText(c.text)) << c.reason;
        // A failed load must leave no earlier or partial tree behind.
        EXPECT_TRUE(document.IsEmpty()) << c.reason;
    }
    // substr(3, size - 7) drops one "<a>" from the front and one "</a>" from the back: for the
    // 63-character text it keeps 56 characters, leaving eight levels.
    EXPECT_TRUE(document.LoadText(deep.substr(3, deep.size() - 7))) << "eight levels are allowed";
}

TEST(PlatformXmlDocumentTest, BuildsEditsAndSavesAStoredDocument) {
    const auto path = std::filesystem::temp_directory_path() / "fennocap_platform_xml_test.xml";
    // Removing any existing file first means a leftover file cannot make the later LoadFile
    // succeed.
    std::filesystem::remove(path);
    {
        XmlDocument document(XmlDocument::Whitespace::Preserve);
        ASSERT_TRUE(document.CreateNew("Presets"));
        EXPECT_FALSE(document.CreateNew("two words")) << "not a plain name";
        ASSERT_TRUE(document.CreateNew("Presets"));
        // Missing elements along the path are created, and the blanks around the text are kept
        // because the document uses Preserve.
        EXPECT_TRUE(document.SetElementText("/Channel01/Item000/Name", "  Gate  "));
        EXPECT_TRUE(document.SetElementText("/Channel01/Item001/Name", "Yard & <lane>"));
        // Setting an existing path replaces its text, so Item001 stays a single element and the
        // count below is 2.
        EXPECT_TRUE(document.SetElementText("/Channel01/Item001/Name", "Yard"));
        // An element name that starts with a digit is refused.
        EXPECT_FALSE(document.SetElementText("/Channel01/1bad", "x"));
        EXPECT_EQ(document.CountChildElements("/Channel01"), 2u);
        ASSERT_TRUE(document.Save(path.string()));
    }
    XmlDocument reloaded(XmlDocument::Whitespace::Preserve);
    ASSERT_TRUE(reloaded.LoadFile(path.string()));
    std::string text;
    EXPECT_TRUE(reloaded.FindElementText("/Channel01/Item000/Name", text));
    EXPECT_EQ(text, "  Gate  ") << "stored text keeps its blanks";
    EXPECT_TRUE(reloaded.FindElementText("/Channel01/Item001/Name", text));
    EXPECT_EQ(text, "Yard");
    EXPECT_TRUE(reloaded.RemoveElement("/Channel01/Item000"));
    EXPECT_FALSE(reloaded.ElementExists("/Channel01/Item000"));
    EXPECT_FALSE(reloaded.RemoveElement("/")) << "the root stays";
    EXPECT_EQ(reloaded.CountChildElements("/Channel01"), 1u);
    std::filesystem::remove(path);
    // Once the file is deleted, loading it fails.
    EXPECT_FALSE(reloaded.LoadFile(path.string()));
}

}  // namespace
}  // namespace norvane::platform

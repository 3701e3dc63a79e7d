/*
 * Exercises CXMLSettingsAPI, an XML settings file in a given directory whose elements are
 * addressed by slash-separated paths written as printf-style formats. Open on a missing or empty
 * file reports NotFound but remembers the path, CreateNew then writes a file with the given root,
 * and a second Open loads it. Opens nest and Close returns how many remain. Each test works in a
 * temporary directory of its own.
 */
#include "base/xml_settings_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class SettingsDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test so tests never share files; clearing it first removes anything left
        // by an earlier run.
        directory_ = std::filesystem::temp_directory_path() / (std::string("fennocap_document_") + info->name());
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string Directory() const { return directory_.string(); }
    std::string FileText(const char* name) const {
        // Binary mode returns the bytes as written, so the XML declaration is compared exactly.
        std::ifstream file(directory_ / name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::filesystem::path directory_;
};

// The preset storage's sequence: the open fails on a new file, the owner
// creates one with its root, opens again, and keeps entries by path.
TEST_F(SettingsDocumentTest, CreatesWritesAndReadsBackAFile) {
    CXMLSettingsAPI document(Directory());
    EXPECT_EQ(document.Open(nullptr), CXMLSettingsAPI::Result::InvalidArgument);
    // The failed open still sets the file path that CreateNew writes to.
    ASSERT_EQ(document.Open("presets.xml"), CXMLSettingsAPI::Result::NotFound);
    EXPECT_EQ(document.GetFilePath(), Directory() + "/presets.xml");
    ASSERT_TRUE(document.CreateNew("IPCamera"));
    EXPECT_EQ(FileText("presets.xml").rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    ASSERT_EQ(document.Open("presets.xml"), CXMLSettingsAPI::Result::Ok);

    // %.2u and %.3u pad with zeros, so the path becomes /PtzChannel01/Preposition000/Name.
    EXPECT_TRUE(
        document.SetValue(std::wstring(L"Gate \u00e9"), "/%s%.2u/%s%.3u/Name", "PtzChannel", 1u, "Preposition", 0u));
    EXPECT_TRUE(document.SetValue(std::string("4"), "/PtzChannel01/Preposition000/Slot"));
    EXPECT_TRUE(document.SetValue(std::wstring(L"  "), "/PtzChannel01/Preposition001/Name"));
    EXPECT_TRUE(document.SetValue(std::string("7"), "/PtzChannel01/Preposition001/Slot"));
    EXPECT_TRUE(document.SetValue(std::string("5"), "/PtzChannel01/Preposition000/Slot")) << "overwrite";
    // Overwriting Slot adds no element, so PtzChannel01 keeps two children, Preposition000 and
    // Preposition001.
    EXPECT_EQ(document.GetChildCount("/PtzChannel01"), 2u);
    ASSERT_TRUE(document.Save());
    // 0 means no opens remain, so the document is closed.
    EXPECT_EQ(document.Close(), 0);
    EXPECT_FALSE(document.IsOpen());
    EXPECT_FALSE(document.Save()) << "not open";

    CXMLSettingsAPI reopened(Directory());
    ASSERT_EQ(reopened.Open("presets.xml"), CXMLSettingsAPI::Result::Ok);
    std::wstring name;
    EXPECT_TRUE(reopened.GetValue(name, "/PtzChannel01/Preposition000/Name"));
    EXPECT_EQ(name, L"Gate \u00e9");
    std::string slot;
    EXPECT_TRUE(reopened.GetValue(slot, "/PtzChannel01/Preposition000/Slot"));
    EXPECT_EQ(slot, "5");
    EXPECT_TRUE(reopened.GetValue(name, "/PtzChannel01/Preposition001/Name"));
    EXPECT_EQ(name, L"  ") << "white space of a value survives the file";

    EXPECT_FALSE(reopened.GetValue(name, "/PtzChannel01/Preposition009/Name"));
    // A failed read empties the output instead of leaving the previous Name.
    EXPECT_EQ(name, L"");
    EXPECT_TRUE(reopened.NodeExists("/PtzChannel01/Preposition001"));
    EXPECT_TRUE(reopened.RemoveNode("/PtzChannel01/Preposition001"));
    EXPECT_FALSE(reopened.NodeExists("/PtzChannel01/Preposition001"));
    EXPECT_FALSE(reopened.RemoveNode("/PtzChannel01/Preposition001")) << "already gone";
    EXPECT_FALSE(reopened.RemoveNode("/")) << "the root stays";
    EXPECT_TRUE(reopened.RemoveNode("/PtzChannel01"));
    // Removing the channel takes its remaining child with it, leaving the root empty.
    EXPECT_EQ(reopened.GetChildCount("/"), 0u);
}

TEST_F(SettingsDocumentTest, OpenCountsAndRefusals) {
    {
        std::ofstream empty(directory_ / "empty.xml");
        std::ofstream broken(directory_ / "broken.xml");
        broken << "<IPCamera><PtzChannel01>";
        std::ofstream good(directory_ / "good.xml");
        good << "<IPCamera/>";
    }
    // A trailing slash on the directory is accepted.
    CXMLSettingsAPI document(Directory() + "/");
    EXPECT_EQ(document.Open("empty.xml"), CXMLSettingsAPI::Result::NotFound) << "an empty file counts as missing";
    EXPECT_EQ(document.Open("broken.xml"), CXMLSettingsAPI::Result::LoadFailed);
    EXPECT_FALSE(document.CreateNew("IPCamera\"/><x")) << "not an element name";
    EXPECT_EQ(document.Open("good.xml"), CXMLSettingsAPI::Result::Ok);
    // A second Open of the same file succeeds and raises the count to two; a different file while
    // open is Busy.
    EXPECT_EQ(document.Open("good.xml"), CXMLSettingsAPI::Result::Ok);
    EXPECT_EQ(document.Open("broken.xml"), CXMLSettingsAPI::Result::Busy);
    EXPECT_FALSE(document.CreateNew("IPCamera")) << "never over an open document";
    EXPECT_EQ(document.Close(), 1);
    EXPECT_TRUE(document.IsOpen());
    EXPECT_EQ(document.Close(), 0);
    EXPECT_FALSE(document.IsOpen());
    EXPECT_EQ(document.Close(), 0);
}

TEST_F(SettingsDocumentTest, PathsAreBoundedAndPlain) {
    CXMLSettingsAPI document(Directory());
    ASSERT_EQ(document.Open("x.xml"), CXMLSettingsAPI::Result::NotFound);
    ASSERT_TRUE(document.CreateNew("IPCamera"));
    ASSERT_EQ(document.Open("x.xml"), CXMLSettingsAPI::Result::Ok);

    // 1023 characters fit; one more would be cut to a different element.
    const std::string fits = "/" + std::string(1022, 'a');
    const std::string tooLong = fits + "b";
    // %s passes the path through as given, so its length is exactly 1023 or 1024.
    EXPECT_TRUE(document.SetValue(std::string("1"), "%s", fits.c_str()));
    EXPECT_FALSE(document.SetValue(std::string("1"), "%s", tooLong.c_str()));
    EXPECT_FALSE(document.NodeExists("%s", tooLong.c_str()));

    // Only plain element names are taken: indexes, attributes, parent steps, names starting with a
    // digit, blanks and wildcards are refused for writing and lookup alike.
    for (const char* path : {"/a[1]", "/a/@b", "/a/../b", "/a/1b", "/a b", "/*"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(document.SetValue(std::string("1"), "%s", path));
        EXPECT_FALSE(document.NodeExists("%s", path));
    }
    // Element paths deeper than any document the loader accepts are refused
    // too, so a saved file can always be opened again.
    std::string deep;
    for (int level = 0; level < 200; ++level)
        deep += "/d";
    EXPECT_FALSE(document.SetValue(std::string("1"), "%s", deep.c_str()));
    // The refused deep path wrote nothing, so the saved file opens again.
    EXPECT_TRUE(document.Save());
    document.Close();
    EXPECT_EQ(document.Open("x.xml"), CXMLSettingsAPI::Result::Ok);
}

}  // namespace

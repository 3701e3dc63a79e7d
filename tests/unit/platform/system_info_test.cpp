/*
 * Checks the system-info helpers: ParseFileVersion's accepted and refused texts, GetFileVersion,
 * the executable directory, the processor count, and the start and stop count of the network
 * layer. On Windows GetFileVersion reads a library's version resource. Elsewhere only the host
 * library has a version, read from the environment variable named kHostLibraryVersionVariable.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/network.h"

namespace norvane::platform {
namespace {

TEST(FileVersionTest, ParsesPresentedVersions) {
    struct Row {
        const char* text;
        bool valid;
        FileVersion version;
        const char* reason;
    };
    // Accepted texts have two to four dot-separated decimal parts, each at most 65535, with no
    // blanks or letters. Parts that are left out read as 0.
    const Row rows[] = {
        {"6.3", true, {6, 3, 0, 0}, "major and minor"},
        {"5.11.2", true, {5, 11, 2, 0}, "with build"},
        {"7.0.1234.5", true, {7, 0, 1234, 5}, "all four parts"},
        {"65535.65535", true, {65535, 65535, 0, 0}, "largest parts"},
        {"6", false, {}, "minor missing"},
        {"6.", false, {}, "empty minor"},
        {".3", false, {}, "empty major"},
        {"6.3.1.2.3", false, {}, "five parts"},
        {"6.65536", false, {}, "part beyond 16 bits"},
        {"6.3 ", false, {}, "trailing blank"},
        {"v6.3", false, {}, "letters"},
        {"", false, {}, "empty"},
    };
    for (const Row& row : rows) {
        // The version is filled with 9s first, so a valid row proves that every part was written,
        // the zero defaults included.
        FileVersion version{9, 9, 9, 9};
        EXPECT_EQ(ParseFileVersion(row.text, version), row.valid) << row.text << ": " << row.reason;
        if (row.valid) {
            EXPECT_EQ(version.major, row.version.major) << row.text;
            EXPECT_EQ(version.minor, row.version.minor) << row.text;
            EXPECT_EQ(version.build, row.version.build) << row.text;
            EXPECT_EQ(version.revision, row.version.revision) << row.text;
        }
    }
}

#ifdef _WIN32
// Windows reads the version resource of the file itself.
TEST(FileVersionTest, ReadsTheVersionResourceOfALibrary) {
    FileVersion version;
    EXPECT_TRUE(GetFileVersion("kernel32.dll", version));
    EXPECT_GE(version.major, 5);
    EXPECT_FALSE(GetFileVersion("talvoren.dll", version)) << "no such library here";
    EXPECT_FALSE(GetFileVersion("", version));
}

TEST(SystemInfoTest, ExecutableDirectoryEndsWithASeparator) {
    std::string directory = HostExecutableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '\\');
    EXPECT_GE(ProcessorCount(), 1u);
}
#else
TEST(FileVersionTest, OnlyTheHostLibraryHasAVersion) {
    // The final argument 1 makes setenv overwrite any value already set.
    setenv(kHostLibraryVersionVariable, "6.2.1.0", 1);
    FileVersion version;
    EXPECT_TRUE(GetFileVersion("talvoren.dll", version));
    EXPECT_EQ(version.major, 6);
    EXPECT_EQ(version.minor, 2);
    EXPECT_TRUE(GetFileVersion("Talvoren.dll", version)) << "file names compare without case";
    EXPECT_FALSE(GetFileVersion("other.dll", version));
    // A value that does not parse gives the host library no version.
    setenv(kHostLibraryVersionVariable, "six", 1);
    EXPECT_FALSE(GetFileVersion("talvoren.dll", version));
    // Once the variable is removed, the host library has no version either.
    unsetenv(kHostLibraryVersionVariable);
    EXPECT_FALSE(GetFileVersion("talvoren.dll", version));
}

TEST(SystemInfoTest, ExecutableDirectoryEndsWithASeparator) {
    std::string directory = HostExecutableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.front(), '/');
    EXPECT_EQ(directory.back(), '/');
    EXPECT_GE(ProcessorCount(), 1u);
}
#endif

TEST(NetworkTest, StartAndStopStayPaired) {
    uint32_t before = NetworkStartCount();
    // Each startup that returns 0 raises NetworkStartCount by one, and each cleanup that returns 0
    // lowers it by one, so the two pairs cancel out.
    EXPECT_EQ(NetworkStartup(0x0202), 0);
    EXPECT_EQ(NetworkStartup(0x0202), 0);
    EXPECT_EQ(NetworkStartCount(), before + 2);
    EXPECT_EQ(NetworkCleanup(), 0);
    EXPECT_EQ(NetworkCleanup(), 0);
    EXPECT_EQ(NetworkStartCount(), before);
    // The extra cleanup is only checked when the count started at zero; otherwise it would end a
    // start made elsewhere in the process.
    if (before == 0) {
        EXPECT_NE(NetworkCleanup(), 0) << "a stop without a start is refused";
    }
}

}  // namespace
}  // namespace norvane::platform

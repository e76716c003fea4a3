#include "platform/FolderWalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/TempFolder.h"

namespace platform {
namespace {

using fixtures::TempFolder;
using fixtures::WriteFile;

// Returns the sorted names of all entries the walk yields, so the order on disk does not matter;
// started receives Start's result.
std::vector<std::string> Enumerate(const std::string& pattern, bool* started = nullptr) {
    FolderEnumeration walk;
    std::vector<std::string> names;
    const bool ok = walk.Start(pattern);
    if (started) *started = ok;
    while (ok && walk.HasNext()) {
        walk.Step();
        names.push_back(walk.Name());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FolderWalkTest, EnumerationYieldsEveryEntryWithItsFullPath) {
    TempFolder folder;
    WriteFile(folder / "a.mp4", "x");
    ::mkdir((folder / "sub").c_str(), 0777);
    WriteFile(folder / "sub/inner.mp4", "x");
    // "." and ".." come back as entries, and "sub" comes back without its content.
    EXPECT_EQ(Enumerate(folder.path() + "/*"),
              (std::vector<std::string>{".", "..", "a.mp4", "sub"}));

    FolderEnumeration walk;
    ASSERT_TRUE(walk.Start(folder.path() + "/*"));
    while (walk.HasNext()) {
        walk.Step();
        EXPECT_EQ(walk.FullPath(), folder.path() + "/" + walk.Name());
    }
}

TEST(FolderWalkTest, EnumerationStepReportsWhetherAnotherFollows) {
    TempFolder folder;
    FolderEnumeration walk;
    ASSERT_TRUE(walk.Start(folder.path() + "/*"));
    // Two entries in an empty folder: Step returns true when another one follows.
    EXPECT_TRUE(walk.Step());   // "." or "..", the other follows
    EXPECT_FALSE(walk.Step());  // the last one
    EXPECT_FALSE(walk.HasNext());
}

TEST(FolderWalkTest, EnumerationThatCannotStart) {
    TempFolder folder;
    WriteFile(folder / "file", "x");
    const std::string longFolder = folder.path() + "/" + std::string(260, 'a');
    for (const std::string& pattern : {folder.path() + "/missing/*", folder.path() + "/file/*",
                                       longFolder + "/*", folder.path(), std::string()}) {
        SCOPED_TRACE(pattern);
        bool started = true;
        EXPECT_TRUE(Enumerate(pattern, &started).empty());
        EXPECT_FALSE(started);
    }
}

TEST(FolderWalkTest, FoldersOfAnyLengthAreWalked) {
    TempFolder folder;
    // Over a thousand bytes of Chinese folder names, three bytes a letter.
    std::string path = folder.path();
    std::string chinese;
    // 80 three-byte letters make 240 bytes a level, so five levels add 1205 bytes with their
    // slashes.
    for (int i = 0; i < 80; ++i) chinese += "录";
    for (int level = 0; level < 5; ++level) {
        path += "/" + chinese;
        ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    }
    ASSERT_GT(path.size(), 1000u);
    WriteFile(path + "/a.mp4", "recording");
    bool started = false;
    const std::vector<std::string> names = Enumerate(path + "/*", &started);
    EXPECT_TRUE(started);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.mp4"), 1);
}

}  // namespace
}  // namespace platform

#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/TempFolder.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::WriteFile;

// Collects the name of every entry the walk yields and sorts them, so the expected lists need not
// follow the order the system returns entries in; started, when given, gets Start's result.
std::vector<std::string> Enumerate(const std::string& pattern, bool* started = nullptr) {
    FolderEnumeration walk;
    std::vector<std::string> names;
    const bool ok = walk.Start(pattern);
    if (started) *started = ok;
    // When Start fails, ok is false and the loop never runs, so a walk that did not start yields
    // an empty list.
    while (ok && walk.HasNext()) {
        walk.Step();
        names.push_back(walk.Name());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileSystemTest, EnumerationYieldsEveryEntryWithItsFullPath) {
    TempFolder folder;
    WriteFile(folder / "a.mp4", "x");
    ::mkdir((folder / "sub").c_str(), 0777);
    WriteFile(folder / "sub/inner.mp4", "x");
    // "sub" is listed but "sub/inner.mp4" is not: the walk stays in the one folder the pattern
    // names.
    EXPECT_EQ(Enumerate(folder.path() + "/*"),
              (std::vector<std::string>{".", "..", "a.mp4", "sub"}));

    FolderEnumeration walk;
    ASSERT_TRUE(walk.Start(folder.path() + "/*"));
    while (walk.HasNext()) {
        walk.Step();
        // The full path is the pattern's folder joined by "/" to the name, e.g. folder.path() +
        // "/a.mp4".
        EXPECT_EQ(walk.FullPath(), folder.path() + "/" + walk.Name());
    }
}

TEST(FileSystemTest, EnumerationStepReportsWhetherAnotherFollows) {
    TempFolder folder;
    FolderEnumeration walk;
    ASSERT_TRUE(walk.Start(folder.path() + "/*"));
    // An empty folder holds only "." and "..", so there are exactly two steps, and only the first
    // has another after it.
    EXPECT_TRUE(walk.Step());   // "." or "..", the other follows
    EXPECT_FALSE(walk.Step());  // the last one
    EXPECT_FALSE(walk.HasNext());
}

TEST(FileSystemTest, EnumerationThatCannotStart) {
    TempFolder folder;
    WriteFile(folder / "file", "x");
    const std::string longFolder = folder.path() + "/" + std::string(260, 'a');
    for (const std::string& pattern : {folder.path() + "/missing/*", folder.path() + "/file/*",
                                       longFolder + "/*", folder.path(), std::string()}) {
        SCOPED_TRACE(pattern);
        // Set to true first, so the check below proves that Enumerate wrote false.
        bool started = true;
        EXPECT_TRUE(Enumerate(pattern, &started).empty());
        EXPECT_FALSE(started);
    }
}

TEST(FileSystemTest, FoldersOfAnyLengthAreWalked) {
    TempFolder folder;
    // Over a thousand bytes of Chinese folder names, three bytes a letter.
    std::string path = folder.path();
    std::string chinese;
    // "录" is three bytes in UTF-8, so each level adds 80 × 3 + 1 = 241 bytes, and five levels add
    // 1205 to the temporary folder's path.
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

TEST(FileSystemTest, MoveRenamesKeepingDataAndTime) {
    TempFolder folder;
    WriteFile(folder / "a.mp4", "recording");
    struct stat before;
    ASSERT_EQ(::stat((folder / "a.mp4").c_str(), &before), 0);
    ::mkdir((folder / "dest").c_str(), 0777);
    EXPECT_EQ(MoveFile(folder / "a.mp4", folder / "dest/a.mp4").result, MoveResult::Moved);
    struct stat after;
    ASSERT_EQ(::stat((folder / "dest/a.mp4").c_str(), &after), 0);
    // An unchanged inode shows the file was renamed, not copied and removed.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(Exists(folder / "a.mp4"));
}

TEST(FileSystemTest, MoveNeverReplaces) {
    TempFolder folder;
    WriteFile(folder / "a.mp4", "new");
    ::mkdir((folder / "dest").c_str(), 0777);
    WriteFile(folder / "dest/a.mp4", "old");
    // The existing destination is left alone, and the source keeps its own bytes too.
    EXPECT_EQ(MoveFile(folder / "a.mp4", folder / "dest/a.mp4").result,
              MoveResult::DestinationExists);
    EXPECT_EQ(ReadFile(folder / "a.mp4"), "new");
    EXPECT_EQ(ReadFile(folder / "dest/a.mp4"), "old");
}

TEST(FileSystemTest, MoveIntoMissingFolderFailsAndKeepsTheSource) {
    TempFolder folder;
    WriteFile(folder / "a.mp4", "data");
    // The missing folder is not made for the move, and the source stays where it was.
    EXPECT_EQ(MoveFile(folder / "a.mp4", folder / "missing/a.mp4").result, MoveResult::Failed);
    EXPECT_EQ(ReadFile(folder / "a.mp4"), "data");
}

// The folder a path lies in, however the path is spelt: a folder's path
// given with slashes at its end ("result/") is a name in its parent, not
// the parent itself.
TEST(FileSystemTest, TheParentFolderOfEverySpellingOfAPath) {
    // Slashes at the end are dropped before the last name is taken off: "a//b//" loses "b" and the
    // slashes on both sides of it, leaving "a"; a path with no slash, or an empty one, lies in
    // "."; "/" and "//" have "/" as their parent.
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"name", "."},   {"name/", "."}, {"a/b", "a"},           {"a/b/", "a"},
        {"a//b//", "a"}, {"/a", "/"},    {"/a/", "/"},           {"/", "/"},
        {"//", "/"},     {"", "."},      {"/x/y/z.mp4", "/x/y"}, {"../r/", ".."},
    };
    for (const auto& c : cases) EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
}

TEST(FileSystemTest, CreateFolderMakesOnlyANewFolderInAFolderThatIsThere) {
    TempFolder folder;
    EXPECT_TRUE(CreateFolder(folder / "new"));
    // The second call fails because the folder is already there, and the third because no parent
    // folders are made.
    EXPECT_FALSE(CreateFolder(folder / "new"));
    EXPECT_FALSE(CreateFolder(folder / "missing/new"));
}

// The scan's seconds are told on the clock files are stamped with, in
// seconds: a file written between two readings carries a time between them.
TEST(FileSystemTest, TheCalendarClockIsTheClockOfTheFiles) {
    TempFolder folder;
    const std::int64_t before = CalendarClock();
    WriteFile(folder / "a", "x");
    const std::int64_t after = CalendarClock();
    struct stat info {};
    ASSERT_EQ(::stat((folder / "a").c_str(), &info), 0);
    EXPECT_LE(before, info.st_mtime);
    EXPECT_LE(info.st_mtime, after);
    // Both readings come in whole seconds like st_mtime, and one short write keeps them at most a
    // second apart.
    EXPECT_LE(after - before, 1);
}

}  // namespace
}  // namespace platform

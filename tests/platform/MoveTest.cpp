/*
 * Checks that MoveByPath renames a file within one folder tree, keeping its inode and modification
 * time, and reports DestinationExists rather than replacing a file already at the target. It also
 * checks that a move into a folder that does not exist gives Failed and leaves the source as it
 * was. Each test builds its files in a fresh TempFolder.
 */
#include "platform/Move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/fixtures/TempFolder.h"
#include "tests/platform/MoveByPath.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::WriteFile;

TEST(MoveTest, MoveRenamesKeepingDataAndTime) {
    TempFolder folder;
    WriteFile(folder / "a.mp4", "recording");
    struct stat before;
    ASSERT_EQ(::stat((folder / "a.mp4").c_str(), &before), 0);
    ::mkdir((folder / "dest").c_str(), 0777);
    EXPECT_EQ(MoveByPath(folder / "a.mp4", folder / "dest/a.mp4").result, MoveResult::Moved);
    struct stat after;
    ASSERT_EQ(::stat((folder / "dest/a.mp4").c_str(), &after), 0);
    // An unchanged inode shows the file was renamed, not copied and then deleted.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(Exists(folder / "a.mp4"));
}

TEST(MoveTest, MoveNeverReplaces) {
    TempFolder folder;
    WriteFile(folder / "a.mp4", "new");
    ::mkdir((folder / "dest").c_str(), 0777);
    WriteFile(folder / "dest/a.mp4", "old");
    // Both files keep their text, so neither side was overwritten.
    EXPECT_EQ(MoveByPath(folder / "a.mp4", folder / "dest/a.mp4").result,
              MoveResult::DestinationExists);
    EXPECT_EQ(ReadFile(folder / "a.mp4"), "new");
    EXPECT_EQ(ReadFile(folder / "dest/a.mp4"), "old");
}

TEST(MoveTest, MoveIntoMissingFolderFailsAndKeepsTheSource) {
    TempFolder folder;
    WriteFile(folder / "a.mp4", "data");
    // No "missing" folder is ever made, so the move has no place to land.
    EXPECT_EQ(MoveByPath(folder / "a.mp4", folder / "missing/a.mp4").result, MoveResult::Failed);
    EXPECT_EQ(ReadFile(folder / "a.mp4"), "data");
}

}  // namespace
}  // namespace platform

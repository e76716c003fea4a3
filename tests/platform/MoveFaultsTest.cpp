// Moves that fail: in every case the recording is whole at its old place or
// whole at its new one, and nothing else is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/FileSystem.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/TmpfsMount.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::TmpfsMount;
using fixtures::WriteFile;
using Names = std::vector<std::string>;

std::string Recording(std::size_t bytes) {
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 31 + i / 7);
    return data;
}

#define REQUIRE_MOUNT(m) \
    if (!(m).mounted()) GTEST_SKIP() << (m).why()

TEST(MoveFaultsTest, DestinationDiskFull) {
    TempFolder root;
    TmpfsMount small(root / "small", "size=64k");
    REQUIRE_MOUNT(small);
    const std::string data = Recording(300 * 1024);
    WriteFile(root / "a.mp4", data);
    EXPECT_EQ(MoveFile(root / "a.mp4", root / "small/a.mp4"), MoveResult::Failed);
    EXPECT_EQ(ReadFile(root / "a.mp4"), data);
    EXPECT_TRUE(ListFolder(root / "small").empty());  // no partial copy, no temporary
}

TEST(MoveFaultsTest, DestinationNotWritable) {
    TempFolder root;
    TmpfsMount readOnly(root / "ro", "size=1m");
    REQUIRE_MOUNT(readOnly);
    ASSERT_TRUE(readOnly.Remount(true));
    WriteFile(root / "a.mp4", "recording");
    EXPECT_EQ(MoveFile(root / "a.mp4", root / "ro/a.mp4"), MoveResult::Failed);
    EXPECT_EQ(ReadFile(root / "a.mp4"), "recording");
}

TEST(MoveFaultsTest, SourceNotWritable) {
    TempFolder root;
    TmpfsMount source(root / "src", "size=1m");
    REQUIRE_MOUNT(source);
    WriteFile(root / "src/a.mp4", "recording");
    ::mkdir((root / "src/dest").c_str(), 0777);
    ASSERT_TRUE(source.Remount(true));
    // Across file systems: the copy is made, the source cannot go, so the
    // copy goes again.
    EXPECT_EQ(MoveFile(root / "src/a.mp4", root / "a.mp4"), MoveResult::Failed);
    EXPECT_FALSE(Exists(root / "a.mp4"));
    // Within the file system: the rename itself is refused.
    EXPECT_EQ(MoveFile(root / "src/a.mp4", root / "src/dest/a.mp4"), MoveResult::Failed);
    EXPECT_EQ(ReadFile(root / "src/a.mp4"), "recording");
    EXPECT_EQ(ListFolder(root.path()), (Names{"src"}));
}

std::string appearing;
void PlaceRival(const std::string& destination) {
    appearing = destination;
    WriteFile(destination, "arrived meanwhile");
}

TEST(MoveFaultsTest, DestinationAppearsDuringTheCopy) {
    TempFolder root;
    TmpfsMount other(root / "other", "size=4m");
    REQUIRE_MOUNT(other);
    const std::string data = Recording(100 * 1024);
    WriteFile(root / "a.mp4", data);
    SetBeforePlaceHookForTest(&PlaceRival);
    const MoveResult result = MoveFile(root / "a.mp4", root / "other/a.mp4");
    SetBeforePlaceHookForTest(nullptr);
    EXPECT_EQ(result, MoveResult::DestinationExists);
    EXPECT_EQ(appearing, root / "other/a.mp4");
    EXPECT_EQ(ReadFile(root / "other/a.mp4"), "arrived meanwhile");
    EXPECT_EQ(ReadFile(root / "a.mp4"), data);
    EXPECT_EQ(ListFolder(root / "other"), Names{"a.mp4"});
}

TEST(MoveFaultsTest, AcrossFileSystemsKeepsDataModeAndTime) {
    TempFolder root;
    TmpfsMount other(root / "other", "size=4m");
    REQUIRE_MOUNT(other);
    const std::string data = Recording(1024 * 1024 + 17);
    WriteFile(root / "a.mp4", data);
    ::chmod((root / "a.mp4").c_str(), 0640);
    struct timespec times[2] = {{1600000000, 5}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.mp4").c_str(), times, 0), 0);
    EXPECT_EQ(MoveFile(root / "a.mp4", root / "other/a.mp4"), MoveResult::Moved);
    EXPECT_FALSE(Exists(root / "a.mp4"));
    EXPECT_EQ(ReadFile(root / "other/a.mp4"), data);
    struct stat moved;
    ASSERT_EQ(::stat((root / "other/a.mp4").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 07777, 0640u);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(moved.st_mtim.tv_nsec, 123456789);
}

TEST(MoveFaultsTest, LinksAndFoldersAreNotMoved) {
    TempFolder root;
    WriteFile(root / "target.mp4", "recording");
    ASSERT_EQ(::symlink("target.mp4", (root / "link.mp4").c_str()), 0);
    ::mkdir((root / "folder").c_str(), 0777);
    ::mkdir((root / "dest").c_str(), 0777);
    EXPECT_EQ(MoveFile(root / "link.mp4", root / "dest/link.mp4"), MoveResult::NotAFile);
    EXPECT_EQ(MoveFile(root / "folder", root / "dest/folder"), MoveResult::NotAFile);
    EXPECT_EQ(MoveFile(root / "missing", root / "dest/missing"), MoveResult::Failed);
    EXPECT_TRUE(ListFolder(root / "dest").empty());
    EXPECT_EQ(ReadFile(root / "link.mp4"), "recording");
}

}  // namespace
}  // namespace platform

#include "platform/FolderHold.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/fixtures/TempFolder.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::TempFolder;
using State = FolderHold::State;

// Two scans never work in one folder at once, whichever path leads them to
// it; a hold that shares another's is that hold, not a rival; and the folder
// is free again once its hold goes.
TEST(FolderHoldTest, AFolderIsHeldByOneScanAtATime) {
    TempFolder root;
    ASSERT_EQ(::mkdir((root / "scan").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((root / "scan").c_str(), (root / "via-link").c_str()), 0);
    {
        const FolderHold first(root / "scan");
        ASSERT_EQ(first.state(), State::Held);
        for (const std::string& path : {root / "scan", root / "via-link", root / "scan/"}) {
            SCOPED_TRACE(path);
            const FolderHold second(path);
            EXPECT_EQ(second.state(), State::Busy);
            EXPECT_EQ(second.Error(), EWOULDBLOCK);
            EXPECT_TRUE(first.IsFolder(second.folder()));
        }
        FolderHold::How how;
        how.writes = true;
        how.sharing = &first;
        const FolderHold shared = FolderHold::Claim(root / "via-link", how);
        EXPECT_TRUE(shared.Shared());
        EXPECT_EQ(shared.state(), State::Held);
    }
    EXPECT_EQ(FolderHold(root / "scan").state(), State::Held);
}

// A folder claimed for writing is made where it is missing (the folders
// above it only when asked), never through a link put at its name unless
// the user's own link is to be followed; one claimed for reading is never
// made.
TEST(FolderHoldTest, AFolderClaimedForWritingIsMadeButNeverThroughALink) {
    TempFolder root;
    ASSERT_EQ(::mkdir((root / "elsewhere").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (root / "linked").c_str()), 0);
    const struct {
        const char* what;
        const char* path;
        bool writes;
        bool makesParents;
        bool followsLink;
        State state;
        int error;
    } cases[] = {
        {"missing, to be written", "result", true, false, true, State::Held, 0},
        {"missing with its parents, made", "a/b/result", true, true, true, State::Held, 0},
        {"missing with its parents, not made", "c/d/result", true, false, true, State::Failed,
         ENOENT},
        {"missing, to be read", "scan", false, false, true, State::Failed, ENOENT},
        {"a link at its name", "linked", true, false, false, State::Failed, ELOOP},
        {"the user's own link", "linked", true, false, true, State::Held, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FolderHold::How how;
        how.writes = c.writes;
        how.makesParents = c.makesParents;
        how.followsLink = c.followsLink;
        const FolderHold hold = FolderHold::Claim(root / c.path, how);
        EXPECT_EQ(hold.state(), c.state);
        EXPECT_EQ(hold.Error(), c.error);
        EXPECT_EQ(hold.folder().Valid(), c.state == State::Held);
        EXPECT_EQ(Exists(root / c.path), c.state == State::Held || c.error == ELOOP);
        EXPECT_TRUE(ListFolder(root / "elsewhere").empty());
    }
}

// A hold tells when its path no longer leads to the folder it holds: the
// folder renamed away, or another put in its place.
TEST(FolderHoldTest, AHoldTellsWhenItsPathLeadsElsewhere) {
    TempFolder root;
    ASSERT_EQ(::mkdir((root / "result").c_str(), 0777), 0);
    const FolderHold hold(root / "result");
    ASSERT_EQ(hold.state(), State::Held);
    EXPECT_TRUE(hold.StillAtItsPath());
    ASSERT_EQ(::rename((root / "result").c_str(), (root / "away").c_str()), 0);
    EXPECT_FALSE(hold.StillAtItsPath());
    ASSERT_EQ(::mkdir((root / "result").c_str(), 0777), 0);
    EXPECT_FALSE(hold.StillAtItsPath());
}

}  // namespace
}  // namespace platform

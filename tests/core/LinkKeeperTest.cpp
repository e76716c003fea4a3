// The links of a scan folder that lead to its recordings, however their
// targets are spelt, are known as such and follow a recording that moves;
// a link that leads elsewhere is left as it is. A link moved before its
// recording follows it from where it lies then.
#include "core/LinkKeeper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/Folder.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// What the link at `path` holds, as it was written.
std::string TargetOf(const std::string& path) {
    char target[4096] = {};
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    return length < 0 ? "" : std::string(target, static_cast<std::size_t>(length));
}

TEST(LinkKeeperTest, LinksIntoTheFolderFollowTheirRecordingOthersStay) {
    const fixtures::TempFolder root;
    const std::string scan = root / "scan";
    const std::string camera = root / "camera";
    for (const std::string& folder : {scan, camera, scan + "/sub", root / "elsewhere"}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    }
    fixtures::WriteFile(scan + "/a.mp4", "a recording");
    fixtures::WriteFile(scan + "/sub/a.mp4", "another");
    fixtures::WriteFile(root / "elsewhere/a.mp4", "another");
    ASSERT_EQ(::symlink("scan", (root / "way").c_str()), 0);
    const struct {
        const char* link;
        std::string target;
        bool intoFolder;
    } links[] = {
        {"plain", "a.mp4", true},
        {"dotted", "./a.mp4", true},
        {"up and back", "../scan/a.mp4", true},
        {"absolute", scan + "/a.mp4", true},
        {"through a link to the folder", root / "way/a.mp4", true},
        {"into a sub-folder", "sub/a.mp4", false},
        {"to another folder", "../elsewhere/a.mp4", false},
        {"to the folder itself", ".", false},
    };
    for (const auto& l : links) {
        ASSERT_EQ(::symlink(l.target.c_str(), (scan + "/" + l.link).c_str()), 0) << l.link;
    }
    const platform::Folder scanFolder = platform::Folder::Open(scan);
    const platform::Folder cameraFolder = platform::Folder::Open(camera);
    ASSERT_TRUE(scanFolder.Valid() && cameraFolder.Valid());
    core::LinkKeeper keeper(scanFolder);

    // A link sorted before its recording (its name comes first): it leads
    // from the camera's folder back into the scan folder until then.
    const std::string early = "up and back";
    ASSERT_EQ(::rename((scan + "/" + early).c_str(), (camera + "/" + early).c_str()), 0);
    EXPECT_TRUE(keeper.Moved(early, cameraFolder, early).empty());
    ASSERT_EQ(::rename((scan + "/a.mp4").c_str(), (camera + "/a.mp4").c_str()), 0);
    EXPECT_TRUE(keeper.Moved("a.mp4", cameraFolder, "a.mp4").empty());
    struct stat moved {};
    ASSERT_EQ(::stat((camera + "/a.mp4").c_str(), &moved), 0);
    for (const auto& l : links) {
        SCOPED_TRACE(l.link);
        EXPECT_EQ(keeper.LeadsIntoFolder(l.link), l.intoFolder);
        const std::string path = (l.link == early ? camera : scan) + "/" + l.link;
        if (!l.intoFolder) {
            EXPECT_EQ(TargetOf(path), l.target);
            continue;
        }
        struct stat reached {};
        ASSERT_EQ(::stat(path.c_str(), &reached), 0) << "leads nowhere";
        EXPECT_EQ(reached.st_ino, moved.st_ino);
    }
}

}  // namespace

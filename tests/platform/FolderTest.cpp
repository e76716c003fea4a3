/*
 * Tests how Folder reaches a folder by name inside an already open parent, and how a folder held
 * open tells whether its name still leads to it. In the first test each row places something at
 * its own name, opens that name one of four ways (OpenIn with or without create, MakeNew, or
 * OpenOrMake by full path), then checks Valid, Error and MadeNow together. After every row the
 * "elsewhere" folder must still be empty, which proves nothing was made through a link. The second
 * test opens "cam", changes what stands at that name, and asks IsNamedIn.
 */
#include "platform/Folder.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "tests/fixtures/TempFolder.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::TempFolder;
using fixtures::WriteFile;

// A folder is reached by name inside the folder above it and never through
// a link put at that name: what stands there instead is told by its reason,
// nothing is made through a link, and only a folder this very call made
// counts as made now (a camera's folder made by this scan, not another's).
TEST(FolderTest, AFolderIsOpenedByNameOnlyAsAFolderAndNeverThroughALink) {
    TempFolder root;
    ::mkdir((root / "elsewhere").c_str(), 0777);
    const auto nothing = [](const std::string&) {};
    const auto folder = [](const std::string& at) { ::mkdir(at.c_str(), 0777); };
    const auto file = [](const std::string& at) { WriteFile(at, "a recording"); };
    // The link leads to "elsewhere", so anything a call made through it would show up there.
    const auto link = [&](const std::string& at) {
        (void)::symlink((root / "elsewhere").c_str(), at.c_str());
    };
    // The target "gone" does not exist; a create that followed this link would make it inside
    // "elsewhere".
    const auto dangling = [&](const std::string& at) {
        (void)::symlink((root / "elsewhere/gone").c_str(), at.c_str());
    };
    // Binds the create flag, so the one table column can hold openers with and without create.
    const auto openIn = [](bool create) {
        return [create](const Folder& parent, const std::string& name) {
            return Folder::OpenIn(parent, name, create);
        };
    };
    const auto makeNew = [](const Folder& parent, const std::string& name) {
        return Folder::MakeNew(parent, name);
    };
    // OpenOrMake ignores the parent and takes the full path; its flag decides whether a link at
    // the path's end is followed, and it gives ELOOP when it is not.
    const auto orMakeNoLink = [&](const Folder&, const std::string& name) {
        return Folder::OpenOrMake(root / name, false);
    };
    const auto orMake = [&](const Folder&, const std::string& name) {
        return Folder::OpenOrMake(root / name, true);
    };
    const struct {
        const char* what;
        std::function<void(const std::string&)> arrange;
        std::function<Folder(const Folder&, const std::string&)> open;
        int error;
        bool madeNow;
    } cases[] = {
        {"a folder", folder, openIn(false), 0, false},
        {"a folder, to be made if missing", folder, openIn(true), 0, false},
        {"nothing, made", nothing, openIn(true), 0, true},
        {"nothing", nothing, openIn(false), ENOENT, false},
        {"a file", file, openIn(true), ENOTDIR, false},
        {"a link to a folder", link, openIn(false), ELOOP, false},
        {"a link to a folder, to be made if missing", link, openIn(true), ELOOP, false},
        {"a dangling link, to be made if missing", dangling, openIn(true), ELOOP, false},
        {"nothing, made new", nothing, makeNew, 0, true},
        {"another run's folder, to be made new", folder, makeNew, EEXIST, false},
        {"a link, to be made new", link, makeNew, EEXIST, false},
        {"a link at the path's end, not followed", link, orMakeNoLink, ELOOP, false},
        {"a link at the path's end, the user's own", link, orMake, 0, false},
        {"nothing at the path's end, made", nothing, orMakeNoLink, 0, true},
    };
    const Folder parent = Folder::Open(root.path());
    ASSERT_TRUE(parent.Valid());
    // Each row gets its own name (f0, f1, ...), so nothing one row leaves behind is seen by the
    // next.
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "f" + std::to_string(row++);
        c.arrange(root / name);
        const Folder opened = c.open(parent, name);
        // A folder is valid exactly when no error is expected, so each failing row must give its
        // precise errno.
        EXPECT_EQ(opened.Valid(), c.error == 0);
        EXPECT_EQ(opened.Error(), c.error);
        // Only a folder this call created counts: opening one that was already there, even with
        // create, gives false.
        EXPECT_EQ(opened.MadeNow(), c.madeNow);
        EXPECT_TRUE(ListFolder(root / "elsewhere").empty()) << "made through a link";
    }
}

// Whether a folder held open still bears its name: not when it was renamed
// away, nor when another folder took its name since.
TEST(FolderTest, AHeldFolderKnowsWhetherItStillBearsItsName) {
    TempFolder root;
    const struct {
        const char* what;
        std::function<void()> meanwhile;
        bool named;
    } cases[] = {
        {"left alone", [] {}, true},
        {"renamed away",
         [&] { ASSERT_EQ(::rename((root / "cam").c_str(), (root / "away").c_str()), 0); }, false},
        {"another folder in its place",
         [&] {
             ASSERT_EQ(::rename((root / "cam").c_str(), (root / "away").c_str()), 0);
             ASSERT_EQ(::mkdir((root / "cam").c_str(), 0777), 0);
         },
         false},
        {"removed", [&] { ASSERT_EQ(::rmdir((root / "cam").c_str()), 0); }, false},
    };
    const Folder parent = Folder::Open(root.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "cam" is made again for each row, since the row before may have renamed it away or
        // removed it.
        ASSERT_EQ(::mkdir((root / "cam").c_str(), 0777), 0);
        const Folder cam = Folder::OpenIn(parent, "cam", false);
        ASSERT_TRUE(cam.Valid());
        c.meanwhile();
        // The open handle no longer matches the name after a rename, a removal, or a new folder at
        // the same name, so only the untouched case is still named.
        EXPECT_EQ(cam.IsNamedIn(parent, "cam"), c.named);
        ::rmdir((root / "cam").c_str());
        ::rmdir((root / "away").c_str());
    }
}

TEST(FolderTest, CreateFolderMakesOnlyANewFolderInAFolderThatIsThere) {
    TempFolder folder;
    // A new folder is made, and true is returned, only when nothing stands at the name and its
    // parent exists.
    EXPECT_TRUE(CreateFolder(folder / "new"));
    EXPECT_FALSE(CreateFolder(folder / "new"));
    EXPECT_FALSE(CreateFolder(folder / "missing/new"));
}

}  // namespace
}  // namespace platform

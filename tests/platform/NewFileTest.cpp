// What a new file of the program's own may take: only a free name, or the
// one earlier file that was checked; on a file system with unnamed files and
// on one without (exFAT).
#include "platform/NewFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/TempFolder.h"
#include "tests/platform/OwnFilePlaces.h"

namespace platform {
namespace {

using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::WriteFile;
using Names = std::vector<std::string>;

// Whatever lies at the name (a user's file, a link planted to a file
// elsewhere, a dangling link, a folder, a FIFO) stays as it is, and the
// new file leaves nothing behind.
TEST(NewFileTest, ANewFileNeverTakesANameThatIsTaken) {
    Places places;
    const struct {
        const char* what;
        std::function<void(const std::string& at, const std::string& victim)> arrange;
    } taken[] = {
        {"a user's file", [](const std::string& at, const std::string&) { WriteFile(at, "mine"); }},
        {"a link to a file elsewhere",
         [](const std::string& at, const std::string& victim) {
             (void)::symlink(victim.c_str(), at.c_str());
         }},
        {"a dangling link",
         [](const std::string& at, const std::string& victim) {
             (void)::symlink((victim + ".new").c_str(), at.c_str());
         }},
        {"a folder", [](const std::string& at, const std::string&) { ::mkdir(at.c_str(), 0777); }},
        {"a FIFO", [](const std::string& at, const std::string&) { ::mkfifo(at.c_str(), 0666); }},
    };
    const std::string victim = places.root / "victim.mp4";
    for (const std::string& folder : places.Folders()) {
        for (const auto& c : taken) {
            SCOPED_TRACE(folder + ": " + c.what);
            WriteFile(victim, "a recording");
            const std::string at = folder + "/sheet.png";
            c.arrange(at, victim);
            struct stat before {};
            // exFAT has neither links nor FIFOs.
            if (::lstat(at.c_str(), &before) != 0) continue;
            {
                NewFile file(folder, FileKind::Sheet, 0666);
                ASSERT_TRUE(file.Created()) << std::strerror(errno);
                ASSERT_TRUE(Write(file, "new"));
                EXPECT_FALSE(file.Place("sheet.png"));
                EXPECT_EQ(errno, EEXIST);
            }
            struct stat after {};
            ASSERT_EQ(::lstat(at.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(ReadFile(victim), "a recording");
            EXPECT_EQ(ListFolder(folder), Names{"sheet.png"});
            ::unlink(at.c_str());
            ::rmdir(at.c_str());
        }
        SCOPED_TRACE(folder + ": a free name");
        {
            NewFile file(folder, FileKind::Sheet, 0666);
            ASSERT_TRUE(Write(file, "new"));
            EXPECT_TRUE(file.Place("sheet.png"));
        }
        EXPECT_EQ(ReadFile(folder + "/sheet.png"), "new");
        EXPECT_EQ(ListFolder(folder), Names{"sheet.png"});
        ::unlink((folder + "/sheet.png").c_str());
    }
}

// The one replacement there is: the earlier file that was looked at, still
// that file and still agreed to at the moment of replacing. The new file
// takes its owner and mode.
TEST(NewFileTest, AReplacementTakesOnlyTheFileThatWasChecked) {
    Places places;
    const auto report = [](int fd) {
        char start[6] = {};
        return ::pread(fd, start, 5, 0) == 5 && std::string(start) == "entry";
    };
    for (const std::string& folder : places.Folders()) {
        SCOPED_TRACE(folder);
        const std::string path = folder + "/r.csv";
        const bool owners = folder == places.root / "plain" && ::geteuid() == 0;
        const struct {
            const char* what;
            std::function<void()> meanwhile;
            bool replaced;
        } cases[] = {
            {"the earlier report", [] {}, true},
            {"another file put in its place",
             [&] {
                 ::unlink(path.c_str());
                 WriteFile(path, "entry,but another file");
             },
             false},
            {"the earlier one changed into no report", [&] { WriteFile(path, "a recording"); },
             false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            WriteFile(path, "entry,verdict,old");
            ::chmod(path.c_str(), 0640);
            if (owners) {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
            struct stat earlier {};
            ASSERT_EQ(::lstat(path.c_str(), &earlier), 0);
            const std::string before = ReadFile(path);
            {
                NewFile file(folder, FileKind::Sheet, 0666);
                ASSERT_TRUE(Write(file, "entry,verdict,new"));
                c.meanwhile();
                const std::string there = ReadFile(path);
                EXPECT_EQ(file.Replace("r.csv", earlier, report), c.replaced);
                if (!c.replaced) {
                    EXPECT_EQ(errno, EEXIST);
                    EXPECT_EQ(ReadFile(path), there);
                }
            }
            if (c.replaced) {
                EXPECT_EQ(ReadFile(path), "entry,verdict,new");
                struct stat now {};
                ASSERT_EQ(::lstat(path.c_str(), &now), 0);
                EXPECT_EQ(now.st_mode & 07777, earlier.st_mode & 07777);
                EXPECT_EQ(now.st_uid, earlier.st_uid);
                EXPECT_EQ(now.st_gid, earlier.st_gid);
            }
            EXPECT_EQ(ListFolder(folder), Names{"r.csv"});
            ::unlink(path.c_str());
        }
    }
}

}  // namespace
}  // namespace platform

// What the program creates, replaces and removes: never a file that is not
// its own, on a file system with unnamed files and on one without (exFAT).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/OwnFiles.h"
#include "tests/fixtures/ExfatMount.h"
#include "tests/fixtures/TempFolder.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::WriteFile;
using Names = std::vector<std::string>;

bool Write(const NewFile& file, const std::string& text) {
    return ::pwrite(file.Descriptor(), text.data(), text.size(), 0) ==
           static_cast<ssize_t>(text.size());
}

// The folders a test runs in: an ordinary one, and exFAT where it mounts.
struct Places {
    TempFolder root;
    std::unique_ptr<fixtures::ExfatMount> exfat =
        std::make_unique<fixtures::ExfatMount>(root / "exfat", 32);
    std::vector<std::string> Folders() {
        ::mkdir((root / "plain").c_str(), 0777);
        std::vector<std::string> folders{root / "plain"};
        if (exfat->mounted()) {
            folders.push_back(root / "exfat");
        } else {
            ADD_FAILURE() << "exFAT left out: " << exfat->why();
        }
        return folders;
    }
};

// Whatever lies at the name (a user's file, a link planted to a file
// elsewhere, a dangling link, a folder, a FIFO) stays as it is, and the
// new file leaves nothing behind.
TEST(OwnFilesTest, ANewFileNeverTakesANameThatIsTaken) {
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
                NewFile file(folder, ".kestrelSort-test-", 0666);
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
            NewFile file(folder, ".kestrelSort-test-", 0666);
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
TEST(OwnFilesTest, AReplacementTakesOnlyTheFileThatWasChecked) {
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
                NewFile file(folder, ".kestrelSort-test-", 0666);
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

// A crash leaves nothing where files can be made without a name; where they
// cannot, it leaves a hidden file with a record, and the next cleaner takes
// exactly that one: never a user's file of a look-alike name, never one a
// forged record names, never a copy that a running instance still writes.
TEST(OwnFilesTest, OnlyLeftoversTheirRecordsVouchForAreRemoved) {
    Places places;
    for (const std::string& folder : places.Folders()) {
        SCOPED_TRACE(folder);
        const bool exfat = folder == places.root / "exfat";
        const pid_t crashed = ::fork();
        if (crashed == 0) {
            auto* file = new NewFile(folder, kTemporaryPrefix, 0600);  // never destroyed
            ::_exit(file->Created() && Write(*file, "half a recording") ? 0 : 1);
        }
        int status = 0;
        ::waitpid(crashed, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const Names leftovers = ListFolder(folder);
        EXPECT_EQ(leftovers.size(), exfat ? 2u : 0u) << "a hidden file and its record";

        WriteFile(folder + "/" + kTemporaryPrefix + "notes.txt", "a user's notes");
        WriteFile(folder + "/rec.mp4", "a recording");
        NewFile running(folder, kTemporaryPrefix, 0600);
        ASSERT_TRUE(running.Created());
        const std::size_t runningNames = ListFolder(folder).size() - leftovers.size() - 2;
        EXPECT_EQ(RemoveLeftoverTemporaries(folder), exfat ? 1 : 0);
        EXPECT_EQ(ListFolder(folder).size(), 2 + runningNames) << "a running copy stays";
        EXPECT_EQ(ReadFile(folder + "/" + kTemporaryPrefix + "notes.txt"), "a user's notes");
        EXPECT_EQ(ReadFile(folder + "/rec.mp4"), "a recording");
    }
}

// A record is the program's only when the program wrote it: one that another
// user put beside a file of a look-alike name proves nothing.
TEST(OwnFilesTest, AForgedRecordRemovesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    TempFolder root;
    const std::string victim = root / (std::string(kTemporaryPrefix) + "abcdef");
    WriteFile(victim, "a user's recording");
    struct stat info {};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    const std::string record = victim + ".own";
    WriteFile(record, "kestrelSort temporary\n" + std::to_string(info.st_dev) + " " +
                          std::to_string(info.st_ino) + "\n");
    ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RemoveLeftoverTemporaries(root.path()), 0);
    EXPECT_EQ(ReadFile(victim), "a user's recording");
    EXPECT_TRUE(Exists(record));
}

}  // namespace
}  // namespace platform

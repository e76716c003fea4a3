// What the leftover cleaner removes: only what its records prove the
// program's own, never a file of a look-alike name.
#include "platform/LeftoverCleaner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/FileKind.h"
#include "platform/NewFile.h"
#include "platform/OwnRecord.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/platform/OwnFilePlaces.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::WriteFile;
using Names = std::vector<std::string>;

// A crash leaves nothing where files can be made without a name; where they
// cannot, it leaves a hidden file with a record, and the next cleaner takes
// exactly that one: never a user's file of a look-alike name, never one a
// forged record names, never a copy that a running instance still writes.
TEST(LeftoverCleanerTest, OnlyLeftoversTheirRecordsVouchForAreRemoved) {
    Places places;
    for (const std::string& folder : places.Folders()) {
        SCOPED_TRACE(folder);
        const bool exfat = folder == places.root / "exfat";
        const pid_t crashed = ::fork();
        if (crashed == 0) {
            auto* file = new NewFile(folder, FileKind::MoveCopy, 0600);  // never destroyed
            ::_exit(file->Created() && Write(*file, "half a recording") ? 0 : 1);
        }
        int status = 0;
        ::waitpid(crashed, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const Names leftovers = ListFolder(folder);
        EXPECT_EQ(leftovers.size(), exfat ? 2u : 0u) << "a hidden file and its record";

        const std::string lookAlike = folder + "/" + HiddenPrefix(FileKind::MoveCopy) + "notes.txt";
        WriteFile(lookAlike, "a user's notes");
        WriteFile(folder + "/rec.mp4", "a recording");
        NewFile running(folder, FileKind::MoveCopy, 0600);
        ASSERT_TRUE(running.Created());
        const std::size_t runningNames = ListFolder(folder).size() - leftovers.size() - 2;
        EXPECT_EQ(RemoveLeftoverTemporaries(folder), exfat ? 1 : 0);
        EXPECT_EQ(ListFolder(folder).size(), 2 + runningNames) << "a running copy stays";
        EXPECT_EQ(ReadFile(lookAlike), "a user's notes");
        EXPECT_EQ(ReadFile(folder + "/rec.mp4"), "a recording");
    }
}

// Whichever kind of file a crash cut short on a disk without unnamed files,
// the next cleaner of its folder takes it and its record: a kind whose
// hidden name the cleaner did not know would stay there for good.
TEST(LeftoverCleanerTest, EveryKindOfFileACrashLeavesIsCleaned) {
    Places places;
    const std::vector<std::string> folders = places.Folders();
    if (folders.size() < 2) return;  // exFAT left out, said by Folders()
    const std::string& exfat = folders.back();
    // Links (FileKind::MoveLink) cannot be made on exFAT; the drop-in is
    // made where no cleaner runs.
    for (const FileKind kind : {FileKind::MoveCopy, FileKind::Report, FileKind::Sheet,
                                FileKind::Settings, FileKind::Proposal, FileKind::WatchState}) {
        SCOPED_TRACE(HiddenPrefix(kind));
        const pid_t crashed = ::fork();
        if (crashed == 0) {
            auto* file = new NewFile(exfat, kind, 0600);  // never destroyed
            ::_exit(file->Created() && Write(*file, "half written") ? 0 : 1);
        }
        int status = 0;
        ::waitpid(crashed, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(ListFolder(exfat).size(), 2u) << "a hidden file and its record";
        EXPECT_EQ(RemoveLeftoverTemporaries(exfat), 1);
        EXPECT_EQ(ListFolder(exfat), Names{});
    }
}

// A record vouches for the file it was made for, not for its name: a file
// that took that name since (a user's, of the copy's size or larger) stays,
// and only the record goes.
TEST(LeftoverCleanerTest, ARecordVouchesForItsFileNotForItsName) {
    Places places;
    const std::vector<std::string> folders = places.Folders();
    if (folders.size() < 2) return;  // exFAT left out, said by Folders()
    const std::string& exfat = folders.back();
    const off_t copySize = 64;
    for (const std::size_t size : {std::size_t(copySize), std::size_t(4 * copySize)}) {
        SCOPED_TRACE(size);
        const pid_t crashed = ::fork();
        if (crashed == 0) {
            const int folderFd = ::open(exfat.c_str(), O_RDONLY | O_DIRECTORY);
            auto* file =
                new NewFile(folderFd, FileKind::MoveCopy, 0600, copySize);  // never destroyed
            ::_exit(file->Created() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(crashed, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string hidden;
        for (const std::string& name : ListFolder(exfat)) {
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".own") != 0) hidden = name;
        }
        ASSERT_FALSE(hidden.empty());
        const std::string users(size, 'u');
        WriteFile(exfat + "/users", users);
        ASSERT_EQ(::rename((exfat + "/users").c_str(), (exfat + "/" + hidden).c_str()), 0);
        EXPECT_EQ(RemoveLeftoverTemporaries(exfat), 0);
        EXPECT_EQ(ListFolder(exfat), Names{hidden});
        EXPECT_EQ(ReadFile(exfat + "/" + hidden), users);
        ::unlink((exfat + "/" + hidden).c_str());
    }
}

// A record is the program's only when the program wrote it: one that another
// user put beside a file of a look-alike name proves nothing.
TEST(LeftoverCleanerTest, AForgedRecordRemovesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    TempFolder root;
    const std::string victim = root / (std::string(HiddenPrefix(FileKind::MoveCopy)) + "abcdef");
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

// The same, with a record in the very form the program writes: another
// user who copies it knows everything a record says, and still proves
// nothing, whichever kind of record it claims to be.
TEST(LeftoverCleanerTest, ARecordAnotherUserWroteRemovesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    for (const char* kind : {kHiddenRecord, kPlaceholderRecord}) {
        SCOPED_TRACE(kind);
        TempFolder root;
        const std::string name = std::string(HiddenPrefix(FileKind::MoveCopy)) + "abcdef";
        const std::string victim = root / name;
        WriteFile(victim, "a user's recording");
        Record record;
        record.kind = kind;
        record.name = name;
        record.size = -1;
        record.owner = static_cast<long long>(::geteuid());
        if (kind == std::string(kPlaceholderRecord)) {
            record.tag = ReadFile(victim);
            record.size = static_cast<long long>(record.tag.size());
        }
        const std::string forged = victim + kRecordSuffix;
        WriteFile(forged, record.Text());
        ASSERT_EQ(::chown(forged.c_str(), 65534, 65534), 0);
        EXPECT_EQ(RemoveLeftoverTemporaries(root.path()), 0);
        EXPECT_EQ(ReadFile(victim), "a user's recording");
        EXPECT_TRUE(Exists(forged));
    }
}

}  // namespace
}  // namespace platform

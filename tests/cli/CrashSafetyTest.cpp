// A scan after a crash: the program killed at exact system calls of a
// move, a link's keeping or an output, and what the next scan finds; files
// that only look like the program's own are a user's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "platform/FileDescriptor.h"
#include "tests/cli/CliRun.h"
#include "tests/fixtures/ExfatMount.h"

namespace {

using namespace clirun;

// The device and inode a record says its file had: "D I", or empty.
std::string RecordedIdentity(const std::string& record) {
    for (const std::string& line : Lines(fixtures::ReadFile(record))) {
        if (line.rfind("identity ", 0) == 0) return line.substr(9);
    }
    return "";
}

std::string IdentityText(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "";
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
}

// The program killed at the two moments of a move across disks where a
// crash leaves more than the recording behind: with the copy complete under
// its temporary name, and with the copy placed but the source not yet
// removed. The next scan cleans up and finishes: every recording in exactly
// one place, whole, in its camera's folder.
TEST(CliTest, AScanAfterACrashFinishesTheMovesItCutShort) {
    const struct {
        const char* what;
        std::string killAt;
        std::size_t leftovers;  // what the crash leaves beside the recordings
        bool exfat;             // the result lies on an exFAT disk
    } crashes[] = {
        // The copy has no name yet: nothing is left.
        {"copy complete, not placed", "linkat:rec", 0, false},
        {"copy placed, source still there", "unlink:/scan/rec", 1, false},
        // exFAT keeps one mode for every file and times to 10 ms: the copy
        // placed there is what the move made all the same.
        {"copy placed on exFAT, source still there", "unlink:/scan/rec", 1, true},
    };
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.what);
        CliSet set(6, 0, true);
        REQUIRE_RECORDER(set);
        std::unique_ptr<fixtures::ExfatMount> disk;
        if (crash.exfat) {
            disk = std::make_unique<fixtures::ExfatMount>(set.result, 64);
            if (!disk->mounted()) GTEST_SKIP() << disk->why();
        }
        std::map<std::string, std::string> contents;
        for (const auto& [name, camera] : set.cameraOf) {
            contents[name] = fixtures::ReadFile(set.scan + "/" + name);
        }
        const Outcome killed =
            Finish(Start(set.Arguments(), set.root.path(), -1,
                         {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=" + crash.killAt,
                          "ASAN_OPTIONS=verify_asan_link_order=0"}),
                   set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        std::size_t leftovers = 0;
        for (const auto& [name, folder, inode] : set.Everything()) {
            leftovers += name.rfind(".kestrelSort-", 0) == 0 ||
                         (folder != set.scan && fixtures::Exists(set.scan + "/" + name));
        }
        EXPECT_EQ(leftovers, crash.leftovers) << "the crash came at the moment asked for";

        const Outcome again = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(again.status, 0) << again.err;
        ExpectEachRecordingOnceInItsCamera(set, contents);
    }
}

// A copy a crash left placed, its source still there and held open by its
// writer, found by a scan that an ordinary user runs: whether that writer
// still holds the recording cannot be told (only a file's owner may lease
// it), so the recording stays where it is, whole, with all its writer
// writes; the copy is not the program's to remove, and stays. On an exFAT
// result disk mounted for that user, whose files all have the user as owner
// and one mode, the copy is what the user's own move would have made.
TEST(CliTest, ACopyACrashLeftNeverTakesARecordingFromUnderAWriterNobodyCanTell) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the scan as another user";
    constexpr int kNobody = 65534;
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    fixtures::ExfatMount disk(set.result, 64, "uid=65534,gid=65534");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ASSERT_EQ(::chmod(set.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(set.scan.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(set.scan.c_str(), 0755), 0);
    const Outcome killed =
        Finish(Start(set.Arguments(), set.root.path(), -1,
                     {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=unlink:/scan/rec",
                      "ASAN_OPTIONS=verify_asan_link_order=0"}),
               set.root.path());
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    std::string name;
    for (const auto& [entry, camera] : set.cameraOf) {
        if (fixtures::Exists(set.result + "/样本-" + std::to_string(camera + 1) + "/" + entry)) {
            name = entry;
        }
    }
    ASSERT_FALSE(name.empty()) << "the crash came before a copy was placed";
    const std::string path = set.scan + "/" + name;
    const std::string placed = fixtures::ReadFile(path);
    // The recorder opens it again to add to it.
    platform::FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_GE(writer.get(), 0);

    const Outcome run =
        Finish(Start(set.Arguments(), set.root.path(), -1, {}, "", kNobody), set.root.path());
    EXPECT_EQ(run.status, 8) << run.err;
    EXPECT_NE(run.err.find("could not move " + name + " into 样本-" +
                           std::to_string(set.cameraOf.at(name) + 1) + ": writer-unknown"),
              std::string::npos)
        << run.err;
    const std::string more = "what the recorder adds";
    ASSERT_EQ(::write(writer.get(), more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ASSERT_TRUE(writer.Close());
    EXPECT_TRUE(fixtures::ReadFile(path) == placed + more) << "what its writer wrote was lost";
}

// A crash in the middle of keeping a link: moving the link itself (the new
// link made in the camera's folder, the old one still in the scan folder),
// or pointing a link at its recording's new place (the new link made under
// a hidden name, not yet swapped in). The next scan finishes the move and
// leaves no link of the program's own anywhere: before, the first stayed in
// the scan folder as a name taken for ever, the second was sorted into the
// camera's folder as if it were the user's.
TEST(CliTest, AScanAfterACrashFinishesTheLinksItCutShort) {
    const struct {
        const char* what;
        std::string killAt;
    } crashes[] = {
        {"link made in the camera's folder, old one still there", "unlink:/scan/elsewhere"},
        {"link to a moved recording made, not swapped in", "renameat2:.kestrelSort-move-link-"},
    };
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.what);
        CliSet set(3);
        const std::string name = RecordingOf(set, 0);
        ASSERT_EQ(::symlink(name.c_str(), (set.scan + "/beside").c_str()), 0);
        const std::string sample = set.samples[0];
        ASSERT_EQ(::symlink(sample.c_str(), (set.scan + "/elsewhere").c_str()), 0);
        const Outcome killed =
            Finish(Start(set.Arguments(), set.root.path(), -1,
                         {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=" + crash.killAt,
                          "ASAN_OPTIONS=verify_asan_link_order=0"}),
                   set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;

        const Outcome again = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(again.status, 0) << again.err;
        const std::string camera = set.result + "/样本-1";
        for (const auto& [entry, folder, inode] : set.Everything()) {
            EXPECT_EQ(entry.find("kestrelSort"), std::string::npos) << entry << " in " << folder;
        }
        EXPECT_FALSE(fixtures::Exists(set.scan + "/elsewhere")) << "the link was never moved";
        char target[4096] = {};
        ASSERT_GT(::readlink((camera + "/elsewhere").c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sample);
        EXPECT_TRUE(fixtures::Exists(camera + "/" + name));
    }
}

// A copy already in a camera's folder finishes a move only when it is
// exactly what the move would have placed; anything else is a taken name.
// It is never removed, also when the recording cannot be.
TEST(CliTest, ACrashCopyIsTakenOnlyWhenItIsExact) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool attribute;
        bool readOnlyScan;
        int status;
    } cases[] = {
        {"an exact copy", 65534, 65534, 0640, true, false, 0},
        {"root's 0600 copy", 0, 65534, 0600, true, false, 8},
        {"a copy whose owner alone differs", 0, 65534, 0640, true, false, 8},
        {"a copy whose group alone differs", 65534, 0, 0640, true, false, 8},
        {"a copy anyone may write", 65534, 65534, 0666, true, false, 8},
        {"a copy without the attribute", 65534, 65534, 0640, false, false, 8},
        {"an exact copy, the recording on a read-only disk", 65534, 65534, 0640, true, true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(3, 0, true);
        REQUIRE_RECORDER(set);
        const std::string name = RecordingOf(set, 0);
        const std::string recording = set.scan + "/" + name;
        ASSERT_EQ(::chown(recording.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(recording.c_str(), 0640), 0);
        ASSERT_EQ(::setxattr(recording.c_str(), "user.camera", "gate", 4, 0), 0);
        struct stat source {};
        ASSERT_EQ(::stat(recording.c_str(), &source), 0);
        ::mkdir(set.result.c_str(), 0777);
        ::mkdir((set.result + "/样本-1").c_str(), 0777);
        const std::string copy = set.result + "/样本-1/" + name;
        fixtures::WriteFile(copy, fixtures::ReadFile(recording));
        ASSERT_EQ(::chown(copy.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);
        if (c.attribute) {
            ASSERT_EQ(::setxattr(copy.c_str(), "user.camera", "gate", 4, 0), 0);
        }
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        if (c.readOnlyScan) {
            ASSERT_TRUE(set.mount->Remount(true));
        }
        const Outcome run = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        if (c.readOnlyScan) set.mount->Remount(false);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(fixtures::Exists(recording), c.status != 0);
        struct stat left {};
        ASSERT_EQ(::stat(copy.c_str(), &left), 0) << "the copy was removed";
        EXPECT_EQ(left.st_uid, c.owner);
        EXPECT_EQ(left.st_gid, c.group);
        EXPECT_EQ(left.st_mode & 07777, c.mode);
    }
}

// A copy onto an exFAT disk (no unnamed files there: a hidden name, and a
// record made before it) cut short by a crash, then the disk taken out and
// put back, which gives its files other inode numbers: the next scan knows
// the leftover by its record all the same, removes it and its record, and
// finishes the moves, every recording whole in exactly one place. Killed
// with the copy complete just before it is placed, and between writing the
// record and making the file.
TEST(CliTest, OnExfatACopyCutShortIsKnownByItsRecordAfterARemount) {
    const struct {
        const char* what;
        Names killAt;
        std::size_t files;  // hidden files the crash leaves beside their records
    } crashes[] = {
        {"copy complete, not placed", {"KESTREL_KILL_AT=renameat2:.kestrelSort-move-"}, 1},
        {"record written, file not made",
         {"KESTREL_KILL_AT=create:.kestrelSort-move-", "KESTREL_KILL_AT_COUNT=2"},
         0},
    };
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.what);
        CliSet set(6);
        fixtures::ExfatMount disk(set.root / "disk", 64);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        set.result = set.root / "disk/result";
        std::map<std::string, std::string> contents;
        for (const auto& [name, camera] : set.cameraOf) {
            contents[name] = fixtures::ReadFile(set.scan + "/" + name);
        }
        Names environment = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                             "ASAN_OPTIONS=verify_asan_link_order=0"};
        environment.insert(environment.end(), crash.killAt.begin(), crash.killAt.end());
        const Outcome killed =
            Finish(Start(set.Arguments(), set.root.path(), -1, environment), set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;

        std::string camera;
        Names left;
        for (int i = 1; i <= 3 && left.empty(); ++i) {
            camera = set.result + "/样本-" + std::to_string(i);
            left = HiddenIn(camera);
        }
        const auto record = std::find_if(left.begin(), left.end(), [](const std::string& name) {
            return name.size() > 4 && name.compare(name.size() - 4, 4, ".own") == 0;
        });
        ASSERT_NE(record, left.end()) << "the crash came before the record";
        ASSERT_EQ(left.size(), 1 + crash.files) << "the crash came at the moment asked for";
        const std::string file = camera + "/" + record->substr(0, record->size() - 4);
        const std::string before = RecordedIdentity(camera + "/" + *record);

        ASSERT_TRUE(disk.Remount());
        // Looked up in another order than the crashed run did, so that the
        // file is given another number than its record holds.
        for (const std::string& name : fixtures::ListFolder(set.scan)) {
            fixtures::Exists(set.root / ("disk/" + name));
        }
        if (crash.files > 0) {
            ASSERT_FALSE(before.empty()) << "the record names no file";
            ASSERT_NE(IdentityText(file), before) << "the remount kept the inode number";
        }

        const Outcome again = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(again.status, 0) << again.err;
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(HiddenIn(set.result + "/样本-" + std::to_string(i)), Names{})
                << "left in 样本-" << i;
        }
        ExpectEachRecordingOnceInItsCamera(set, contents);
    }
}

// A report or a contact sheet cut short by a crash while its hidden
// temporary and its record lie in the folder where it was being made (on
// exFAT, which has no unnamed files; elsewhere while a report takes the
// earlier one's place, also another user's): the next run cleans them up
// there, and files of a user's whose names merely look like the program's
// stay as they are.
TEST(CliTest, TemporariesOfAKilledReportOrSheetAreCleanedWhereTheyWereMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs mounts and a second user";
    const struct {
        const char* what;
        bool exfat;
        bool sheet;
        int earlierOwner;  // the earlier report's owner; -1: none
    } cases[] = {
        {"a report on exFAT", true, false, -1},
        {"a sheet on exFAT", true, true, -1},
        {"a report replacing the earlier one", false, false, 0},
        {"a report replacing another user's", false, false, 65534},
    };
    const Names usersFiles = {".kestrelSort-report-notes.csv", ".kestrelSort-sheet-mine.png",
                              ".kestrelSort-report-mine.own", ".kestrelSort-sheet-.own"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(3);
        std::unique_ptr<fixtures::ExfatMount> disk;
        std::string folder = set.root / "outputs";
        if (c.exfat) {
            disk = std::make_unique<fixtures::ExfatMount>(set.root / "disk", 64);
            if (!disk->mounted()) {
                GTEST_SKIP() << disk->why();
            }
            folder = set.root / "disk/outputs";
        }
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        for (const std::string& name : usersFiles) {
            fixtures::WriteFile(folder + "/" + name, "a user's " + name);
        }
        const std::string report = folder + "/r.csv";
        if (c.earlierOwner >= 0) {
            fixtures::WriteFile(report, "entry,verdict,样本-1\n");
            ASSERT_EQ(::chown(report.c_str(), c.earlierOwner, c.earlierOwner), 0);
        }
        Names arguments = set.Arguments();
        arguments.push_back("--dry-run");
        if (c.sheet) {
            arguments.insert(arguments.end(), {"--contact-sheet", folder});
        } else {
            arguments.insert(arguments.end(), {"--report", report});
        }
        const std::string prefix = c.sheet ? ".kestrelSort-sheet-" : ".kestrelSort-report-";
        const auto ours = [&] {
            Names left;
            for (const std::string& name : HiddenIn(folder)) {
                if (std::find(usersFiles.begin(), usersFiles.end(), name) == usersFiles.end()) {
                    left.push_back(name);
                }
            }
            return left;
        };
        const Outcome killed =
            Finish(Start(arguments, set.root.path(), -1,
                         {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=renameat2:" + prefix,
                          "ASAN_OPTIONS=verify_asan_link_order=0"}),
                   set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        ASSERT_EQ(ours().size(), 2u) << "the crash left the temporary and its record";
        if (disk) {
            ASSERT_TRUE(disk->Remount());
        }

        const Outcome again = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(ours(), Names{}) << "left in " << folder;
        for (const std::string& name : usersFiles) {
            EXPECT_EQ(fixtures::ReadFile(folder + "/" + name), "a user's " + name);
        }
        const std::string made = folder + (c.sheet ? "/样本-1.png" : "/r.csv");
        EXPECT_NE(fixtures::ReadFile(made).size(), 0u) << made;
    }
}

// Names that look like the program's own temporaries are a user's files
// like any other: a note in a camera's folder stays, a recording of such a
// name is sorted and stays sorted through the next scan.
TEST(CliTest, NoFileIsRemovedForItsName) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    ::mkdir(set.result.c_str(), 0777);
    ::mkdir((set.result + "/样本-1").c_str(), 0777);
    const std::string notes = set.result + "/样本-1/.kestrelSort-move-notes.txt";
    fixtures::WriteFile(notes, "a user's notes");
    const std::string oddName = ".kestrelSort-move-link-1-0";
    const std::string recording = fixtures::ReadFile(set.scan + "/" + RecordingOf(set, 0));
    fixtures::WriteFile(set.scan + "/" + oddName, recording);
    for (int run = 0; run < 2; ++run) {
        const Outcome scanned = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(scanned.status, 0) << scanned.err;
    }
    EXPECT_EQ(fixtures::ReadFile(notes), "a user's notes");
    EXPECT_EQ(fixtures::ReadFile(set.result + "/样本-1/" + oddName), recording);
}

// On a disk that keeps no owners (exFAT, FAT: every file there is the
// mounting user's) a record's owner proves nothing: records that came with
// the disk (a recorder's export, anyone who may write there) may name a
// user's files. A record vouches only for the hidden file whose name it
// bears, a placeholder's only for a file that is a tag of the program's and
// nothing else: the scan removes none of the user's files for them.
TEST(CliTest, ARecordThatCameWithADiskRemovesNoFileOfTheUsers) {
    CliSet set(6);
    fixtures::ExfatMount disk(set.root / "disk", 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string scan = set.root / "disk/scan";
    ASSERT_EQ(::mkdir(scan.c_str(), 0777), 0);
    std::map<std::string, std::string> contents;
    for (const std::string& name : fixtures::ListFolder(set.scan)) {
        struct stat info {};
        if (::lstat((set.scan + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        contents[name] = fixtures::ReadFile(set.scan + "/" + name);
        fixtures::WriteFile(scan + "/" + name, contents[name]);
    }
    std::vector<std::string> recordings;
    for (const auto& [name, camera] : set.cameraOf) recordings.push_back(name);
    ASSERT_GE(recordings.size(), 3u);
    const auto hex = [](const std::string& bytes) {
        std::string text;
        for (const unsigned char byte : bytes) {
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 15];
        }
        return text.empty() ? std::string("-") : text;
    };
    const struct {
        const char* what;
        std::string recordName;
        std::string kind;
        std::string names;
        long long size;
        std::string tag;
    } records[] = {
        {"a file by its name alone", ".kestrelSort-move-aaaaaaaaaaaa.own", "hidden", recordings[0],
         -1, ""},
        {"a file by its first bytes", ".kestrelSort-move-bbbbbbbbbbbb.own", "hidden", recordings[1],
         static_cast<long long>(contents[recordings[1]].size()),
         contents[recordings[1]].substr(0, 16)},
        {"a link's record naming a file", ".kestrelSort-move-link-cccccccccccc.own", "link",
         recordings[2], -1, "elsewhere"},
        {"a placeholder that is the whole file", ".kestrelSort-name-dddddddddddd.own",
         "placeholder", "notes.txt", static_cast<long long>(contents["notes.txt"].size()),
         contents["notes.txt"]},
    };
    for (const auto& r : records) {
        fixtures::WriteFile(scan + "/" + r.recordName,
                            "kestrelSort temporary 2\nkind " + r.kind + "\nname " + hex(r.names) +
                                "\nsize " + std::to_string(r.size) + "\ntag " + hex(r.tag) +
                                "\nowner " + std::to_string(::geteuid()) + "\n");
    }
    const Outcome scanned =
        Finish(Start(set.Arguments(scan, set.result), set.root.path()), set.root.path());
    EXPECT_EQ(scanned.status, 0) << scanned.err;
    for (const auto& r : records) {
        SCOPED_TRACE(r.what);
        std::string found;
        for (const std::string& folder :
             {scan, set.result + "/样本-1", set.result + "/样本-2", set.result + "/样本-3"}) {
            if (fixtures::Exists(folder + "/" + r.names)) {
                found = fixtures::ReadFile(folder + "/" + r.names);
            }
        }
        EXPECT_TRUE(found == contents[r.names])
            << r.names << (found.empty() ? " is gone" : " is changed");
    }
}

}  // namespace

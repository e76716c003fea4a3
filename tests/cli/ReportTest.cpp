// The report: where it may be written, what its cells hold, and that it
// replaces only an earlier report of its own that nobody changed since.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/fixtures/ExfatMount.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/TmpfsMount.h"

namespace {

using namespace clirun;

// A report in the result folder that the run makes (however the two are
// spelt) is written there; the report's folder is looked at once it is
// there, as any other.
TEST(CliTest, AReportInTheResultFolderItMakesIsWritten) {
    const struct {
        const char* what;
        const char* result;
        const char* report;
    } cases[] = {
        {"the same spelling", "result", "result/report.csv"},
        {"from another folder", "scan/../result", "samples/../result/report.csv"},
        {"the folder with a slash at its end", "result/", "result/report.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(3);
        ASSERT_FALSE(fixtures::Exists(set.result));
        std::map<std::string, std::string> contents;
        for (const auto& [name, camera] : set.cameraOf) {
            contents[name] = fixtures::ReadFile(set.scan + "/" + name);
        }
        Names arguments = set.Arguments(set.scan, c.result);
        arguments.insert(arguments.end(), {"--report", c.report, "--quiet"});
        const Outcome run =
            Finish(Start(arguments, set.root.path(), -1, {}, set.root.path()), set.root.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> rows = Lines(fixtures::ReadFile(set.result + "/report.csv"));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].find("entry,verdict,"), 0u);
        // A row for each recording, the note and the sub-folder.
        EXPECT_EQ(rows.size(), 1 + set.cameraOf.size() + 2);
        ExpectEachRecordingOnceInItsCamera(set, contents);
    }
}

// A distance is a number a spreadsheet reads as one: never below zero (a
// picture's distance to itself can round a hair under it), never marked as
// text the way a name that looks like a formula is. Both runs compare
// recordings with themselves: the found cameras' samples, and a given
// sample lying in the scan folder.
TEST(CliTest, DistancesAreNumbersNeverBelowZero) {
    const struct {
        const char* what;
        bool discover;
    } runs[] = {{"cameras found", true}, {"a sample in the scan folder", false}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        CliSet set(6);
        Names arguments{"--scan",   set.scan,   "--result",
                        set.result, "--report", set.root / "report.csv",
                        "--dry-run"};
        if (r.discover) {
            arguments.push_back("--discover");
        } else {
            arguments.insert(arguments.end(), {"--sample", set.scan + "/rec100-ch0.mp4", "--sample",
                                               set.scan + "/rec101-ch1.mp4"});
        }
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("-0.0000"), std::string::npos) << run.out;
        const std::vector<std::string> rows = Lines(fixtures::ReadFile(set.root / "report.csv"));
        ASSERT_EQ(rows.size(), 1 + set.cameraOf.size() + 2);
        const std::size_t columns = Split(rows[0], ',').size();
        ASSERT_EQ(columns, r.discover ? 5u : 6u) << rows[0];
        for (std::size_t i = 1; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i]);
            const auto fields = Split(rows[i], ',');
            ASSERT_EQ(fields.size(), columns);
            if (set.cameraOf.count(fields[0]) == 0) continue;  // no picture, no distance
            for (std::size_t column = 2; column + 2 < columns; ++column) {
                const std::string& cell = fields[column];
                ASSERT_FALSE(cell.empty());
                ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(cell[0]))) << cell;
                std::size_t read = 0;
                EXPECT_GE(std::stod(cell, &read), 0.0);
                EXPECT_EQ(read, cell.size()) << cell;
            }
        }
    }
}

// Names are data: a spreadsheet must not run one as a formula, and a
// terminal must neither take one for two entries nor obey its escapes. An
// earlier report is replaced whole, with nothing left beside it.
TEST(CliTest, NamesCannotActInTheReportOrOnTheTerminal) {
    CliSet set(3);
    const std::string recording = set.scan + "/rec100-ch0.mp4";
    const Names hostile = {"=HYPERLINK(\"http:x\").mp4",
                           "+1.mp4",
                           "-2.mp4",
                           "@sum.mp4",
                           "two\nlines.mp4",
                           "red\x1b[31m.mp4"};
    for (const std::string& name : hostile) {
        ASSERT_EQ(::link(recording.c_str(), (set.scan + "/" + name).c_str()), 0);
    }
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--report", set.root / "report.csv"});
    for (int run = 0; run < 2; ++run) {
        const Outcome listed = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
        EXPECT_NE(listed.out.find("two\\nlines.mp4"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("red\\x1b[31m.mp4"), std::string::npos) << listed.out;
    }
    const std::string report = fixtures::ReadFile(set.root / "report.csv");
    EXPECT_EQ(report.find('\x1b'), std::string::npos);
    for (const char* cell : {"\"'=HYPERLINK(\"\"http:x\"\").mp4\",", "'+1.mp4,", "'-2.mp4,",
                             "'@sum.mp4,", "two\\nlines.mp4,", "red\\x1b[31m.mp4,"}) {
        EXPECT_NE(report.find(std::string("\n") + cell), std::string::npos) << cell;
    }
    // One report, replaced whole by the second run: a header and one line
    // for each recording, the note and the sub-folder.
    EXPECT_EQ(Lines(report).size(), 1 + 3 + hostile.size() + 2);
    for (const std::string& name : fixtures::ListFolder(set.root.path())) {
        EXPECT_EQ(name.find("kestrelsort-"), std::string::npos) << name << " was left";
    }
}

// The report and the sheets are placed at the end of a scan; by then the
// scan may have moved a recording to the very place. It keeps it: the
// output is said and left out, never put over the recording.
TEST(CliTest, OutputsNeverReplaceARecordingTheScanMoved) {
    const struct {
        const char* what;
        Names recordings;  // names of recordings of camera 1 in the scan folder
        Names options;     // relative to the camera's folder
        int status;
    } cases[] = {
        {"the report", {"r.csv"}, {"--report", "r.csv"}, 7},
        {"the sheets", {"样本-1.png", "未匹配.png"}, {"--contact-sheet", "."}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(6);
        const std::string camera = set.result + "/样本-1";
        ASSERT_EQ(::mkdir(set.result.c_str(), 0777), 0);
        ASSERT_EQ(::mkdir(camera.c_str(), 0777), 0);
        const std::string recording = fixtures::ReadFile(set.scan + "/" + RecordingOf(set, 0));
        for (const std::string& name : c.recordings) {
            fixtures::WriteFile(set.scan + "/" + name, recording);
        }
        // One sample: the other cameras' recordings are unmatched.
        Names arguments = {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result};
        arguments.push_back(c.options[0]);
        arguments.push_back(camera + "/" + c.options[1]);
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find("left alone"), std::string::npos) << run.err;
        for (const std::string& name : c.recordings) {
            EXPECT_EQ(fixtures::ReadFile(camera + "/" + name), recording) << name;
        }
    }
}

// A report or a sheet whose writes failed (a full disk) is never placed: the
// earlier report stays whole, and the reason is the system's, in the
// program's own words.
TEST(CliTest, AFullDiskLeavesTheEarlierReportWhole) {
    CliSet set(3, 400);
    fixtures::TempFolder place;
    fixtures::TmpfsMount disk(place / "disk", "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string report = place / "disk/r.csv";
    const std::string earlier = "entry,verdict,样本-1\nold.mp4,样本-1,0.01\n";
    fixtures::WriteFile(report, earlier);
    ::mkdir((place / "disk/sheets").c_str(), 0777);
    {
        // Fills what is left of the disk.
        const int filler = ::open((place / "disk/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
    }
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--report", report});
    Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 7) << run.err;
    EXPECT_EQ(fixtures::ReadFile(report), earlier);

    arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--contact-sheet", place / "disk/sheets"});
    run = Finish(Start(arguments, set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 9) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libpng"), std::string::npos) << run.err;
    EXPECT_TRUE(fixtures::ListFolder(place / "disk/sheets").empty());
}

// An earlier report of another user's is replaced as theirs, with its mode,
// also after a run killed as its report took the earlier one's place, and
// nothing else is left beside it; on the test's own disk, on tmpfs and on
// exFAT (no unnamed files, no exchange, one owner for every file). The scan
// folder reached by another path (a bind mount) is still the scan folder.
TEST(CliTest, TheReportReplacesOnlyItsOwnKindAndLeavesNothingElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user and mounts";
    enum class Disk { Own, Tmpfs, Exfat };
    const struct {
        const char* what;
        Disk disk;
    } disks[] = {
        {"the test's own disk", Disk::Own}, {"tmpfs", Disk::Tmpfs}, {"exFAT", Disk::Exfat}};
    for (const auto& d : disks) {
        SCOPED_TRACE(d.what);
        CliSet set(3);
        std::string folder = set.root / "reports";
        std::unique_ptr<fixtures::TmpfsMount> tmpfs;
        std::unique_ptr<fixtures::ExfatMount> exfat;
        if (d.disk == Disk::Tmpfs) {
            tmpfs = std::make_unique<fixtures::TmpfsMount>(folder, "size=16m");
            if (!tmpfs->mounted()) {
                GTEST_SKIP() << tmpfs->why();
            }
        } else if (d.disk == Disk::Exfat) {
            exfat = std::make_unique<fixtures::ExfatMount>(folder, 64);
            if (!exfat->mounted()) {
                GTEST_SKIP() << exfat->why();
            }
        } else {
            ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        }
        const std::string report = folder + "/r.csv";
        fixtures::WriteFile(report, "entry,verdict,样本-1\n");
        // exFAT gives every file the mounting user and one mode.
        if (d.disk != Disk::Exfat) {
            ASSERT_EQ(::chown(report.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(report.c_str(), 0600), 0);
        }
        struct stat earlier {};
        ASSERT_EQ(::stat(report.c_str(), &earlier), 0);
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--dry-run", "--report", report});
        const Outcome killed = Finish(Start(arguments, set.root.path(), -1,
                                            {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                                             "KESTREL_KILL_AT=renameat2:.kestrelSort-report-",
                                             "ASAN_OPTIONS=verify_asan_link_order=0"}),
                                      set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        EXPECT_EQ(fixtures::ReadFile(report), "entry,verdict,样本-1\n");

        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat info {};
        ASSERT_EQ(::stat(report.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, earlier.st_uid);
        EXPECT_EQ(info.st_gid, earlier.st_gid);
        EXPECT_EQ(info.st_mode & 07777, earlier.st_mode & 07777);
        EXPECT_NE(LineNaming(fixtures::ReadFile(report), "notes.txt"), "") << "not replaced";
        EXPECT_EQ(fixtures::ListFolder(folder), Names{"r.csv"});
    }

    CliSet set(3);
    fixtures::TmpfsMount namespaceOnly(set.root / "unused", "size=4k");  // mounts of our own
    const std::string other = set.root / "other";
    ::mkdir(other.c_str(), 0777);
    ASSERT_EQ(::mount(set.scan.c_str(), other.c_str(), nullptr, MS_BIND, nullptr), 0);
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--report", other + "/r.csv"});
    const Outcome refused = Finish(Start(arguments, set.root.path()), set.root.path());
    ::umount2(other.c_str(), MNT_DETACH);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("it lies in the scan folder"), std::string::npos) << refused.err;
}

// An earlier report edited in place while a run goes on (the same size,
// other contents, its modification time put back as `touch -d` does) is no
// longer the report the run checked: it is left alone, said, and nothing of
// the new report is left beside it. On tmpfs, and on exFAT, where such an
// edit keeps the file, its size and, set back, its times, so its contents
// alone tell it; the run is stopped at its first recording (once it has
// looked at the earlier report), as its report looks at the earlier one for
// the last time before taking its place, and as it takes it.
TEST(CliTest, AnEarlierReportEditedDuringTheRunIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs mounts";
    const struct {
        const char* what;
        bool exfat;
        std::string stopAt;
    } cases[] = {
        {"tmpfs, as the earlier report is looked at", false, "openat:/r.csv"},
        {"tmpfs, as the new report takes its place", false, "renameat2:.kestrelSort-report-"},
        {"exFAT, while recordings are examined", true, "open:/scan/"},
        {"exFAT, as the earlier report is looked at", true, "openat:/r.csv"},
        {"exFAT, as the new report takes its place", true, "renameat2:.kestrelSort-report-"},
    };
    const std::string earlier = "entry,verdict,样本-1\nold.mp4,样本-1,0.01\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(3);
        std::unique_ptr<fixtures::ExfatMount> exfat;
        std::unique_ptr<fixtures::TmpfsMount> tmpfs;
        const std::string folder = set.root / "disk";
        if (c.exfat) {
            exfat = std::make_unique<fixtures::ExfatMount>(folder, 64);
            if (!exfat->mounted()) {
                GTEST_SKIP() << exfat->why();
            }
        } else {
            tmpfs = std::make_unique<fixtures::TmpfsMount>(folder, "size=16m");
            if (!tmpfs->mounted()) {
                GTEST_SKIP() << tmpfs->why();
            }
        }
        const std::string report = folder + "/r.csv";
        fixtures::WriteFile(report, earlier);
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--dry-run", "--report", report});
        const pid_t run = Start(arguments, set.root.path(), -1,
                                {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=" + c.stopAt,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"});
        int status = 0;
        ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before placing its report";

        struct stat before {};
        ASSERT_EQ(::stat(report.c_str(), &before), 0);
        std::string edited = earlier;
        edited.replace(edited.find("0.01"), 4, "0.02");
        const int fd = ::open(report.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, edited.data(), edited.size(), 0),
                  static_cast<ssize_t>(edited.size()));
        ::close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, report.c_str(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(::stat(report.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        if (c.exfat) {
            ASSERT_TRUE(after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                        after.st_ctim.tv_nsec == before.st_ctim.tv_nsec)
                << "the edit is told by more than its contents here";
        }

        ::kill(run, SIGCONT);
        const Outcome ended = Finish(run, set.root.path());
        EXPECT_EQ(ended.status, 7) << ended.err;
        EXPECT_NE(ended.err.find("it is left alone"), std::string::npos) << ended.err;
        EXPECT_EQ(fixtures::ReadFile(report), edited);
        for (const std::string& name : fixtures::ListFolder(folder)) {
            EXPECT_EQ(name.find("kestrel"), std::string::npos) << name << " was left";
        }
    }
}

// On a disk without unnamed files the report is made under a hidden name,
// its record first. A file that takes that name in between (another
// program's, on a shared disk) is never written into nor named the report:
// the report takes another hidden name, and the file stays as it was.
TEST(CliTest, AFileThatTakesTheReportsHiddenNameFirstIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs mounts";
    CliSet set(3);
    const std::string folder = set.root / "disk";
    fixtures::ExfatMount exfat(folder, 64);
    if (!exfat.mounted()) GTEST_SKIP() << exfat.why();
    const std::string report = folder + "/r.csv";
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--report", report});
    // The first such open makes the record, the second the file it names.
    const pid_t run =
        Start(arguments, set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=openat:.kestrelSort-report-",
               "KESTREL_STOP_AT_COUNT=2", "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before making its report";
    const Names made = HiddenIn(folder);
    ASSERT_EQ(made.size(), 1u) << "the record alone";
    const std::string hidden = folder + "/" + made[0].substr(0, made[0].size() - 4);
    fixtures::WriteFile(hidden, "another program's file");

    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(fixtures::ReadFile(hidden), "another program's file");
    EXPECT_EQ(fixtures::ReadFile(report).rfind("entry,verdict,", 0), 0u);
    EXPECT_EQ(HiddenIn(folder), Names{hidden.substr(folder.size() + 1)});
}

}  // namespace

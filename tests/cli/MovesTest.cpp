// A move keeps what mv keeps, says why it failed, and never replaces a file
// that took its name, on any disk, also with another run at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "tests/cli/CliRun.h"
#include "tests/fixtures/ExfatMount.h"

namespace {

using namespace clirun;

// A recording that another user owns, moved across disks by root: it stays
// theirs, setuid bit and all, as with mv; it never becomes root's.
TEST(CliTest, ARecordingMovedAcrossDisksStaysItsOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root moves other users' files";
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const std::string name = "rec100-ch0.mp4";
    ASSERT_EQ(set.cameraOf.at(name), 0);
    ASSERT_EQ(::chown((set.scan + "/" + name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((set.scan + "/" + name).c_str(), 04755), 0);
    const Outcome run = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat moved {};
    ASSERT_EQ(::stat((set.result + "/样本-1/" + name).c_str(), &moved), 0);
    EXPECT_EQ(moved.st_uid, 65534u);
    EXPECT_EQ(moved.st_gid, 65534u);
    EXPECT_EQ(moved.st_mode & 07777, 04755u);
}

// Matches that cannot be moved are named with the system's reason, in the
// report too, and the run ends with a status of its own; nothing is lost
// and no copy is left behind.
TEST(CliTest, MovesThatFailAreSaidWithTheirReason) {
    const struct {
        const char* what;
        bool recorder;
        std::function<void(CliSet&)> arrange;
        const char* reason;
    } cases[] = {
        {"read-only scan folder", true, [](CliSet& set) { ASSERT_TRUE(set.mount->Remount(true)); },
         "move-failed: Read-only file system"},
        {"a file where a camera's folder belongs", false,
         [](CliSet& set) {
             ::mkdir(set.result.c_str(), 0777);
             fixtures::WriteFile(set.result + "/样本-1", "not a folder");
         },
         "move-failed: Not a directory"},
        {"another user's link where a camera's folder belongs", false,
         [](CliSet& set) {
             const std::string secret = set.root / "secret";
             ::mkdir(secret.c_str(), 0700);
             ::mkdir(set.result.c_str(), 0777);
             ASSERT_EQ(::symlink(secret.c_str(), (set.result + "/样本-1").c_str()), 0);
             ::lchown((set.result + "/样本-1").c_str(), 65534, 65534);
         },
         "move-failed: Too many levels of symbolic links"},
        {"a name taken", false,
         [](CliSet& set) {
             ::mkdir(set.result.c_str(), 0777);
             ::mkdir((set.result + "/样本-1").c_str(), 0777);
             fixtures::WriteFile(set.result + "/样本-1/rec100-ch0.mp4", "another recording");
         },
         "name-taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(6, 0, c.recorder);
        REQUIRE_RECORDER(set);
        c.arrange(set);
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--report", set.root / "report.csv"});
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 8) << run.err;
        EXPECT_NE(
            run.err.find("could not move rec100-ch0.mp4 into 样本-1: " + std::string(c.reason)),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("个文件与样本匹配但未能移动："), std::string::npos) << run.out;
        EXPECT_NE(fixtures::ReadFile(set.root / "report.csv").find("rec100-ch0.mp4,样本-1,"),
                  std::string::npos);
        for (const std::string& line : Lines(fixtures::ReadFile(set.root / "report.csv"))) {
            if (line.rfind("rec100-ch0.mp4,", 0) != 0) continue;
            const auto fields = Split(line, ',');
            EXPECT_EQ(fields[fields.size() - 2], c.reason);
        }
        EXPECT_TRUE(fixtures::Exists(set.scan + "/rec100-ch0.mp4"));
        for (const auto& [name, folder, inode] : set.Everything()) {
            EXPECT_NE(name.rfind(".kestrelSort-move-", 0), 0u) << "a copy was left in " << folder;
        }
        if (fixtures::Exists(set.root / "secret")) {
            EXPECT_TRUE(fixtures::ListFolder(set.root / "secret").empty())
                << "moved through a link";
        }
        if (c.recorder) set.mount->Remount(false);
    }
}

// Where two runs share a folder without a lock reaching both (a share), a
// move whose placed copy finds its recording already gone (the other run
// took the copy for a crash's and finished the move) keeps the copy: it is
// the recording now. Run A is stopped just before it removes the recording.
TEST(CliTest, TwoRunsAtOnceLoseNoRecording) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    std::map<std::string, std::string> contents;
    for (const auto& [name, camera] : set.cameraOf) {
        contents[name] = fixtures::ReadFile(set.scan + "/" + name);
    }
    const std::string name = RecordingOf(set, 0);
    const Names shared = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_LOCKS_DO_NOT_REACH=1",
                          "ASAN_OPTIONS=verify_asan_link_order=0"};
    Names stopAt = shared;
    stopAt.push_back("KESTREL_STOP_AT=unlink:/scan/" + name);
    const std::string outputsA = set.root / "a";
    const std::string outputsB = set.root / "b";
    ::mkdir(outputsA.c_str(), 0777);
    ::mkdir(outputsB.c_str(), 0777);
    const pid_t a = Start(set.Arguments(), outputsA, -1, stopAt);
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, WUNTRACED), a);
    ASSERT_TRUE(WIFSTOPPED(status)) << "run A ended before removing " << name;
    const Outcome b = Finish(Start(set.Arguments(), outputsB, -1, shared), outputsB);
    EXPECT_EQ(b.status, 0) << b.err;
    ::kill(a, SIGCONT);
    const Outcome runA = Finish(a, outputsA);
    EXPECT_EQ(runA.status, 0) << runA.err;
    std::set<std::string> seen;
    for (const auto& [entry, folder, inode] : set.Everything()) {
        if (set.cameraOf.count(entry) == 0) continue;
        EXPECT_EQ(folder, set.result + "/样本-" + std::to_string(set.cameraOf.at(entry) + 1));
        EXPECT_EQ(fixtures::ReadFile(folder + "/" + entry), contents[entry]) << entry;
        seen.insert(entry);
    }
    EXPECT_EQ(seen.size(), set.cameraOf.size()) << "a recording was lost";
}

// On exFAT (no atomic no-replace rename, no hard links) a file that takes
// the name in the last moment before a move's rename is never replaced:
// the move claims the name first. Within the disk (a rename) and onto it
// from another (a copy placed).
TEST(CliTest, OnExfatANameTakenInTheLastMomentKeepsItsFile) {
    for (const bool acrossDisks : {false, true}) {
        SCOPED_TRACE(acrossDisks ? "copied onto the disk" : "renamed within the disk");
        CliSet set(3);
        fixtures::ExfatMount disk(set.root / "disk", 64);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        std::string scan = set.scan;
        if (!acrossDisks) {
            scan = set.root / "disk/scan";
            ASSERT_EQ(std::system(("cp -r '" + set.scan + "' '" + scan + "'").c_str()), 0);
        }
        const std::string result = set.root / "disk/result";
        const Names arguments = set.Arguments(scan, result);
        const std::string name = RecordingOf(set, 0);
        const std::string recording = fixtures::ReadFile(scan + "/" + name);
        const Outcome run =
            Finish(Start(arguments, set.root.path(), -1,
                         {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_PLANT_AT=rename:" + name,
                          "ASAN_OPTIONS=verify_asan_link_order=0"}),
                   set.root.path());
        const std::string placed = fixtures::ReadFile(result + "/样本-1/" + name);
        if (placed == "planted") {
            EXPECT_EQ(fixtures::ReadFile(scan + "/" + name), recording) << "the recording was lost";
            EXPECT_EQ(run.status, 8) << run.err;
        } else {
            EXPECT_EQ(placed, recording);
            EXPECT_FALSE(fixtures::Exists(scan + "/" + name));
            EXPECT_EQ(run.status, 0) << run.err;
        }
        for (const std::string& entry : fixtures::ListFolder(result + "/样本-1")) {
            EXPECT_EQ(entry.find("kestrelSort"), std::string::npos) << entry << " was left";
        }
    }
}

// A recording rewritten in the moment after its rename into its camera's
// folder, and before the look that binds the move to the file examined, is
// given its old name back; a file that took that name meanwhile (the next
// upload under the same name) keeps it, and the rewritten one stays where
// it went, said as not moved. Nothing is replaced, nothing lost. (No lease
// is taken, as for another user's file: the rewrite waits for no lease to
// be broken.)
TEST(CliTest, ANameTakenBeforeAMoveIsUndoneKeepsItsFile) {
    CliSet set(3);
    const std::string name = RecordingOf(set, 0);
    const std::string moved = set.result + "/样本-1/" + name;
    const std::string rewritten = fixtures::ReadFile(set.scan + "/" + RecordingOf(set, 1));
    const std::string newcomer = fixtures::ReadFile(set.scan + "/" + RecordingOf(set, 2));
    const pid_t child =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=fstatat:样本-1/" + name,
               "KESTREL_LEASES_REFUSED=1", "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before it moved " << name;
    // Renamed, not yet looked at: written over in place, and its old name
    // taken by another file.
    ASSERT_FALSE(fixtures::Exists(set.scan + "/" + name));
    fixtures::WriteFile(moved, rewritten);
    fixtures::WriteFile(set.scan + "/" + name, newcomer);
    ::kill(child, SIGCONT);
    const Outcome run = Finish(child, set.root.path());
    EXPECT_TRUE(fixtures::ReadFile(set.scan + "/" + name) == newcomer) << "the newcomer was lost";
    EXPECT_TRUE(fixtures::ReadFile(moved) == rewritten) << "the rewritten recording was lost";
    EXPECT_NE(run.err.find("could not move " + name), std::string::npos) << run.err;
}

// On exFAT a move claims its name with a placeholder of its own before it
// renames the recording onto it. A file put in the placeholder's place
// meanwhile (another program's) is never replaced: the recording stays
// where it was, and the move is said. The run is stopped just after the
// placeholder was made; it is swapped for the other file then.
TEST(CliTest, OnExfatANameClaimedAndThenTakenKeepsItsFile) {
    CliSet set(3);
    fixtures::ExfatMount disk(set.root / "disk", 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string scan = set.root / "disk/scan";
    ASSERT_EQ(std::system(("cp -r '" + set.scan + "' '" + scan + "'").c_str()), 0);
    const std::string result = set.root / "disk/result";
    const Names arguments = set.Arguments(scan, result);
    const std::string name = RecordingOf(set, 0);
    const std::string recording = fixtures::ReadFile(scan + "/" + name);
    const std::string claimed = result + "/样本-1/" + name;
    const pid_t run =
        Start(arguments, set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AFTER=create:/样本-1/" + name,
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before it claimed " << name;
    ASSERT_EQ(::unlink(claimed.c_str()), 0);
    fixtures::WriteFile(claimed, "planted");
    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 8) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(claimed) == "planted")
        << "the other program's file was replaced";
    EXPECT_TRUE(fixtures::ReadFile(scan + "/" + name) == recording) << "the recording was lost";
    for (const std::string& entry : fixtures::ListFolder(result + "/样本-1")) {
        EXPECT_EQ(entry.find("kestrelSort"), std::string::npos) << entry << " was left";
    }
}

}  // namespace

// The scan folder and the result folder a scan holds: one scan at a time,
// moves from the folder held, and results inside the scan folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/cli/CliRun.h"

namespace {

using namespace clirun;

// A scan holds its scan folder and its result folder for its whole run: a
// second scan of either, of any kind, ends at once with its own status and
// changes nothing; the first goes on to its end. The hold goes with its
// process, however that ends: a killed scan leaves nothing that refuses
// the next.
TEST(CliTest, AScanHoldsItsFoldersUntilItEnds) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the first scan killed" : "the first scan goes on");
        CliSet set(6);
        CliSet other(3);
        // Held where it opens its first recording: its folders are its own
        // by then.
        const pid_t first =
            Start(set.Arguments(), set.root.path(), -1,
                  {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=open:/scan/",
                   "ASAN_OPTIONS=verify_asan_link_order=0"});
        int status = 0;
        ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the first scan ended before it was held";
        const auto before = Snapshot(set.root.path());
        const auto otherBefore = Snapshot(other.root.path());

        Names sameResult = other.Arguments();
        sameResult.back() = set.result;
        const struct {
            const char* what;
            Names arguments;
            const char* said;
        } seconds[] = {
            {"the same scan", set.Arguments(), "another scan is using the scan folder"},
            {"a dry run",
             [&] {
                 Names a = set.Arguments();
                 a.push_back("--dry-run");
                 return a;
             }(),
             "another scan is using the scan folder"},
            {"a discovery", Names{"--discover", "--scan", set.scan, "--result", set.result},
             "another scan is using the scan folder"},
            {"another folder into the same result", sameResult,
             "another scan is using the result folder"},
        };
        for (const auto& second : seconds) {
            SCOPED_TRACE(second.what);
            const Outcome refused =
                Finish(Start(second.arguments, other.root.path()), other.root.path());
            EXPECT_EQ(refused.status, 10) << refused.err;
            EXPECT_NE(refused.err.find(second.said), std::string::npos) << refused.err;
        }
        EXPECT_EQ(Snapshot(set.root.path()), before) << "a refused scan changed something";
        auto otherAfter = Snapshot(other.root.path());
        otherAfter.erase(other.root / ".out");
        otherAfter.erase(other.root / ".err");
        auto otherExpected = otherBefore;
        otherExpected.erase(other.root / ".out");
        otherExpected.erase(other.root / ".err");
        EXPECT_EQ(otherAfter, otherExpected) << "a refused scan changed its own folders";

        ::kill(first, killed ? SIGKILL : SIGCONT);
        const Outcome ended = Finish(first, set.root.path());
        EXPECT_EQ(ended.status, killed ? 128 + SIGKILL : 0) << ended.err;
        const Outcome next = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(next.status, 0) << next.err;
        for (const auto& [name, camera] : set.cameraOf) {
            EXPECT_TRUE(
                fixtures::Exists(set.result + "/样本-" + std::to_string(camera + 1) + "/" + name))
                << name;
        }
    }
}

// The scan folder moved away while a scan runs, and another folder made at
// its path holding a file of a recording's name (another upload): the scan
// moves from the folder it holds, never from whatever its path leads to
// now. The recording waiting for its move goes from the folder held into
// its camera's folder; the other folder's file stays as it was.
TEST(CliTest, ARecordingIsMovedFromTheFolderHeldNotFromItsPath) {
    CliSet set(3);
    const std::string name = RecordingOf(set, 0);
    const std::string recording = fixtures::ReadFile(set.scan + "/" + name);
    // Stopped at the look at its camera's folder just before its move:
    // examined, not yet moved.
    const pid_t child =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=fstatat:/result/样本-1",
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before it moved " << name;
    ASSERT_TRUE(fixtures::Exists(set.scan + "/" + name));
    const std::string held = set.root / "held";
    ASSERT_EQ(::rename(set.scan.c_str(), held.c_str()), 0);
    ASSERT_EQ(::mkdir(set.scan.c_str(), 0777), 0);
    fixtures::WriteFile(set.scan + "/" + name, "another upload");
    ::kill(child, SIGCONT);
    const Outcome run = Finish(child, set.root.path());
    EXPECT_TRUE(fixtures::ReadFile(set.result + "/样本-1/" + name) == recording) << run.err;
    EXPECT_FALSE(fixtures::Exists(held + "/" + name));
    EXPECT_EQ(fixtures::ReadFile(set.scan + "/" + name), "another upload");
    EXPECT_EQ(fixtures::ListFolder(set.scan), Names{name});
}

// Results in the scan folder lose nothing (a moved recording has left the
// folder's top level), so they are allowed, but never silently.
TEST(CliTest, ResultsInTheScanFolderAreSaid) {
    CliSet set(3);
    const struct {
        const char* what;
        std::string result;
        const char* says;  // nothing when null
    } cases[] = {
        {"the scan folder itself", set.scan, "the result folder is the scan folder"},
        {"a folder in it", set.scan + "/sorted", "lies in the scan folder"},
        {"a folder beside it whose name begins as its", set.scan + "-sorted", nullptr},
    };
    for (const auto& c : cases) {
        // A dry run, first, says what the run it stands for says.
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
            Names arguments{"--sample", set.samples[0], "--scan", set.scan,
                            "--result", c.result,       "--quiet"};
            if (dry) arguments.push_back("--dry-run");
            const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
            EXPECT_EQ(run.status, 0) << run.err;
            if (c.says != nullptr) {
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(run.err.find("scan folder"), std::string::npos) << run.err;
            }
        }
    }
    const Outcome apart = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
    EXPECT_EQ(apart.err.find("scan folder"), std::string::npos) << apart.err;
}

}  // namespace

// A stop (Ctrl-C, SIGTERM, SIGHUP) at exact moments of a scan: no move
// starts after it, and nothing is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/fixtures/FileWatch.h"
#include "tests/fixtures/Recordings.h"

namespace {

using namespace clirun;

// Ctrl-C at the two moments a stop can meet, placed exactly by a preloaded
// library: while the first entry is examined, and just as the first
// recording lands in its camera's folder. Whatever the number of workers no
// move starts after it: the entries examined meanwhile are neither reported
// nor counted, and the report and the summary say exactly what moved.
TEST(CliTest, NoMoveStartsAfterAStop) {
    const struct {
        const char* what;
        const char* at;
        std::size_t moved;
    } stops[] = {
        {"while the first entry is examined", "open:/scan/", 0},
        {"as the first recording lands", "renameat2:/result/", 1},
    };
    for (const auto& stop : stops) {
        for (const char* jobs : {"1", "16"}) {
            SCOPED_TRACE(std::string(stop.what) + ", -j" + jobs);
            CliSet set(6, 300);
            // Every entry that can be opened is then a recording that matches.
            ASSERT_EQ(::unlink((set.scan + "/notes.txt").c_str()), 0);
            const auto before = set.Everything();
            const std::string report = set.root / "report.csv";
            Names arguments = set.Arguments();
            arguments.insert(arguments.end(), {"--report", report, "--jobs", jobs});
            const Outcome run = Finish(Start(arguments, set.root.path(), -1,
                                             {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                                              std::string("KESTREL_INTERRUPT_AT=") + stop.at,
                                              "ASAN_OPTIONS=verify_asan_link_order=0"}),
                                       set.root.path());
            EXPECT_EQ(run.status, 130) << run.err;

            std::set<std::string> moved;
            std::map<std::string, ino_t> inodeBefore;
            for (const auto& [name, folder, inode] : before) inodeBefore[name] = inode;
            const auto after = set.Everything();
            EXPECT_EQ(after.size(), before.size());
            for (const auto& [name, folder, inode] : after) {
                EXPECT_EQ(inodeBefore[name], inode) << name;
                if (folder != set.scan) moved.insert(name);
            }
            EXPECT_EQ(moved.size(), stop.moved);

            // A row for each settled entry; the moved ones, and only they,
            // have a camera and no reason, and the last move is the last row.
            std::vector<std::string> rows = Lines(fixtures::ReadFile(report));
            ASSERT_FALSE(rows.empty());
            rows.erase(rows.begin());
            std::set<std::string> reportedMoved;
            for (const std::string& row : rows) {
                const auto fields = Split(row, ',');
                ASSERT_EQ(fields.size(), 2 + set.samples.size() + 2) << row;
                if (fields[1].rfind("样本-", 0) != 0) continue;
                EXPECT_EQ(fields[fields.size() - 2], "") << row;
                reportedMoved.insert(fields[0]);
            }
            EXPECT_EQ(reportedMoved, moved);
            if (!moved.empty()) {
                ASSERT_FALSE(rows.empty());
                EXPECT_EQ(Split(rows.back(), ',').front(), *moved.rbegin());
            }

            EXPECT_NE(run.out.find("分离出" + std::to_string(stop.moved) + "个文件"),
                      std::string::npos)
                << run.out;
            const std::string counted = "已扫描";
            const auto at = run.out.find(counted);
            ASSERT_NE(at, std::string::npos) << run.out;
            // "." and ".." are counted and never reported.
            const std::size_t processed = std::stoul(run.out.substr(at + counted.size()));
            EXPECT_GE(processed, rows.size()) << run.out;
            EXPECT_LE(processed, rows.size() + 2) << run.out;
        }
    }
}

// A recording like no camera's is looked at a second time, for its later
// picture: on the reading of its first where it was examined, or afresh
// where the moves are made (under discovery). Ctrl-C just as that second
// look begins: the recording is neither made a camera nor moved nor
// reported (its verdict was never finished), with or without discovery,
// whatever the number of workers.
TEST(CliTest, AStopAtTheLookAtALaterPictureStartsNothing) {
    for (const bool discover : {false, true}) {
        for (const char* jobs : {"1", "16"}) {
            SCOPED_TRACE(std::string(discover ? "--discover" : "samples") + ", -j" + jobs);
            CliSet set(3);
            const std::string unmatched = "rec102-ch2.mp4";
            ASSERT_EQ(set.cameraOf.at(unmatched), 2);
            const std::string report = set.root / "report.csv";
            // The samples of cameras 0 and 1: camera 2's recording is like none.
            Names arguments{"--sample", set.samples[0], "--sample", set.samples[1],
                            "--scan",   set.scan,       "--result", set.result,
                            "--report", report,         "--jobs",   jobs};
            if (discover) arguments.push_back("--discover");
            const Outcome run = Finish(
                Start(arguments, set.root.path(), -1,
                      {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                       std::string("KESTREL_INTERRUPT_AT=") + (discover ? "open" : "fstat") +
                           ":/scan/" + unmatched,
                       "KESTREL_INTERRUPT_AT_COUNT=2", "ASAN_OPTIONS=verify_asan_link_order=0"}),
                set.root.path());
            EXPECT_EQ(run.status, 130) << run.err;
            EXPECT_TRUE(fixtures::Exists(set.scan + "/" + unmatched));
            EXPECT_FALSE(fixtures::Exists(set.result + "/样本-3"));
            for (const std::string& row : Lines(fixtures::ReadFile(report))) {
                EXPECT_NE(row.rfind(unmatched, 0), 0u) << row;
            }
        }
    }
}

// Ctrl-C, SIGTERM from a service manager, SIGHUP from a dropped ssh session.
TEST(CliTest, StopSignalsEndAfterTheCurrentRecordingAndLoseNothing) {
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        CliSet set(6, 3000);
        const auto before = set.Everything();
        const pid_t child = Start(set.Arguments(), set.root.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto movedSoFar = [&] {
            std::size_t moved = 0;
            for (int camera = 1; camera <= 3; ++camera) {
                const std::string folder = set.result + "/样本-" + std::to_string(camera);
                if (fixtures::Exists(folder)) moved += fixtures::ListFolder(folder).size();
            }
            return moved;
        };
        while (movedSoFar() < 30 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(child, signal);
        ::kill(child, signal);  // a second one is not needed and does no harm
        const Outcome run = Finish(child, set.root.path());
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_NE(run.out.find("stopped"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("扫描目录下共3010个文件"), std::string::npos) << run.out;
        EXPECT_GT(fixtures::ListFolder(set.scan).size(), 1000u) << "it did not stop early";

        // Every name is in exactly one place and still names the same file.
        const auto after = set.Everything();
        ASSERT_EQ(after.size(), before.size());
        std::map<std::string, ino_t> inodeBefore;
        for (const auto& [name, folder, inode] : before) inodeBefore[name] = inode;
        for (const auto& [name, folder, inode] : after) {
            ASSERT_EQ(inodeBefore.count(name), 1u) << name;
            EXPECT_EQ(inodeBefore[name], inode) << name;
            if (folder != set.scan) {
                EXPECT_EQ(folder,
                          set.result + "/样本-" + std::to_string(set.cameraOf.at(name) + 1));
            }
        }
        for (const std::string& name : fixtures::ListFolder(set.result + "/样本-1")) {
            EXPECT_NE(name.rfind(".kestrelSort-move-", 0), 0u) << "a temporary was left";
        }
    }
}

// A stop while the workers are on recordings that take seconds to decode
// (8K JPEG 2000 pictures full of grain, which no decoder interrupts inside a
// picture): the program ends at once, begins no decode after the signal, and
// every recording stays where it was. Before, each worker finished its
// picture and those it had taken on, seconds a picture.
TEST(CliTest, AStopEndsTheScanAtOnceWhileCostlyPicturesAreDecoded) {
    CliSet set(3);
    const std::string costly = set.scan + "/grain-1.mkv";
    fixtures::RecordingPlan plan;
    plan.muxer = "matroska";
    plan.codec = "jpeg2000";
    plan.width = 7680;
    plan.height = 4320;
    plan.grain = 64;
    plan.frames = 1;
    fixtures::MustWriteRecording(costly, plan);
    for (int i = 2; i <= 8; ++i) {
        const std::string link = set.scan + "/grain-" + std::to_string(i) + ".mkv";
        ASSERT_EQ(::link(costly.c_str(), link.c_str()), 0);
    }
    const auto before = set.Everything();
    fixtures::FileWatch watch(costly);  // every name of it: they are one file
    const pid_t child = Start(set.Arguments(), set.root.path());
    watch.WaitForOpen();
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(child, SIGINT);
    const Outcome run = Finish(child, set.root.path());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_LT(seconds, 2.0);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_TRUE(fixtures::Exists(set.scan + "/grain-" + std::to_string(i) + ".mkv")) << i;
    }
    EXPECT_EQ(set.Everything().size(), before.size());
}

}  // namespace

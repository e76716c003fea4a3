// Links in the scan folder: their verdicts, and how they follow the
// recordings they lead to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using namespace clirun;

// A link to a recording of the scan folder leads nowhere for a moment while
// that recording moves. However many workers look at entries meanwhile,
// every link gets the verdict one worker gives it and ends beside its
// recording, leading to it.
TEST(CliTest, LinksToRecordingsGetTheVerdictsOfOneWorker) {
    std::vector<std::vector<std::string>> reports;
    std::vector<std::set<std::pair<std::string, std::string>>> places;
    // Two workers are busy while the scan thread follows the links; sixteen
    // look at many entries at once.
    for (const char* jobs : {"1", "2", "16"}) {
        SCOPED_TRACE(jobs);
        CliSet set(6);
        // Many links to one recording: the longer they take to follow it,
        // the more workers look at one meanwhile.
        std::map<int, std::string> recordingOf;
        for (const auto& [name, camera] : set.cameraOf) {
            if (camera == 0) recordingOf.emplace(camera, name);
        }
        std::map<std::string, int> cameraOfLink;
        for (const auto& [camera, name] : recordingOf) {
            for (int i = 0; i < 600; ++i) {
                const std::string link = "link" + std::to_string(i) + "-" + name;
                ASSERT_EQ(::symlink(name.c_str(), (set.scan + "/" + link).c_str()), 0);
                cameraOfLink[link] = camera;
            }
        }
        const std::string report = set.root / "report.csv";
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--report", report, "--jobs", jobs});
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 0) << run.err;

        std::vector<std::string> rows = Lines(fixtures::ReadFile(report));
        std::sort(rows.begin(), rows.end());
        reports.push_back(rows);
        std::set<std::pair<std::string, std::string>> placed;
        for (const auto& [name, folder, inode] : set.Everything()) {
            placed.insert({name, folder.substr(set.root.path().size())});
        }
        places.push_back(placed);
        for (const auto& [link, camera] : cameraOfLink) {
            const std::string folder = set.result + "/样本-" + std::to_string(camera + 1);
            struct stat reached {};
            struct stat recording {};
            EXPECT_EQ(::stat((folder + "/" + link).c_str(), &reached), 0) << link;
            ASSERT_EQ(::stat((folder + "/" + recordingOf[camera]).c_str(), &recording), 0);
            EXPECT_EQ(reached.st_ino, recording.st_ino) << link;
        }
    }
    for (std::size_t run = 1; run < reports.size(); ++run) {
        EXPECT_EQ(reports[run], reports[0]);
        EXPECT_EQ(places[run], places[0]);
    }
}

// A recording whose first picture is flat is looked at twice: its first
// picture, then a later one. A worker looking at a link to it takes its
// later look after the recording has moved, before the link follows it: a
// preloaded library forces exactly that at sixteen workers.
// The link still gets the verdict one worker gives it, and ends beside its
// recording.
TEST(CliTest, ALinkLookedAtWhileItsRecordingMovesGetsTheVerdictOfOneWorker) {
    const struct {
        const char* jobs;
        bool forced;  // the worker's second look falls between the move and the link's following
    } runs[] = {{"1", false}, {"16", true}};
    std::vector<std::vector<std::string>> reports;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.jobs);
        fixtures::TempFolder root;
        const std::string scan = root / "scan";
        const std::string result = root / "result";
        ASSERT_EQ(::mkdir(scan.c_str(), 0777), 0);
        fixtures::RecordingPlan plan;
        plan.camera = 0;
        plan.frames = 40;
        plan.blackFrames = 30;  // its first picture black, a later one its camera's
        fixtures::MustWriteRecording(scan + "/a-starts-black.mp4", plan);
        // After the recording by name: settled once the recording has moved.
        ASSERT_EQ(::symlink("a-starts-black.mp4", (scan + "/z-link.mp4").c_str()), 0);
        Names environment;
        if (r.forced) {
            environment = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                           "KESTREL_REOPEN_WHILE_MOVED=z-link.mp4:a-starts-black.mp4",
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
        }
        const std::string report = root / "report.csv";
        const Outcome run = Finish(Start({"--discover", "--scan", scan, "--result", result,
                                          "--report", report, "--jobs", r.jobs},
                                         root.path(), -1, environment),
                                   root.path());
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> rows = Lines(fixtures::ReadFile(report));
        ASSERT_EQ(rows.size(), 3u) << fixtures::ReadFile(report);
        const auto link = Split(rows[2], ',');
        ASSERT_EQ(link.size(), 5u) << rows[2];
        EXPECT_EQ(link[0], "z-link.mp4");
        EXPECT_EQ(link[1], "样本-1");
        EXPECT_EQ(link[3], "");
        EXPECT_EQ(link[4], "later");  // its first picture was black
        reports.push_back(rows);
        EXPECT_EQ(fixtures::ListFolder(scan), Names{});
        struct stat reached {};
        struct stat recording {};
        ASSERT_EQ(::stat((result + "/样本-1/z-link.mp4").c_str(), &reached), 0);
        ASSERT_EQ(::stat((result + "/样本-1/a-starts-black.mp4").c_str(), &recording), 0);
        EXPECT_EQ(reached.st_ino, recording.st_ino);
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], reports[0]);
}

// Another user's link in a folder with the sticky bit cannot be pointed at
// its recording once that moves: it is named with the system's reason on
// standard error, in the report and in the summary, and the run ends as one
// whose moves did not all succeed.
TEST(CliTest, ALinkThatCannotFollowItsRecordingIsSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the scan as another user";
    constexpr int kNobody = 65534;
    CliSet set(3);
    ASSERT_EQ(::chmod(set.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(set.scan.c_str(), 01777), 0);
    for (const auto& [name, camera] : set.cameraOf) {
        ASSERT_EQ(::chown((set.scan + "/" + name).c_str(), kNobody, kNobody), 0);
    }
    const std::string recording = "rec100-ch0.mp4";
    ASSERT_EQ(set.cameraOf.at(recording), 0);
    const std::string link = set.scan + "/link.mp4";
    ASSERT_EQ(::symlink(recording.c_str(), link.c_str()), 0);  // root's
    const std::string out = set.root / "out";
    for (const std::string& folder : {set.result, out}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--report", out + "/report.csv"});
    const Outcome run =
        Finish(Start(arguments, set.root.path(), -1, {}, "", kNobody), set.root.path());
    EXPECT_EQ(run.status, 8) << run.err;
    EXPECT_NE(run.err.find("could not point the link " + link +
                           " at its moved recording: Operation not permitted\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\n1个链接未能指向移动后的录像：没有权限"), std::string::npos)
        << run.out;
    const std::vector<std::string> rows = Lines(fixtures::ReadFile(out + "/report.csv"));
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                        "link.mp4,,,,,link-not-repointed: Operation not permitted,"),
              rows.end())
        << fixtures::ReadFile(out + "/report.csv");
    // The recording moved; the link stays where it was, root's, and is lost
    // to nobody.
    EXPECT_TRUE(fixtures::Exists(set.result + "/样本-1/" + recording));
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
}

// A relative link is rewritten from the folder it really lies in: a link on
// the way to the scan folder (today → a day's folder) may be pointed
// elsewhere tomorrow, and the moved link must still lead to its recording.
TEST(CliTest, AMovedRelativeLinkLeadsWhereItLedWhateverTheWayThere) {
    CliSet set(3);
    const std::string exports = set.root / "exports";
    ::mkdir(exports.c_str(), 0777);
    ::mkdir((exports + "/archive").c_str(), 0777);
    ASSERT_EQ(::rename(set.scan.c_str(), (exports + "/day1").c_str()), 0);
    ASSERT_EQ(::symlink("day1", (exports + "/today").c_str()), 0);
    const std::string name = RecordingOf(set, 0);
    ASSERT_EQ(::rename((exports + "/day1/" + name).c_str(), (exports + "/archive/" + name).c_str()),
              0);
    ASSERT_EQ(::symlink(("../archive/" + name).c_str(), (exports + "/day1/link.mp4").c_str()), 0);
    Names arguments;
    for (const std::string& sample : set.samples)
        arguments.insert(arguments.end(), {"--sample", sample});
    arguments.insert(arguments.end(), {"--scan", exports + "/today", "--result", set.result});
    const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(::unlink((exports + "/today").c_str()), 0);
    ASSERT_EQ(::symlink("archive", (exports + "/today").c_str()), 0);
    const std::string moved = set.result + "/样本-1/link.mp4";
    EXPECT_EQ(fixtures::ReadFile(moved), fixtures::ReadFile(exports + "/archive/" + name));
    char target[4096] = {};
    ASSERT_GT(::readlink(moved.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).find("today"), std::string::npos) << target;
}

}  // namespace

// Cameras found without samples: in one run, continued from an earlier
// run's folders, beside named cameras, and two discoveries at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/fixtures/Recordings.h"

namespace {

using namespace clirun;

// A discovery beside named cameras goes on from the 样本-N folders of an
// earlier run as ever: a named camera takes no number, so 样本-1 of that
// run is still the first camera without a name, and a new camera is
// numbered above it.
TEST(CliTest, ADiscoveryBesideNamedCamerasKeepsTheNumbersOfAnEarlierRun) {
    CliSet set(6);
    const std::string earlier = set.result + "/样本-1";
    ASSERT_EQ(::mkdir(set.result.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(earlier.c_str(), 0777), 0);
    fixtures::WriteFile(earlier + "/old.mp4", fixtures::ReadFile(set.samples[1]));
    fixtures::WriteFile(set.root / "cameras.toml",
                        "[[camera]]\nname = \"Gate\"\nsample = \"" + set.samples[0] + "\"\n");
    const Outcome run = Finish(Start({"--discover", "--cameras", set.root / "cameras.toml",
                                      "--scan", set.scan, "--result", set.result},
                                     set.root.path()),
                               set.root.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixtures::ListFolder(set.result), (Names{"Gate", "样本-1", "样本-2"}));
    const Names folders{"Gate", "样本-1", "样本-2"};
    for (const auto& [name, camera] : set.cameraOf) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fixtures::Exists(set.result + "/" + folders[static_cast<std::size_t>(camera)] +
                                     "/" + name));
    }
}

// Cameras found without samples: in the order of the names, each recording
// that matches no camera so far starts one. Every folder holds one camera,
// every camera gets a folder, what is no recording stays, and the result
// is the same on another run, with one worker or several, whatever the
// file system's order. Given samples keep the first labels.
TEST(CliTest, DiscoveryFindsEveryCameraWithoutSamples) {
    CliSet set(18);
    // Which camera each folder of a result holds, by the names in it.
    const auto cameras = [&](const std::string& result) {
        std::map<std::string, std::set<int>> held;
        for (const std::string& folder : fixtures::ListFolder(result)) {
            for (const std::string& name : fixtures::ListFolder(result + "/" + folder)) {
                held[folder].insert(set.cameraOf.at(name));
            }
        }
        return held;
    };
    const std::string twin = set.root / "twin";
    ::mkdir(twin.c_str(), 0777);
    // The twin gets its names in the reverse order: another order on disk.
    Names names = fixtures::ListFolder(set.scan);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (::link((set.scan + "/" + *name).c_str(), (twin + "/" + *name).c_str()) != 0) {
            ::mkdir((twin + "/" + *name).c_str(), 0777);
        }
    }
    const struct {
        std::string scan;
        std::string result;
        const char* jobs;
    } runs[] = {{set.scan, set.root / "found", "3"}, {twin, set.root / "found-again", "1"}};
    std::vector<std::map<std::string, std::set<int>>> found;
    for (const auto& run : runs) {
        const Outcome outcome = Finish(
            Start({"--discover", "--scan", run.scan, "--result", run.result, "--jobs", run.jobs},
                  set.root.path()),
            set.root.path());
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find("found 3 cameras"), std::string::npos) << outcome.out;
        found.push_back(cameras(run.result));
        EXPECT_EQ(fixtures::ListFolder(run.scan), (Names{"notes.txt", "sub"}));
    }
    ASSERT_EQ(found[0].size(), 3u);
    std::set<int> all;
    for (const auto& [folder, held] : found[0]) {
        EXPECT_EQ(held.size(), 1u) << folder << " holds more than one camera";
        all.insert(held.begin(), held.end());
    }
    EXPECT_EQ(all, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(found[0], found[1]);

    // With camera 2's sample given: it is 样本-1, the others are found.
    const std::string given = set.root / "given";
    ::mkdir(given.c_str(), 0777);
    Names remaining = fixtures::ListFolder(set.root / "found-again/样本-1");
    for (const std::string& name : remaining) {
        ::link((set.root / "found-again/样本-1/" + name).c_str(), (given + "/" + name).c_str());
    }
    for (const char* other : {"/样本-2", "/样本-3"}) {
        for (const std::string& name : fixtures::ListFolder(set.root / "found-again" + other)) {
            ::link((set.root / "found-again" + other + "/" + name).c_str(),
                   (given + "/" + name).c_str());
        }
    }
    const Outcome withSample =
        Finish(Start({"--discover", "--sample", set.samples[2], "--scan", given, "--result",
                      set.root / "given-result", "--report", set.root / "given.csv"},
                     set.root.path()),
               set.root.path());
    ASSERT_EQ(withSample.status, 0) << withSample.err;
    const auto held = cameras(set.root / "given-result");
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held.at("样本-1"), std::set<int>{2});
    EXPECT_NE(fixtures::ReadFile(set.root / "given.csv").find(",new-sample,"), std::string::npos);
}

// The next day's exports, discovered into the same result folder: each
// 样本-N that holds recordings is a camera, its sample the first recording in
// it by name that gives a picture it can be matched by (a black one is
// passed over). A camera's recordings join its folder, a new camera takes a
// number above every 样本-N there (a folder of notes, or of black
// recordings, is no camera, but keeps its number; the latter is said), a
// given sample keeps its own, and a dry run gives the same verdicts and
// changes nothing.
TEST(CliTest, DiscoveryGoesOnFromTheCamerasOfAnEarlierRun) {
    using Held = std::map<std::string, std::set<int>>;
    const struct {
        const char* what;
        bool dryRun;
        int givenCamera;   // whose sample is given, or -1
        std::string note;  // a file put into the result folder after day 1
        bool black;        // the note is a recording that stays black, else no recording
        std::pair<std::string, std::string> renamed;  // a folder of day 1 renamed after it
        Held after;                                   // the cameras each folder holds after day 2
        Names standing;  // the folders of day 1 that day 2 takes as cameras
        Names flatOnly;  // the folders said to hold only flat pictures
    } cases[] = {
        {"continued",
         false,
         -1,
         "样本-1/a-note.txt",
         false,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {0}}},
         {"样本-1", "样本-2"},
         {}},
        {"a given sample",
         false,
         1,
         "",
         false,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {0}}},
         {"样本-2"},
         {}},
        {"a folder of notes",
         false,
         -1,
         "样本-3/notes.txt",
         false,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {}}, {"样本-4", {0}}},
         {"样本-1", "样本-2"},
         {}},
        {"a black recording first by name",
         false,
         -1,
         "样本-1/a-black.mp4",
         true,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {0}}},
         {"样本-1", "样本-2"},
         {}},
        {"a folder of black recordings",
         false,
         -1,
         "样本-3/black.mp4",
         true,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {}}, {"样本-4", {0}}},
         {"样本-1", "样本-2"},
         {"样本-3"}},
        {"a hole in the numbers",
         false,
         -1,
         "",
         false,
         {"样本-2", "样本-4"},
         {{"样本-1", {1}}, {"样本-4", {2}}, {"样本-5", {0}}},
         {"样本-1", "样本-4"},
         {}},
        {"a dry run",
         true,
         -1,
         "",
         false,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {0}}},
         {"样本-1", "样本-2"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(12);
        // Every folder of the result, with the cameras of the recordings in it.
        const auto held = [&] {
            Held cameras;
            for (const std::string& folder : fixtures::ListFolder(set.result)) {
                std::set<int>& in = cameras[folder];
                for (const std::string& name : fixtures::ListFolder(set.result + "/" + folder)) {
                    if (set.cameraOf.count(name) != 0) in.insert(set.cameraOf.at(name));
                }
            }
            return cameras;
        };
        // Day 1: some recordings of cameras 1 and 2, so that day 2, whose
        // first recording by name is camera 0's, would start 样本-1 again.
        const std::string day1 = set.root / "day1";
        ::mkdir(day1.c_str(), 0777);
        for (const auto& [name, camera] : set.cameraOf) {
            if (camera == 0 || name >= "rec106") continue;
            ASSERT_EQ(::rename((set.scan + "/" + name).c_str(), (day1 + "/" + name).c_str()), 0);
        }
        const Outcome first =
            Finish(Start({"--discover", "--scan", day1, "--result", set.result}, set.root.path()),
                   set.root.path());
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(held(), (Held{{"样本-1", {1}}, {"样本-2", {2}}}));
        if (!c.renamed.first.empty()) {
            ASSERT_EQ(::rename((set.result + "/" + c.renamed.first).c_str(),
                               (set.result + "/" + c.renamed.second).c_str()),
                      0);
        }
        if (!c.note.empty()) {
            ::mkdir((set.result + "/" + c.note.substr(0, c.note.find('/'))).c_str(), 0777);
            if (c.black) {
                fixtures::RecordingPlan plan;
                plan.frames = 10;
                plan.blackFrames = 10;
                fixtures::MustWriteRecording(set.result + "/" + c.note, plan);
            } else {
                fixtures::WriteFile(set.result + "/" + c.note, "not a recording");
            }
        }
        // Each camera of day 1 is said with its sample: its first recording.
        Names said;
        for (const std::string& folder : c.standing) {
            for (const std::string& name : fixtures::ListFolder(set.result + "/" + folder)) {
                if (set.cameraOf.count(name) == 0) continue;
                said.push_back(folder + ": " + name + " (sorted before)");
                break;
            }
        }

        Names arguments{"--discover", "--scan", set.scan, "--result", set.result};
        if (c.dryRun) arguments.push_back("--dry-run");
        if (c.givenCamera >= 0) {
            arguments.insert(arguments.end(),
                             {"--sample", set.samples[static_cast<std::size_t>(c.givenCamera)]});
        }
        auto before = Snapshot(set.root.path());
        const Outcome second = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_NE(second.out.find("found 1 camera without a sample"), std::string::npos)
            << second.out;
        Names sorted;
        Names flatOnly;
        for (const std::string& line : Lines(second.out)) {
            if (line.find("(sorted before)") != std::string::npos) sorted.push_back(line);
            if (line.find("give only flat pictures") != std::string::npos) {
                flatOnly.push_back(line.substr(0, line.find(':')));
            }
        }
        EXPECT_EQ(sorted, said);
        EXPECT_EQ(flatOnly, c.flatOnly) << second.out;

        if (!c.dryRun) {
            EXPECT_EQ(held(), c.after);
            EXPECT_EQ(fixtures::ListFolder(set.scan), (Names{"notes.txt", "sub"}));
            continue;
        }
        auto after = Snapshot(set.root.path());
        for (auto* tree : {&before, &after}) {
            tree->erase(set.root / ".out");
            tree->erase(set.root / ".err");
        }
        EXPECT_EQ(after, before);
        for (const std::string& name : fixtures::ListFolder(set.scan)) {
            if (set.cameraOf.count(name) == 0) continue;
            const std::string line = LineNaming(second.out, name);
            for (const auto& [folder, cameras] : c.after) {
                if (cameras.count(set.cameraOf.at(name)) != 0) {
                    EXPECT_NE(line.find(folder), std::string::npos) << line;
                }
            }
        }
    }
}

// Two discoveries into one result at once: a camera found by the later one
// takes a folder it made itself, never the folder the other run just made.
// Run A is stopped just before it makes 样本-1; run B sorts its cameras.
TEST(CliTest, TwoDiscoveriesAtOnceNeverShareACamerasFolder) {
    CliSet first(3);
    CliSet second(3);
    const std::string result = first.root / "shared-result";
    const Names environment = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_LOCKS_DO_NOT_REACH=1",
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
    Names stopAt = environment;
    stopAt.push_back("KESTREL_STOP_AT=mkdir:样本-1");
    const pid_t a = Start({"--discover", "--scan", first.scan, "--result", result},
                          first.root.path(), -1, stopAt);
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, WUNTRACED), a);
    ASSERT_TRUE(WIFSTOPPED(status)) << "run A ended before making a camera's folder";
    const Outcome b = Finish(Start({"--discover", "--scan", second.scan, "--result", result},
                                   second.root.path(), -1, environment),
                             second.root.path());
    EXPECT_EQ(b.status, 0) << b.err;
    ::kill(a, SIGCONT);
    const Outcome runA = Finish(a, first.root.path());
    EXPECT_EQ(runA.status, 0) << runA.err;
    std::size_t sorted = 0;
    for (const std::string& folder : fixtures::ListFolder(result)) {
        std::set<int> cameras;
        for (const std::string& entry : fixtures::ListFolder(result + "/" + folder)) {
            if (first.cameraOf.count(entry) == 0) continue;
            cameras.insert(first.cameraOf.at(entry));
            ++sorted;
        }
        EXPECT_LE(cameras.size(), 1u) << folder << " holds several cameras";
    }
    EXPECT_EQ(sorted, first.cameraOf.size() + second.cameraOf.size());
}

}  // namespace

// The settling of a scan's entries, run in the test's own process on real
// files in a scratch folder: each entry's fingerprint is made directly from
// a generated picture, so that what is settled, moved, made and told is the
// settler's alone. Nothing is settled after a stop; a camera found takes a
// folder no other run has; a move tried again that fails as before is told
// once, and what was examined is kept only for the very file examined.
#include "core/Settler.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rules/RuleRegistry.h"
#include "platform/FileVersion.h"
#include "tests/fixtures/TempFolder.h"

namespace core {
namespace {

using Names = std::vector<std::string>;

// A frame as the grabber delivers it (4 channels, rows bottom-up) of one of
// two scenes that no rule takes for one camera: 0, sky over grass; 1, a dark
// red checkerboard.
Fingerprint Scene(int scene) {
    constexpr int kWidth = 176;
    constexpr int kHeight = 144;
    IplImage* image = cvCreateImage(cvSize(kWidth, kHeight), IPL_DEPTH_8U, 4);
    image->origin = IPL_ORIGIN_BL;
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<unsigned char*>(image->imageData + y * image->widthStep);
        const int v = kHeight - 1 - y;
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* pixel = row + 4 * x;
            if (scene == 0) {
                const bool sky = v < kHeight / 2 + static_cast<int>(10 * std::sin(x / 15.0));
                pixel[0] = sky ? 220 : 40;
                pixel[1] = sky ? 190 : 140;
                pixel[2] = sky ? 160 : 50;
            } else {
                const bool light = ((x / 22) + (v / 18)) % 2 == 0;
                pixel[0] = 20;
                pixel[1] = light ? 40 : 10;
                pixel[2] = light ? 150 : 30;
            }
            pixel[3] = 0;
        }
    }
    Fingerprint fingerprint(WindowRule(), image);
    cvReleaseImage(&image);
    return fingerprint;
}

// What the observer heard.
class Heard : public ScanObserver {
public:
    struct Told {
        std::string name;
        std::string camera;
        std::optional<platform::MoveResult> move;
    };
    void OnSample(int, const std::string& label, const std::string&, const Picture*) override {
        samples.push_back(label);
    }
    void OnEntry(const EntryOutcome& outcome) override {
        entries.push_back(Told{outcome.name, outcome.matchLabel,
                               outcome.move ? std::optional(outcome.move->result) : std::nullopt});
    }
    void OnPosition(std::int32_t processed) override { positions.push_back(processed); }

    Names samples;
    std::vector<Told> entries;
    std::vector<std::int32_t> positions;
};

// Never asked to look: the pictures come with their entries, and the window's
// rule looks past none.
class NoLook : public Examiner {
public:
    NoLook() : Examiner(WindowRule()) {}
    playerapi::FrameStatus Grab(const std::string&, Fingerprint*,
                                std::shared_ptr<const Picture>*) override {
        ADD_FAILURE() << "an entry was examined again";
        return playerapi::FrameStatus::NoPicture;
    }

private:
    Grabbed GrabBuffers(bool) override { return {}; }
};

// Hands nothing over itself: the test plays the watch, handing entries again.
class Handed : public EntrySource {
public:
    bool Next(Entry*) override { return false; }
    bool Wait() override { return false; }
    void TryAgainLater(const std::string& name) override { again.push_back(name); }
    Names again;
};

// A scan folder and a result folder in a scratch folder, claimed as a scan
// claims them, and a settler over them with the cameras given (each a label
// and its picture), its samples taken and its entries begun.
struct Scratch {
    explicit Scratch(const ScanOptions& given, const std::vector<std::string>& cameras = {},
                     const Names& resultHolds = {}) {
        options = given;
        ::mkdir(scan.c_str(), 0755);
        ::mkdir(result.c_str(), 0755);
        ::mkdir((temp / "samples").c_str(), 0755);
        for (const std::string& name : resultHolds) {
            ::mkdir((result + "/" + name).c_str(), 0755);
            fixtures::WriteFile(result + "/" + name + "/old.mp4", "another run's");
        }
        context.scanFolder = scan;
        context.resultFolder = result;
        context.running = 1;
        for (const std::string& label : cameras) {
            const std::string sample = temp / ("samples/" + label);
            fixtures::WriteFile(sample, "a sample");
            context.samples.AddNamedSample(sample, label);
        }
        folders.ClaimScan(scan);
        folders.ClaimResult(result, options.movesFiles, true);
        settler = std::make_unique<Settler>(context, options, heard, summary, examiner, cameras);
        std::vector<platform::Folder> cameraFolders;
        for (const std::string& label : cameras) {
            cameraFolders.push_back(platform::Folder::OpenIn(folders.ResultNow(), label, true));
        }
        settler->UseFolders(folders, std::move(cameraFolders));
        for (std::size_t i = 0; i < cameras.size(); ++i) settler->AddReference({Scene(0)});
        settler->BeginEntries();
    }

    // The entry `name` of the scan folder as the walk takes it now.
    EntryOutcome Entry(const std::string& name) const {
        EntryOutcome outcome;
        outcome.name = name;
        outcome.fullPath = scan + "/" + name;
        outcome.examined = platform::FileVersion::Of(folders.Scan().folder(), name);
        return outcome;
    }

    fixtures::TempFolder temp;
    const std::string scan = temp / "scan";
    const std::string result = temp / "result";
    LabelVector labels;
    ScanContext context{labels};
    ScanOptions options;
    ScanFolders folders;
    Heard heard;
    ScanSummary summary;
    NoLook examiner;
    std::unique_ptr<Settler> settler;
};

ScanOptions Discovering() {
    ScanOptions options;
    options.discoversSamples = true;
    return options;
}

TEST(SettlerTest, TheScenesAreTwoCameras) {
    EXPECT_TRUE(WindowRule().IsMatch(Fingerprint::Distance(Scene(0), Scene(0))));
    EXPECT_FALSE(WindowRule().IsMatch(Fingerprint::Distance(Scene(1), Scene(0))));
    EXPECT_FALSE(WindowRule().IsMatch(Fingerprint::Distance(Scene(0), Scene(1))));
}

// Entries examined meanwhile, on the scan's thread or by a worker, are
// neither moved nor made cameras nor told once the scan stops; the scan has
// processed what came before the first of them.
TEST(SettlerTest, NothingIsSettledAfterAStop) {
    const struct {
        const char* what;
        bool byWorker;
        bool discovers;
        int settledBefore;  // of the entries a.mp4 (scene 0), b.mp4 and c.mp4 (scene 1)
    } runs[] = {
        {"stopped before the first", false, false, 0},
        {"examined by a worker, stopped after one", true, false, 1},
        {"cameras being found, stopped after one", false, true, 1},
        {"cameras being found by workers, stopped before the first", true, true, 0},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        Scratch scratch(run.discovers ? Discovering() : ScanOptions(),
                        run.discovers ? Names{} : Names{"cam"});
        const Names names = {"a.mp4", "b.mp4", "c.mp4"};
        for (const std::string& name : names) fixtures::WriteFile(scratch.scan + "/" + name, name);
        // The walk's count is past "." and "..": entry i is counted i + 3.
        for (int i = 0; i < static_cast<int>(names.size()); ++i) {
            if (i == run.settledBefore) scratch.context.running = 0;
            EntryOutcome outcome = scratch.Entry(names[i]);
            // The stopped ones would match the camera given, or be a new one.
            Fingerprint fingerprint = Scene(run.discovers && i > 0 ? 1 : 0);
            const bool settled = run.byWorker
                                     ? scratch.settler->SettleExamined(outcome, fingerprint, i + 3)
                                     : scratch.settler->Settle(outcome, fingerprint, i + 3);
            EXPECT_EQ(settled, i < run.settledBefore) << names[i];
        }
        EXPECT_EQ(scratch.settler->StoppedAt(), std::optional<std::int32_t>(run.settledBefore + 2));
        const std::string camera = run.discovers ? "样本-1" : "cam";
        EXPECT_EQ(fixtures::ListFolder(scratch.scan),
                  Names(names.begin() + run.settledBefore, names.end()));
        EXPECT_EQ(fixtures::ListFolder(scratch.result + "/" + camera),
                  Names(names.begin(), names.begin() + run.settledBefore));
        EXPECT_EQ(scratch.heard.entries.size(), static_cast<std::size_t>(run.settledBefore));
        EXPECT_EQ(scratch.heard.samples.size(),
                  static_cast<std::size_t>(run.discovers ? run.settledBefore : 0));
        const Names madeFolders = run.discovers && run.settledBefore == 0 ? Names{} : Names{camera};
        EXPECT_EQ(fixtures::ListFolder(scratch.result), madeFolders);
        EXPECT_EQ(scratch.summary.moved, run.settledBefore);
    }
}

// Two discoveries into one result: a folder that exists is another run's
// camera, whose number is passed over, and what it holds stays as it was.
TEST(SettlerTest, ACameraFoundTakesAFolderNoOtherHas) {
    const struct {
        Names before;  // another run's cameras' folders
        Names found;   // the labels of the two cameras found, in order
    } runs[] = {
        {{}, {"样本-1", "样本-2"}},
        {{"样本-1"}, {"样本-2", "样本-3"}},
        {{"样本-1", "样本-2"}, {"样本-3", "样本-4"}},
        {{"样本-2"}, {"样本-1", "样本-3"}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(::testing::PrintToString(run.before));
        Scratch scratch(Discovering(), {}, run.before);
        const Names names = {"a.mp4", "b.mp4"};
        for (int i = 0; i < 2; ++i) {
            fixtures::WriteFile(scratch.scan + "/" + names[i], names[i]);
            EntryOutcome outcome = scratch.Entry(names[i]);
            Fingerprint fingerprint = Scene(i);
            ASSERT_TRUE(scratch.settler->Settle(outcome, fingerprint, i + 1));
            EXPECT_TRUE(outcome.becameSample);
            EXPECT_EQ(outcome.matchLabel, run.found[i]);
            EXPECT_EQ(fixtures::ListFolder(scratch.result + "/" + run.found[i]), Names{names[i]});
        }
        EXPECT_EQ(scratch.heard.samples, run.found);
        for (const std::string& other : run.before) {
            EXPECT_EQ(fixtures::ListFolder(scratch.result + "/" + other), Names{"old.mp4"});
        }
        EXPECT_EQ(fixtures::ListFolder(scratch.scan), Names{});
        EXPECT_EQ(scratch.summary.moved, 2);
    }
}

// A recording whose name is taken in its camera's folder is handed again
// at every listing of a watch. The same file failing the same way is one
// failure, told once, and not examined again; a file changed or replaced
// since is another, examined afresh and told; the move, once made, is told.
TEST(SettlerTest, AMoveThatFailsAgainIsToldOnce) {
    const struct {
        const char* what;
        void (*change)(const std::string& path);  // done to the recording before it is handed again
        bool sameVersion;
    } runs[] = {
        {"unchanged", [](const std::string&) {}, true},
        {"written over in place",
         [](const std::string& path) { fixtures::WriteFile(path, "a recording, AS MADE"); }, false},
        {"grown",
         [](const std::string& path) {
             fixtures::WriteFile(path, fixtures::ReadFile(path) + " and more");
         },
         false},
        {"another renamed over it",
         [](const std::string& path) {
             fixtures::WriteFile(path + ".new", "another recording");
             ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         false},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        Handed handed;
        ScanOptions options;
        options.entries = &handed;
        Scratch scratch(options, {"cam"});
        const std::string recording = scratch.scan + "/rec.mp4";
        const std::string blocker = scratch.result + "/cam/rec.mp4";
        fixtures::WriteFile(recording, "a recording, as made");
        fixtures::WriteFile(blocker, "someone else's");
        using platform::MoveResult;
        const std::vector<Heard::Told> failed = {{"rec.mp4", "cam", MoveResult::DestinationExists}};

        // Not tried before: to be examined.
        EntryOutcome first = scratch.Entry("rec.mp4");
        Fingerprint kept;
        EXPECT_FALSE(scratch.settler->KeptExamination(&first, &kept));
        Fingerprint examined = Scene(0);
        ASSERT_TRUE(scratch.settler->Settle(first, examined, 1));
        EXPECT_EQ(handed.again, Names{"rec.mp4"});
        ASSERT_EQ(scratch.heard.entries.size(), 1u);

        // Handed again, the name still taken.
        run.change(recording);
        EntryOutcome again = scratch.Entry("rec.mp4");
        again.grab = playerapi::FrameStatus::TimedOut;  // to be filled in, when kept
        ASSERT_EQ(scratch.settler->KeptExamination(&again, &kept), run.sameVersion);
        if (run.sameVersion) {
            EXPECT_EQ(again.grab, playerapi::FrameStatus::Ok);
            EXPECT_EQ(Fingerprint::Distance(kept, Scene(0)), 0.0);
        } else {
            again.grab = playerapi::FrameStatus::Ok;
            kept = Scene(0);
        }
        ASSERT_TRUE(scratch.settler->Settle(again, kept, 2));
        std::vector<Heard::Told> told = failed;
        if (!run.sameVersion) told.push_back(failed.front());
        ASSERT_EQ(scratch.heard.entries.size(), told.size());
        EXPECT_EQ(scratch.summary.unmoved, 1);
        EXPECT_EQ(fixtures::ReadFile(blocker), "someone else's");

        // Whoever took the name gives it up: the move is made and told.
        ASSERT_EQ(::unlink(blocker.c_str()), 0);
        EntryOutcome last = scratch.Entry("rec.mp4");
        if (!scratch.settler->KeptExamination(&last, &kept)) kept = Scene(0);
        ASSERT_TRUE(scratch.settler->Settle(last, kept, 3));
        told.push_back({"rec.mp4", "cam", MoveResult::Moved});
        ASSERT_EQ(scratch.heard.entries.size(), told.size());
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(scratch.heard.entries[i].name, told[i].name) << i;
            EXPECT_EQ(scratch.heard.entries[i].camera, told[i].camera) << i;
            EXPECT_EQ(scratch.heard.entries[i].move, told[i].move) << i;
        }
        EXPECT_EQ(scratch.summary.unmoved, 0);
        EXPECT_EQ(scratch.summary.moved, 1);
        EXPECT_EQ(fixtures::ListFolder(scratch.scan), Names{});
        // Moved, nothing kept for it any more.
        EntryOutcome gone;
        gone.name = "rec.mp4";
        gone.examined =
            platform::FileVersion::Of(platform::Folder::Open(scratch.result + "/cam"), "rec.mp4");
        EXPECT_FALSE(scratch.settler->KeptExamination(&gone, &kept));
    }
}

}  // namespace
}  // namespace core

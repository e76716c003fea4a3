// The verdicts a scan gives: distances as each rule computes them, several
// pictures of one camera, pictures that are flat or like no camera, and
// the same verdicts whatever the number of workers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/ContactSheets.h"
#include "core/FrameComparison.h"
#include "core/rules/Fingerprint.h"
#include "core/rules/RuleRegistry.h"
#include "player/FirstFrame.h"
#include "tests/cli/CliRun.h"
#include "tests/fixtures/FileWatch.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// camera0.mp4 and camera1.mp4 in `samples`: a sample of cameras 0 and 1,
// taken at moments none of the tests' recordings shows.
void WriteSamplesOfTwoCameras(const std::string& samples) {
    fixtures::RecordingPlan plan;
    plan.frames = 20;
    for (const int camera : {0, 1}) {
        plan.camera = camera;
        plan.moment = 50 + camera;
        fixtures::MustWriteRecording(samples + "/camera" + std::to_string(camera) + ".mp4", plan);
    }
}

using namespace clirun;

// Under either rule (classic is the window's), the report's distances are
// the rule's own for the same pictures, and the verdict is the nearest
// sample within its threshold.
TEST(CliTest, TheReportsDistancesAreTheComparisonsOwn) {
    // Each picture as the scan sees it: in colour for classic, in grey
    // levels for layout.
    const core::MatchingRule* rule = &core::WindowRule();
    auto image = [&rule](const std::string& path) {
        player::Limits limits;
        const bool grey = rule->Form() == core::PictureForm::GreyLevels;
        limits.forms.colour = !grey;
        limits.forms.grey = grey;
        player::Frame frame;
        EXPECT_EQ(player::DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::Ok);
        IplImage* made =
            cvCreateImage(cvSize(frame.width, frame.height), IPL_DEPTH_8U, grey ? 1 : 4);
        made->origin = IPL_ORIGIN_BL;
        const player::PixelBytes& pixels = grey ? frame.grey : frame.bgra;
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(made->imageSize));
        std::copy(pixels.begin(), pixels.end(), made->imageData);
        return std::shared_ptr<IplImage>(made, [](IplImage* p) { cvReleaseImage(&p); });
    };
    struct Rule {
        const char* match;  // --match, or null for the default
        const core::MatchingRule* rule;
    };
    std::vector<Rule> rules{{nullptr, &core::RecommendedRule()}};
    for (const core::MatchingRule* known : core::MatchingRules()) {
        rules.push_back({known->Name(), known});
    }
    for (const auto& r : rules) {
        SCOPED_TRACE(r.match != nullptr ? r.match : "default");
        rule = r.rule;
        CliSet set(9);
        std::vector<std::shared_ptr<IplImage>> references;
        for (const std::string& sample : set.samples) references.push_back(image(sample));
        std::map<std::string, std::vector<double>> expected;
        for (const auto& entry : set.cameraOf) {
            const auto frame = image(set.scan + "/" + entry.first);
            for (const auto& reference : references) {
                expected[entry.first].push_back(
                    r.rule == &core::WindowRule()
                        ? core::CompareFrames(frame.get(), reference.get())
                        : core::Fingerprint::Distance(core::Fingerprint(*r.rule, frame.get()),
                                                      core::Fingerprint(*r.rule, reference.get())));
            }
        }

        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--report", set.root / "report.csv", "--quiet"});
        if (r.match != nullptr) arguments.insert(arguments.end(), {"--match", r.match});

        // Drawing the pictures changes no distance: a scan that keeps them
        // grabs their colours too, one that does not may skip them.
        std::string reports[2];
        for (const bool drawn : {false, true}) {
            Names dry = arguments;
            dry.insert(dry.end(), {"--dry-run", "--jobs", drawn ? "1" : "2"});
            if (drawn) dry.insert(dry.end(), {"--contact-sheet", set.root / "sheets"});
            const Outcome run = Finish(Start(dry, set.root.path()), set.root.path());
            EXPECT_EQ(run.status, 0) << run.err;
            reports[drawn ? 1 : 0] = fixtures::ReadFile(set.root / "report.csv");
        }
        EXPECT_EQ(reports[0], reports[1]);
        EXPECT_NE(reports[0], "");

        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");  // quiet
        const std::vector<std::string> lines =
            Split(fixtures::ReadFile(set.root / "report.csv"), '\n');
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "entry,verdict,样本-1,样本-2,样本-3,reason,picture");
        int rows = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].empty()) continue;
            const auto fields = Split(lines[i], ',');
            ASSERT_EQ(fields.size(), 7u) << lines[i];
            ++rows;
            if (fields[0] == "notes.txt" || fields[0] == "sub") {
                EXPECT_EQ(fields[1], "no-frame");
                EXPECT_EQ(fields[5], fields[0] == "sub" ? "not-a-file" : "no-recording");
                EXPECT_EQ(fields[6], "");
                continue;
            }
            SCOPED_TRACE(fields[0]);
            const auto& distances = expected.at(fields[0]);
            int nearest = -1;
            for (int s = 0; s < 3; ++s) {
                const double distance = distances[static_cast<std::size_t>(s)];
                EXPECT_EQ(std::stod(fields[2 + s]), std::max(0.0, distance));  // shown from zero up
                if (r.rule->IsMatch(distance) &&
                    (nearest < 0 || distance < distances[static_cast<std::size_t>(nearest)])) {
                    nearest = s;
                }
            }
            ASSERT_GE(nearest, 0);
            EXPECT_EQ(fields[1], "样本-" + std::to_string(nearest + 1));
            EXPECT_EQ(fields[5], "");
            EXPECT_EQ(fields[6], "first");
            EXPECT_TRUE(fixtures::Exists(set.result + "/样本-" + std::to_string(nearest + 1) + "/" +
                                         fields[0]));
        }
        EXPECT_EQ(rows, 11);
    }
}

// --also gives a camera another picture: the camera keeps one folder and one
// 样本-N, its distance is that of its nearest picture, and its sheet shows
// each of its pictures. Here one camera's sample is given as a second
// picture of another, after the first --sample or after the second: it
// joins the camera of the --sample just before it.
TEST(CliTest, AnotherPictureOfACameraIsPartOfThatCamera) {
    CliSet set(9);
    // Each row of the report of a dry run with `samples`, by entry.
    const auto report = [&](const Names& samples, const std::string& name) {
        Names arguments = samples;
        arguments.insert(arguments.end(), {"--scan", set.scan, "--result", set.result, "--dry-run",
                                           "--quiet", "--report", set.root / name});
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::vector<std::string>> rows;
        for (const std::string& line : Split(fixtures::ReadFile(set.root / name), '\n')) {
            if (line.empty()) continue;
            const auto fields = Split(line, ',');
            rows[fields.empty() ? "" : fields[0]] = fields;
        }
        return rows;
    };
    const auto apart =
        report({"--sample", set.samples[0], "--sample", set.samples[1], "--sample", set.samples[2]},
               "apart.csv");
    const struct {
        const char* what;
        Names samples;
        // For each camera, 样本-1 and 样本-2: which of the apart run's
        // samples (0, 1, 2) each is made of.
        std::vector<std::vector<int>> pictures;
    } joins[] = {
        {"after the first --sample",
         {"--sample", set.samples[0], "--also", set.samples[2], "--sample", set.samples[1]},
         {{0, 2}, {1}}},
        {"after the second --sample",
         {"--sample", set.samples[1], "--sample", set.samples[0], "--also", set.samples[2]},
         {{1}, {0, 2}}},
    };
    for (const auto& join : joins) {
        SCOPED_TRACE(join.what);
        const auto joined = report(join.samples, "joined.csv");
        ASSERT_EQ(joined.count("entry"), 1u);
        EXPECT_EQ(joined.at("entry"),
                  (Names{"entry", "verdict", "样本-1", "样本-2", "reason", "picture"}));
        for (const auto& [name, camera] : set.cameraOf) {
            SCOPED_TRACE(name);
            ASSERT_EQ(apart.count(name), 1u);
            ASSERT_EQ(joined.count(name), 1u);
            const auto& alone = apart.at(name);
            const auto& together = joined.at(name);
            ASSERT_EQ(alone.size(), 7u);
            ASSERT_EQ(together.size(), 6u);
            for (std::size_t label = 0; label < join.pictures.size(); ++label) {
                const std::vector<int>& made = join.pictures[label];
                double nearest = std::stod(alone[2 + static_cast<std::size_t>(made[0])]);
                for (const int picture : made) {
                    nearest =
                        std::min(nearest, std::stod(alone[2 + static_cast<std::size_t>(picture)]));
                }
                EXPECT_EQ(std::stod(together[2 + label]), nearest);
                if (std::find(made.begin(), made.end(), camera) != made.end()) {
                    EXPECT_EQ(together[1], "样本-" + std::to_string(label + 1));
                }
            }
        }
    }

    // A real run: two folders, and the first camera's sheet shows both of its
    // pictures ahead of its recordings.
    Names arguments{"--sample",         set.samples[0], "--also",  set.samples[2],
                    "--sample",         set.samples[1], "--scan",  set.scan,
                    "--result",         set.result,     "--quiet", "--contact-sheet",
                    set.root / "sheets"};
    const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixtures::ListFolder(set.result), (Names{"样本-1", "样本-2"}));
    EXPECT_EQ(fixtures::ListFolder(set.result + "/样本-1").size(), 6u);
    EXPECT_EQ(fixtures::ListFolder(set.result + "/样本-2").size(), 3u);
    EXPECT_EQ(fixtures::ListFolder(set.root / "sheets"), (Names{"样本-1.png", "样本-2.png"}));
    // A tile for the second picture and one for each of the six recordings.
    int width = 0;
    int height = 0;
    ASSERT_TRUE(DecodePng(set.root / "sheets/样本-1.png", &width, &height));
    EXPECT_EQ(height, cli::SheetLayout::Height(cli::SheetLayout::kSampleHeaderHeight, 7));
}

// A picture with nothing in it is no picture under the default rule: a
// recording that starts black is judged by a key picture further in (or
// its last), one that stays black matches nothing and says why. Under
// either rule a flat picture never becomes a camera; classic, the window's
// rule, judges only the first picture.
TEST(CliTest, AFlatPictureIsLookedPastAndNeverACamera) {
    CliSet set(3);
    fixtures::RecordingPlan plan;
    plan.camera = 0;
    plan.frames = 40;
    plan.blackFrames = 30;  // 1.2 s at 25 pictures a second
    fixtures::MustWriteRecording(set.scan + "/starts-black-ch1.mp4", plan);
    plan.frames = 10;
    plan.blackFrames = 10;
    fixtures::MustWriteRecording(set.scan + "/all-black.mp4", plan);
    // Each entry's verdict and reason; the picture that decided, of the
    // last run.
    std::map<std::string, std::string> picture;
    const auto run = [&](const Names& more) {
        Names arguments = more;
        arguments.insert(arguments.end(), {"--scan", set.scan, "--result", set.result, "--dry-run",
                                           "--quiet", "--report", set.root / "report.csv"});
        const Outcome done = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(done.status, 0) << done.err;
        std::map<std::string, std::pair<std::string, std::string>> verdicts;
        for (const std::string& line : Split(fixtures::ReadFile(set.root / "report.csv"), '\n')) {
            const auto fields = Split(line, ',');
            if (fields.size() < 3) continue;
            verdicts[fields[0]] = {fields[1], fields[fields.size() - 2]};
            picture[fields[0]] = fields.back();
        }
        return verdicts;
    };
    using Verdict = std::pair<std::string, std::string>;
    const Names samples{"--sample", set.samples[0], "--sample", set.samples[1]};
    // Looked past at each point in turn until a picture can match (one that
    // starts black once, one that stays black at every point: the examiner's
    // own test counts them), on the reading of the first picture: the later
    // looks open nothing again.
    fixtures::FileWatch startsBlack(set.scan + "/starts-black-ch1.mp4");
    fixtures::FileWatch allBlack(set.scan + "/all-black.mp4");
    auto byDefault = run(samples);
    EXPECT_EQ(allBlack.Opens(), startsBlack.Opens());
    EXPECT_EQ(byDefault["starts-black-ch1.mp4"], Verdict("样本-1", ""));
    EXPECT_EQ(byDefault["all-black.mp4"], Verdict("no-match", "flat-picture"));
    // A later picture that is flat as well decides nothing: the first stays.
    EXPECT_EQ(picture["starts-black-ch1.mp4"], "later");
    EXPECT_EQ(picture["all-black.mp4"], "first");
    Names classicArguments = samples;
    classicArguments.insert(classicArguments.end(), {"--match", core::WindowRule().Name()});
    auto classic = run(classicArguments);
    EXPECT_EQ(classic["starts-black-ch1.mp4"], Verdict("no-match", "flat-picture"));
    EXPECT_EQ(classic["all-black.mp4"], Verdict("no-match", "flat-picture"));
    EXPECT_EQ(picture["starts-black-ch1.mp4"], "first");
    EXPECT_EQ(picture["all-black.mp4"], "first");
    // A black sample has nothing to tell its camera by under a rule that
    // needs a scene: said before anything is sorted, and the run ends;
    // classic compares it.
    for (const core::MatchingRule* rule : core::MatchingRules()) {
        SCOPED_TRACE(rule->Name());
        const Outcome blackSample =
            Finish(Start({"--sample", set.scan + "/all-black.mp4", "--match", rule->Name(),
                          "--scan", set.scan, "--result", set.result, "--dry-run", "--quiet"},
                         set.root.path()),
                   set.root.path());
        const bool needsScene = rule->LooksPast();
        EXPECT_EQ(blackSample.status, needsScene ? 3 : 0) << blackSample.err;
        EXPECT_EQ(blackSample.err.find("only flat pictures") != std::string::npos, needsScene)
            << blackSample.err;
    }
    for (const core::MatchingRule* rule : core::MatchingRules()) {
        SCOPED_TRACE(rule->Name());
        auto found = run({"--discover", "--match", rule->Name()});
        EXPECT_EQ(found["all-black.mp4"], Verdict("no-match", "flat-picture"));
        // The three cameras, and no fourth of the black picture.
        const auto cameras = std::count_if(found.begin(), found.end(), [](const auto& entry) {
            return entry.second.second == "new-sample";
        });
        EXPECT_EQ(cameras, 3);
    }
}

// A first picture like no camera's (someone close to the lens, a moment of
// another view) says nothing of the camera under a rule that needs a scene:
// a later picture decides, and the report says so.
// Only such a recording is looked at twice; classic, the window's rule,
// judges the first picture alone. Discovery makes a camera of the picture
// that decided, so the camera's other recordings join it.
TEST(CliTest, AFirstPictureLikeNoCameraIsLookedPast) {
    fixtures::TempFolder root;
    const std::string scan = root / "scan";
    const std::string samples = root / "samples";
    ASSERT_EQ(::mkdir(scan.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(samples.c_str(), 0777), 0);
    WriteSamplesOfTwoCameras(samples);
    fixtures::RecordingPlan plan;
    plan.frames = 20;
    plan.camera = 0;
    plan.moment = 3;
    fixtures::MustWriteRecording(scan + "/b-plain-ch0.mp4", plan);
    plan.frames = 40;
    plan.blackFrames = 30;  // 1.2 s of the third camera's view, which has no sample
    plan.leadCamera = 2;
    plan.moment = 4;
    fixtures::MustWriteRecording(scan + "/a-passer-by-ch0.mp4", plan);

    // Each entry's verdict, reason and deciding picture.
    using Row = std::tuple<std::string, std::string, std::string>;
    const auto run = [&](const Names& more) {
        Names arguments = more;
        arguments.insert(arguments.end(), {"--scan", scan, "--result", root / "result", "--dry-run",
                                           "--quiet", "--report", root / "r.csv"});
        const Outcome done = Finish(Start(arguments, root.path()), root.path());
        EXPECT_EQ(done.status, 0) << done.err;
        std::map<std::string, Row> rows;
        for (const std::string& line : Lines(fixtures::ReadFile(root / "r.csv"))) {
            const auto fields = Split(line, ',');
            rows[fields[0]] = {fields[1], fields[fields.size() - 2], fields.back()};
        }
        return rows;
    };
    const Names given{"--sample", samples + "/camera0.mp4", "--sample", samples + "/camera1.mp4"};
    fixtures::FileWatch plain(scan + "/b-plain-ch0.mp4");
    int plainOpens = -1;  // where its first picture matches a camera given
    const struct {
        const char* rule;
        Row passerBy;
    } cases[] = {
        {"census", {"样本-1", "", "later"}},
        {"layout", {"样本-1", "", "later"}},
        {"classic", {"no-match", "", "first"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Names arguments = given;
        arguments.insert(arguments.end(), {"--match", c.rule});
        const int before = plain.Opens();
        auto rows = run(arguments);
        if (plainOpens < 0) plainOpens = plain.Opens() - before;
        EXPECT_EQ(rows["a-passer-by-ch0.mp4"], c.passerBy);
        EXPECT_EQ(rows["b-plain-ch0.mp4"], Row("样本-1", "", "first"));
    }
    // Found without samples: one camera, of the view after the passer-by.
    // What matches it at its first picture, examined before it was found,
    // is looked at no more often than where it was given.
    const int before = plain.Opens();
    auto found = run({"--discover", "--jobs", "2"});
    EXPECT_EQ(plain.Opens() - before, plainOpens);
    EXPECT_EQ(found["a-passer-by-ch0.mp4"], Row("样本-1", "new-sample", "later"));
    EXPECT_EQ(found["b-plain-ch0.mp4"], Row("样本-1", "", "first"));
}

// A recorder's screen (flat blue, its clock, channel and message in white)
// shows no camera: the look goes on past it, a few points in, and a
// recording that shows nothing else matches nothing and is never a camera.
// The looks past run on the workers: any number of them gives the same
// verdicts, the same deciding pictures and the same places.
TEST(CliTest, ARecordersScreenIsLookedPastAlikeByOneWorkerOrMany) {
    fixtures::TempFolder root;
    const std::string samples = root / "samples";
    const std::string made = root / "made";
    ASSERT_EQ(::mkdir(samples.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(made.c_str(), 0777), 0);
    WriteSamplesOfTwoCameras(samples);
    using Row = std::tuple<std::string, std::string, std::string>;  // verdict, reason, picture
    const struct {
        const char* name;
        const char* muxer;
        int camera;
        int frames;
        int screenFrames;
        int screenFlicker;
        int blackFrames;
        int leadCamera;
        Row withSamples;
    } recordings[] = {
        {"screen-3s-ch0.mp4", "mp4", 0, 150, 75, 0, 0, -1, {"样本-1", "", "later"}},
        {"screen-3s-ch1.ts", "mpegts", 1, 150, 75, 0, 0, -1, {"样本-2", "", "later"}},
        {"screen-7s-ch1.mp4", "mp4", 1, 275, 175, 0, 0, -1, {"样本-2", "", "later"}},
        {"screen-only.mkv",
         "matroska",
         0,
         300,
         300,
         0,
         0,
         -1,
         {"no-match", "flat-picture", "first"}},
        {"screen-flickers-ch0.mp4", "mp4", 0, 150, 25, 25, 0, -1, {"样本-1", "", "later"}},
        {"passer-by-ch1.mp4", "mp4", 1, 60, 0, 0, 30, 2, {"样本-2", "", "later"}},
        {"plain-ch0.avi", "avi", 0, 30, 0, 0, 0, -1, {"样本-1", "", "first"}},
        {"no-sample-ch12.mp4", "mp4", 12, 60, 0, 0, 0, -1, {"no-match", "", "later"}},
    };
    for (const auto& r : recordings) {
        fixtures::RecordingPlan p;
        p.muxer = r.muxer;
        p.codec = std::string(r.muxer) == "avi" ? "mpeg4" : "h264";
        p.camera = r.camera;
        p.moment = static_cast<int>(&r - recordings);
        p.frames = r.frames;
        p.gop = 25;
        p.screenFrames = r.screenFrames;
        p.screenFlicker = r.screenFlicker;
        p.blackFrames = r.blackFrames;
        p.leadCamera = r.leadCamera;
        fixtures::MustWriteRecording(made + "/" + r.name, p);
    }
    // A fresh copy of the recordings for each run; each entry's row, and
    // where each recording lies afterwards.
    struct Run {
        std::map<std::string, Row> rows;
        std::set<std::string> places;
    };
    int runs = 0;
    const auto run = [&](Names arguments) {
        const std::string scan = root / ("scan" + std::to_string(runs));
        const std::string result = root / ("result" + std::to_string(runs++));
        EXPECT_EQ(::mkdir(scan.c_str(), 0777), 0);
        for (const std::string& name : fixtures::ListFolder(made)) {
            fixtures::WriteFile(scan + "/" + name, fixtures::ReadFile(made + "/" + name));
        }
        arguments.insert(arguments.end(), {"--scan", scan, "--result", result, "--quiet",
                                           "--report", scan + ".csv"});
        const Outcome done = Finish(Start(arguments, root.path()), root.path());
        EXPECT_EQ(done.status, 0) << done.err;
        Run got;
        const auto lines = Lines(fixtures::ReadFile(scan + ".csv"));
        for (auto line = lines.begin() + 1; line < lines.end(); ++line) {  // past the heading
            const auto fields = Split(*line, ',');
            got.rows[fields[0]] = {fields[1], fields[fields.size() - 2], fields.back()};
        }
        for (const std::string& name : fixtures::ListFolder(scan)) got.places.insert(name);
        for (const std::string& camera : fixtures::ListFolder(result)) {
            for (const std::string& name : fixtures::ListFolder(result + "/" + camera)) {
                got.places.insert(camera + "/" + name);
            }
        }
        return got;
    };
    const Names given{"--sample", samples + "/camera0.mp4", "--sample", samples + "/camera1.mp4"};
    for (const bool discover : {false, true}) {
        SCOPED_TRACE(discover ? "found" : "given");
        Names arguments = discover ? Names{"--discover"} : given;
        arguments.insert(arguments.end(), {"--jobs", "1"});
        const Run one = run(arguments);
        for (const char* jobs : {"3", "16"}) {
            arguments.back() = jobs;
            const Run many = run(arguments);
            EXPECT_EQ(one.rows, many.rows) << jobs;
            EXPECT_EQ(one.places, many.places) << jobs;
        }
        EXPECT_EQ(one.rows.at("screen-only.mkv"), Row("no-match", "flat-picture", "first"));
        if (!discover) {
            for (const auto& r : recordings)
                EXPECT_EQ(one.rows.at(r.name), r.withSamples) << r.name;
            continue;
        }
        // The three cameras seen, none of the screen: the recordings that
        // start with it join their cameras.
        std::map<std::string, std::set<std::string>> byCamera;
        for (const auto& [name, row] : one.rows) byCamera[std::get<0>(row)].insert(name);
        EXPECT_EQ(byCamera.size(), 4u);  // three cameras and no-match
        EXPECT_EQ(byCamera["no-match"], std::set<std::string>{"screen-only.mkv"});
        const std::string& first = std::get<0>(one.rows.at("plain-ch0.avi"));
        EXPECT_EQ(std::get<0>(one.rows.at("screen-3s-ch0.mp4")), first);
        EXPECT_EQ(std::get<0>(one.rows.at("screen-flickers-ch0.mp4")), first);
        EXPECT_EQ(std::get<0>(one.rows.at("screen-3s-ch1.ts")),
                  std::get<0>(one.rows.at("passer-by-ch1.mp4")));
        EXPECT_EQ(std::get<0>(one.rows.at("screen-7s-ch1.mp4")),
                  std::get<0>(one.rows.at("passer-by-ch1.mp4")));
    }
}

// Several workers examine at once, yet everything a user or a script sees is
// what one worker gives: the same verdicts, distances and places, the
// listing and the report in the folder's order.
TEST(CliTest, ManyWorkersSortExactlyAsOne) {
    CliSet set(30);
    const std::string twin = set.root / "twin";
    ::mkdir(twin.c_str(), 0777);
    for (const std::string& name : fixtures::ListFolder(set.scan)) {
        if (::link((set.scan + "/" + name).c_str(), (twin + "/" + name).c_str()) != 0) {
            ::mkdir((twin + "/" + name).c_str(), 0777);  // the sub-folder
        }
    }
    // Listings of a dry run, up to the summary's seconds.
    std::vector<std::string> listings;
    for (const char* jobs : {"1", "3"}) {
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--dry-run", "--jobs", jobs});
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(run.status, 0) << run.err;
        listings.push_back(run.out.substr(0, run.out.rfind("用时")));
    }
    EXPECT_EQ(listings[0], listings[1]);

    // Real runs on twin folders: the same report, the same places.
    const struct {
        std::string scan;
        std::string result;
        std::string report;
        const char* jobs;
    } runs[] = {{set.scan, set.result, set.root / "one.csv", "1"},
                {twin, set.root / "twin-result", set.root / "three.csv", "3"}};
    for (const auto& run : runs) {
        Names arguments;
        for (const std::string& sample : set.samples)
            arguments.insert(arguments.end(), {"--sample", sample});
        arguments.insert(arguments.end(), {"--scan", run.scan, "--result", run.result, "--report",
                                           run.report, "--jobs", run.jobs});
        const Outcome outcome = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    // The same lines; their order is each folder's own, which the dry runs
    // above compare on one folder.
    std::vector<std::string> one = Lines(fixtures::ReadFile(runs[0].report));
    std::vector<std::string> three = Lines(fixtures::ReadFile(runs[1].report));
    std::sort(one.begin(), one.end());
    std::sort(three.begin(), three.end());
    EXPECT_EQ(one, three);
    for (const char* camera : {"/样本-1", "/样本-2", "/样本-3"}) {
        EXPECT_EQ(fixtures::ListFolder(runs[0].result + camera),
                  fixtures::ListFolder(runs[1].result + camera));
        EXPECT_FALSE(fixtures::ListFolder(runs[0].result + camera).empty());
    }
    EXPECT_EQ(fixtures::ListFolder(set.scan), fixtures::ListFolder(twin));
}

// A limit of open files too low for every worker to hold its recording
// open beside what the moves hold: the workers are as many as fit, and no
// recording is told unreadable for want of a descriptor. The run under the
// limit sorts as one worker does without it.
// The descriptors a program started from here holds before it opens one:
// this process's that outlive an exec (a test runner's among them), and the
// two its output goes to.
rlim_t DescriptorsPassedOn() {
    rlim_t passed = 2;
    for (int fd = 0; fd < 64; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags != -1 && (flags & FD_CLOEXEC) == 0) ++passed;
    }
    return passed;
}

TEST(CliTest, ManyWorkersUnderALowLimitOfOpenFilesSortAsOne) {
    CliSet set(60);
    const std::string twin = set.root / "twin";
    ::mkdir(twin.c_str(), 0777);
    for (const std::string& name : fixtures::ListFolder(set.scan)) {
        if (::link((set.scan + "/" + name).c_str(), (twin + "/" + name).c_str()) != 0) {
            ::mkdir((twin + "/" + name).c_str(), 0777);  // the sub-folder
        }
    }
    const struct {
        std::string scan;
        std::string result;
        std::string report;
        const char* jobs;
        rlim_t files;  // the limit of open files, or none
    } runs[] = {{set.scan, set.result, set.root / "one.csv", "1", RLIM_INFINITY},
                // Room for what one worker and the moves hold, not for sixteen.
                {twin, set.root / "twin-result", set.root / "sixteen.csv", "16",
                 DescriptorsPassedOn() + 12}};
    for (const auto& run : runs) {
        Names arguments = set.Arguments(run.scan, run.result);
        arguments.insert(arguments.end(), {"--report", run.report, "--jobs", run.jobs});
        // The program started inherits the limit; this process has it
        // for no longer than the start.
        struct rlimit was {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
        struct rlimit limited = was;
        if (run.files != RLIM_INFINITY) limited.rlim_cur = run.files;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
        const pid_t child = Start(arguments, set.root.path());
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
        const Outcome outcome = Finish(child, set.root.path());
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    std::vector<std::string> one = Lines(fixtures::ReadFile(runs[0].report));
    std::vector<std::string> sixteen = Lines(fixtures::ReadFile(runs[1].report));
    std::sort(one.begin(), one.end());
    std::sort(sixteen.begin(), sixteen.end());
    EXPECT_EQ(one, sixteen);
    for (const char* camera : {"/样本-1", "/样本-2", "/样本-3"}) {
        EXPECT_EQ(fixtures::ListFolder(runs[0].result + camera),
                  fixtures::ListFolder(runs[1].result + camera));
    }
}

}  // namespace

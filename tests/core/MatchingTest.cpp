// The matching rules' decisions on small generated pictures: one scene as a
// camera sees it by day, at night, at dusk, with its exposure or colour
// drifted, blurred, next to the neighbouring cameras that share part of its
// view or mirror it, and a flat picture.
#include "core/rules/Fingerprint.h"
#include "core/rules/NearestSample.h"
#include "core/rules/RecorderScreen.h"
#include "core/rules/RuleNames.h"
#include "core/rules/RuleRegistry.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/FrameComparison.h"

namespace core {
namespace {

struct ImageDeleter {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using Image = std::unique_ptr<IplImage, ImageDeleter>;

struct Bgr {
    double b, g, r;
};

// A frame as the grabber delivers it (4 channels, rows bottom-up) of
// `width` × `height`, each pixel's colour `at(u, v)` at picture
// coordinates u, v in [0, 1).
Image MakeFrame(int width, int height, const std::function<Bgr(double, double)>& at) {
    Image image(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 4));
    image->origin = IPL_ORIGIN_BL;
    const auto level = [](double v) {
        return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<unsigned char*>(image->imageData + y * image->widthStep);
        for (int x = 0; x < width; ++x) {
            const Bgr c = at((x + 0.5) / width, (height - 1 - y + 0.5) / height);
            row[4 * x] = level(c.b);
            row[4 * x + 1] = level(c.g);
            row[4 * x + 2] = level(c.r);
            row[4 * x + 3] = 0;
        }
    }
    return image;
}

// A wide outdoor view at world coordinates x in [0, 2), y in [0, 1): sky
// over a line of hills, a building with windows, a dark tree, a road, grass;
// cameras see parts of it.
Bgr World(double x, double y) {
    if (x > 0.2 && x < 0.6 && y > 0.15 && y < 0.6) {  // a building
        const bool window = std::fmod(x * 12, 1.0) < 0.5 && std::fmod(y * 14, 1.0) < 0.5;
        return window ? Bgr{60, 50, 40} : Bgr{70, 90, 140};
    }
    if (std::hypot(x - 1.4, (y - 0.45) * 1.5) < 0.25) return {30, 70, 35};  // a tree
    if (y < 0.3 + 0.15 * std::sin(4 * x)) return {210, 180, 160};           // sky
    if (std::fabs(y - 0.3 - 0.5 * x) < 0.07) return {120, 120, 118};        // a road
    return {40, 120 + 30 * std::sin(x * 9), 60};                            // grass
}

// Noise that is the same on every run: a hash of the pixel's place.
double Noise(double u, double v, double strength) {
    std::uint32_t h = static_cast<std::uint32_t>(u * 100003) * 2654435761u ^
                      static_cast<std::uint32_t>(v * 100019) * 2246822519u;
    h ^= h >> 15;
    h *= 2654435761u;
    return ((h >> 8) % 2001 / 1000.0 - 1.0) * strength;
}

// The camera that sees world x from `left` to `left` + 1, mirrored or not.
std::function<Bgr(double, double)> Camera(double left, bool mirrored = false) {
    return [=](double u, double v) { return World(left + (mirrored ? 1 - u : u), v); };
}

// Its picture at night, in infrared: grey, dark, noisy.
std::function<Bgr(double, double)> Night(std::function<Bgr(double, double)> view) {
    return [=](double u, double v) {
        const Bgr c = view(u, v);
        const double grey = (0.114 * c.b + 0.587 * c.g + 0.299 * c.r) / 255;
        const double level = 255 * std::pow(grey, 1.5) * 0.5 + 8 + Noise(u, v, 10);
        return Bgr{level, level, level};
    };
}

// Its colours each scaled: exposure and white balance drifting.
std::function<Bgr(double, double)> Scaled(std::function<Bgr(double, double)> view, double b,
                                          double g, double r) {
    return [=](double u, double v) {
        const Bgr c = view(u, v);
        return Bgr{c.b * b, c.g * g, c.r * r};
    };
}

// Out of focus: the average of its neighbourhood.
std::function<Bgr(double, double)> Blurred(std::function<Bgr(double, double)> view) {
    return [=](double u, double v) {
        Bgr sum{0, 0, 0};
        for (int i = -2; i <= 2; ++i) {
            for (int j = -2; j <= 2; ++j) {
                const Bgr c = view(u + i * 0.012, v + j * 0.012);
                sum = {sum.b + c.b / 25, sum.g + c.g / 25, sum.r + c.r / 25};
            }
        }
        return sum;
    };
}

// Another place of the same coarse shape: sky over a straight horizon,
// dark ground with a lake, a row of bushes and a path; at a glance of a few
// pixels, bright above and dark below like the world's.
Bgr LookAlike(double u, double v) {
    if (v < 0.32) return {200 - 60 * v, 185 - 40 * v, 170};                         // sky
    if (std::hypot((u - 0.62) * 1.2, (v - 0.62) * 3) < 0.25) return {120, 90, 60};  // a lake
    if (v < 0.42 && std::fmod(u * 9, 1.0) < 0.6) return {35, 75, 40};               // bushes
    if (std::fabs(u - 0.25 - 0.3 * (v - 0.4)) < 0.03) return {140, 150, 160};       // a path
    return {45, 110 + 20 * std::sin(u * 31 + v * 17), 70};                          // grass
}

// Someone close to the lens: a dark, blurred shape over two fifths of the
// picture, the scene around it.
std::function<Bgr(double, double)> Occluded(std::function<Bgr(double, double)> view) {
    return [=](double u, double v) {
        const double inside = std::hypot((u - 0.3) / 0.28, (v - 0.55) / 0.6);
        if (inside < 1) return Bgr{25, 28, 30};
        return view(u, v);
    };
}

// Nothing to see: a black start-up picture with a little sensor noise.
Bgr Black(double u, double v) { return {3 + Noise(u, v, 2), 3 + Noise(u, v, 2), 3}; }
Bgr Grey(double u, double v) { return {128 + Noise(u, v, 2), 128, 128}; }

const MatchingRule& Named(const char* name) {
    const MatchingRule* rule = RuleNamed(name);
    EXPECT_NE(rule, nullptr) << name;
    return rule != nullptr ? *rule : WindowRule();
}

TEST(MatchingTest, RulesAreNamedAsTheCommandLineTakesThem) {
    for (const MatchingRule* rule : MatchingRules()) {
        EXPECT_EQ(RuleNamed(rule->Name()), rule);
    }
    EXPECT_EQ(RuleNamed("Classic"), nullptr);
    EXPECT_EQ(RuleNamed(""), nullptr);
    // The names a file is checked against without the rules are theirs, in
    // their order.
    std::vector<std::string> names;
    for (const MatchingRule* rule : MatchingRules()) names.push_back(rule->Name());
    EXPECT_EQ(RuleNames(), names);
    for (const char* name : {"census", "classic", "Classic", "", "layout "}) {
        EXPECT_EQ(IsRuleName(name), RuleNamed(name) != nullptr) << name;
    }
    // classic is the window's rule, to the threshold.
    EXPECT_STREQ(WindowRule().Name(), "classic");
    EXPECT_EQ(WindowRule().Threshold(), MATCH_THRESHOLD);
    EXPECT_EQ(RecommendedRule().Name(), MatchingRules().front()->Name());
}

// A match is strictly below the rule's threshold: at it is none, the
// nearest distance below it is one, and no distance (NaN) is none.
TEST(MatchingTest, EachRuleMatchesStrictlyBelowItsThreshold) {
    for (const MatchingRule* rule : MatchingRules()) {
        SCOPED_TRACE(rule->Name());
        const double threshold = rule->Threshold();
        const struct {
            const char* what;
            double distance;
            bool match;
        } cases[] = {
            {"at the threshold", threshold, false},
            {"just below it", std::nextafter(threshold, 0.0), true},
            {"just above it", std::nextafter(threshold, 2.0), false},
            {"the same picture", 0.0, true},
            {"no distance", std::numeric_limits<double>::quiet_NaN(), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(rule->IsMatch(c.distance), c.match) << c.distance;
        }
    }
}

// Whether a picture of the camera at world 0..1 (by day, at the sample's
// size) is matched by each picture, under each rule. classic follows the
// grey levels: it misses the camera at night, in drifted light and out of
// focus, and takes the mirrored view, whose levels are the same. layout
// follows the coarse scene: it takes a neighbour a tenth to one side.
// census follows the order of neighbouring levels: that neighbour and a
// place of the same coarse shape are no match, while its own view with
// someone close to the lens still is.
TEST(MatchingTest, EachRuleDecidesAsMeasured) {
    const auto home = Camera(0.0);
    const Image sample = MakeFrame(176, 144, home);
    const struct {
        const char* what;
        std::function<Bgr(double, double)> view;
        int width, height;
        bool classic, layout, census;
    } cases[] = {
        {"the same camera, another size", home, 352, 288, true, true, true},
        {"the same camera, 720p", home, 320, 180, true, true, true},
        {"at night (infrared)", Night(home), 176, 144, false, true, true},
        {"at dusk", Scaled(home, 0.5, 0.42, 0.36), 176, 144, false, true, true},
        {"exposure up a fifth", Scaled(home, 1.22, 1.22, 1.22), 176, 144, false, true, true},
        {"exposure down a fifth", Scaled(home, 0.8, 0.8, 0.8), 176, 144, false, true, true},
        {"white balance drifted", Scaled(home, 0.8, 1.0, 1.2), 176, 144, false, true, true},
        {"out of focus", Blurred(home), 176, 144, false, true, true},
        {"the neighbour a tenth to one side", Camera(0.1), 176, 144, false, true, false},
        {"the neighbour sharing half its view", Camera(0.5), 176, 144, false, false, false},
        {"the mirrored view", Camera(0.0, true), 176, 144, true, false, false},
        {"another camera", Camera(1.0), 176, 144, false, false, false},
        {"another place of the same coarse shape", LookAlike, 176, 144, false, false, false},
        {"someone close to the lens", Occluded(home), 176, 144, false, false, true},
        {"black", Black, 176, 144, false, false, false},
        {"grey", Grey, 176, 144, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Image picture = MakeFrame(c.width, c.height, c.view);
        const struct {
            const char* rule;
            bool match;
        } columns[] = {{"classic", c.classic}, {"layout", c.layout}, {"census", c.census}};
        for (const auto& column : columns) {
            SCOPED_TRACE(column.rule);
            const MatchingRule& rule = Named(column.rule);
            const double distance = Fingerprint::Distance(Fingerprint(rule, picture.get()),
                                                          Fingerprint(rule, sample.get()));
            EXPECT_EQ(rule.IsMatch(distance), column.match) << distance;
            // classic's distance is the window's own.
            if (&rule == &WindowRule()) {
                EXPECT_EQ(distance, CompareFrames(picture.get(), sample.get()));
            }
        }
    }
}

// A flat picture is no picture under layout: it matches nothing, not even
// another flat one, while classic, the window's rule, compares it as any.
TEST(MatchingTest, AFlatPictureMatchesNothingUnderLayout) {
    const Image black = MakeFrame(176, 144, Black);
    const Image otherBlack = MakeFrame(352, 288, Black);
    const Image scene = MakeFrame(176, 144, Camera(0.0));
    for (const MatchingRule* rule : MatchingRules()) {
        SCOPED_TRACE(rule->Name());
        const Fingerprint flat(*rule, black.get());
        EXPECT_TRUE(flat.HasPicture());
        EXPECT_TRUE(flat.IsFlat());
        EXPECT_FALSE(Fingerprint(*rule, scene.get()).IsFlat());
        EXPECT_EQ(flat.CanMatch(), !rule->LooksPast());
        const double toFlat = Fingerprint::Distance(Fingerprint(*rule, otherBlack.get()), flat);
        EXPECT_EQ(rule->IsMatch(toFlat), !rule->LooksPast()) << toFlat;
        EXPECT_TRUE(
            std::isnan(Fingerprint::Distance(Fingerprint(*rule, scene.get()), Fingerprint())));
        EXPECT_FALSE(Fingerprint(*rule, nullptr).HasPicture());
    }
    // The window's rule compares every picture as it is.
    EXPECT_FALSE(WindowRule().LooksPast());
}

// A print is read only by the rule that took it: prints of one picture
// under two rules have no distance, whichever comes first, and so never
// match.
TEST(MatchingTest, PrintsOfTwoRulesHaveNoDistance) {
    const Image scene = MakeFrame(176, 144, Camera(0.0));
    for (const MatchingRule* file : MatchingRules()) {
        for (const MatchingRule* sample : MatchingRules()) {
            SCOPED_TRACE(std::string(file->Name()) + " against " + sample->Name());
            const double distance = Fingerprint::Distance(Fingerprint(*file, scene.get()),
                                                          Fingerprint(*sample, scene.get()));
            EXPECT_EQ(std::isnan(distance), file != sample) << distance;
        }
    }
}

// A camera with a day and a night picture: its distance is its nearest
// picture's, and the nearest camera wins, of equally near ones the earlier.
TEST(MatchingTest, TheNearestPictureOfACameraDecides) {
    const MatchingRule& rule = Named("layout");
    const Image day = MakeFrame(176, 144, Camera(0.0));
    const Image night = MakeFrame(176, 144, Night(Camera(0.0)));
    const Image neighbour = MakeFrame(176, 144, Camera(0.4));
    const Image neighbourNight = MakeFrame(176, 144, Night(Camera(0.4)));
    const Image black = MakeFrame(176, 144, Black);
    using Frames = std::vector<const IplImage*>;
    // Each camera's pictures, fingerprinted.
    const auto cameras = [&](const std::vector<Frames>& frames) {
        std::vector<CameraPictures> taken(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            for (const IplImage* frame : frames[i]) taken[i].emplace_back(rule, frame);
        }
        return taken;
    };
    const Image recording = MakeFrame(352, 288, Night(Camera(0.0)));
    const Fingerprint recorded(rule, recording.get());
    const double toDay = Fingerprint::Distance(recorded, Fingerprint(rule, day.get()));
    const double toNight = Fingerprint::Distance(recorded, Fingerprint(rule, night.get()));
    ASSERT_LT(toNight, toDay);

    const struct {
        const char* what;
        std::vector<Frames> cameras;
        int match;
        double distance;  // to the first camera
    } cases[] = {
        {"day then night", {{day.get(), night.get()}}, 0, toNight},
        {"night then day", {{night.get(), day.get()}}, 0, toNight},
        {"the neighbour first, with its night view",
         {{neighbour.get(), neighbourNight.get()}, {day.get(), night.get()}},
         1,
         std::numeric_limits<double>::quiet_NaN()},
        {"the same camera twice", {{night.get()}, {night.get()}}, 0, toNight},
        {"a flat picture beside the day one", {{black.get(), day.get()}}, 0, toDay},
        {"only a flat picture", {{black.get()}}, -1, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EntryOutcome outcome;
        Compare(rule, recorded, cameras(c.cameras), &outcome);
        EXPECT_EQ(outcome.match, c.match);
        ASSERT_EQ(outcome.distances.size(), c.cameras.size());
        if (!std::isnan(c.distance)) {
            EXPECT_EQ(outcome.distances[0], c.distance);
        }
        EXPECT_FALSE(outcome.flat);
    }
    EntryOutcome flat;
    Compare(rule, Fingerprint(rule, black.get()), cameras({{black.get()}}), &flat);
    EXPECT_TRUE(flat.flat);
    EXPECT_EQ(flat.match, -1);
}

// A recorder's screen is told from a camera's view by the picture alone: one
// level over most of it, the rest small marks far from it, whatever they
// say and in whatever letters. Views of little texture (night, a wall, a
// lamp in the dark, a lit window) are no screen.
TEST(RecorderScreenTest, AFlatLevelWithSmallMarksIsAScreen) {
    constexpr int kWidth = 704;
    constexpr int kHeight = 576;
    const auto text = [](cv::Mat& picture, const char* words, cv::Point at, double scale) {
        cv::putText(picture, words, at, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(235), 2,
                    cv::LINE_AA);
    };
    const auto noise = [](cv::Mat& picture, int amplitude) {
        cv::Mat grain(picture.size(), CV_8UC1);
        cv::randu(grain, 0, 2 * amplitude + 1);
        cv::add(picture, grain, picture);
        cv::subtract(picture, cv::Scalar(amplitude), picture);
    };
    const struct {
        const char* name;
        std::function<cv::Mat()> draw;
        bool screen;
    } cases[] = {
        {"blue screen, clock and words",
         [&] {
             cv::Mat p(kHeight, kWidth, CV_8UC1, cv::Scalar(41));
             text(p, "2024-05-01 12:00:03", {40, 50}, 1.0);
             text(p, "VIDEO LOSS", {240, 300}, 1.2);
             text(p, "CH07 Gate", {40, 540}, 0.9);
             return p;
         },
         true},
        {"black, a clock, slight noise",
         [&] {
             cv::Mat p(kHeight, kWidth, CV_8UC1, cv::Scalar(16));
             text(p, "12:00:03", {500, 40}, 0.8);
             noise(p, 1);
             return p;
         },
         true},
        {"grey, no text", [&] { return cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(128)); }, true},
        {"night: dark with noise and a faint gradient",
         [&] {
             cv::Mat p(kHeight, kWidth, CV_8UC1);
             for (int y = 0; y < kHeight; ++y) p.row(y).setTo(cv::Scalar(20 + 30 * y / kHeight));
             noise(p, 6);
             return p;
         },
         false},
        {"a lamp in the dark",
         [&] {
             cv::Mat p(kHeight, kWidth, CV_8UC1, cv::Scalar(18));
             cv::circle(p, {350, 200}, 90, cv::Scalar(90), cv::FILLED, cv::LINE_AA);
             cv::circle(p, {350, 200}, 30, cv::Scalar(250), cv::FILLED, cv::LINE_AA);
             return p;
         },
         false},
        {"a car park at night: small lamps, each in its glow",
         [&] {
             cv::Mat p(kHeight, kWidth, CV_8UC1, cv::Scalar(18));
             for (int lamp = 0; lamp < 6; ++lamp) {
                 const cv::Point at(80 + lamp * 110, 200 + (lamp % 2) * 150);
                 cv::circle(p, at, 40, cv::Scalar(45), cv::FILLED);
                 cv::circle(p, at, 6, cv::Scalar(250), cv::FILLED);
             }
             return p;
         },
         false},
        {"a wall with a lit window",
         [&] {
             cv::Mat p(kHeight, kWidth, CV_8UC1, cv::Scalar(60));
             cv::rectangle(p, {300, 150}, {420, 300}, cv::Scalar(230), cv::FILLED);
             return p;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat picture = c.draw();
        IplImage frame = cvIplImage(picture);
        EXPECT_EQ(IsRecorderScreen(&frame), c.screen);
        // Under the rules that need a scene a screen is flat: it matches
        // nothing, and it is never a camera.
        for (const char* rule : {"census", "layout"}) {
            EXPECT_EQ(Fingerprint(*RuleNamed(rule), &frame).IsFlat(), c.screen) << rule;
        }
    }
}

}  // namespace
}  // namespace core

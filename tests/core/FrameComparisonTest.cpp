/*
 * Tests the grey-level comparison of frames: CompareFrames gives a distance, IsMatch turns a
 * distance into a verdict against MATCH_THRESHOLD, and Compare picks, among a recording's samples,
 * the one it matches. MakeFrame builds test frames in the grabber's four-channel, bottom-up
 * layout. The cases pin which differences leave the distance at zero: the fourth byte, the frame
 * size at the same proportions, and pixels of level 255. They also pin that a missing or
 * one-channel frame gives NaN and never matches, and how nearer samples, ties and samples without
 * a picture are settled.
 */
#include "core/FrameComparison.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/Examiner.h"
#include "core/GreyHistogram.h"
#include "core/rules/NearestSample.h"
#include "core/rules/RuleRegistry.h"

namespace core {
namespace {

using Image = capture::OwnedImage;

// A frame as the grabber delivers it: 4 channels, rows bottom-up; every pixel
// grey (B = G = R) with the level `grey(x, y)` and the fourth byte `extra`.
Image MakeFrame(int width, int height, const std::function<int(int, int)>& grey, int extra = 0) {
    Image image(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 4));
    // Only the flag is set; rows are still filled from index 0 upward, so the test frames carry
    // the same origin the grabber's frames do.
    image->origin = IPL_ORIGIN_BL;
    for (int y = 0; y < height; ++y) {
        // Rows are reached through widthStep, which may include padding past 4 * width bytes.
        auto* row = reinterpret_cast<unsigned char*>(image->imageData + y * image->widthStep);
        for (int x = 0; x < width; ++x) {
            const auto level = static_cast<unsigned char>(grey(x, y));
            // With B, G and R equal, a grey conversion whose weights sum to one gives back `level`
            // itself.
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = level;
            row[4 * x + 3] = static_cast<unsigned char>(extra);
        }
    }
    return image;
}

// Levels 40..103 in stripes, at any size with the same proportions.
int Stripes(int x, int width) { return 40 + (x * 64) / width; }

TEST(FrameComparisonTest, Distances) {
    // Levels 40 + x for x in 0..63: each level fills one column of 48 pixels.
    const Image stripes = MakeFrame(64, 48, [](int x, int) { return Stripes(x, 64); });
    const Image stripesOtherFourth = MakeFrame(
        64, 48, [](int x, int) { return Stripes(x, 64); }, 0xAB);
    // Here 40 + x * 64 / 256 = 40 + x / 4, so each level fills 4 columns of 96 pixels. That is 384
    // pixels, or 1/64 of the frame, the same share as in `stripes`. The distance only sees the
    // shares, so it is zero.
    const Image stripesLarge = MakeFrame(256, 96, [](int x, int) { return Stripes(x, 256); });
    // Levels 180..219 share no bin with the stripes' 40..103, so the histograms have no overlap
    // and the distance comes out near 1.
    const Image bright = MakeFrame(64, 48, [](int x, int) { return 180 + x % 40; });
    const Image flat100 = MakeFrame(32, 32, [](int, int) { return 100; });
    // Half the pixels are 255 and are dropped, so what is left is all at 100, the same as flat100.
    const Image half255 = MakeFrame(32, 32, [](int x, int) { return x < 16 ? 100 : 255; });
    // Every pixel is 255, so both histograms are empty; the distance is then 1 and is no match.
    const Image white = MakeFrame(32, 32, [](int, int) { return 255; });

    const struct {
        const char* name;
        const IplImage* file;
        const IplImage* sample;
        double low;
        double high;
        bool match;
    } cases[] = {
        {"a frame against itself", stripes.get(), stripes.get(), 0.0, 1e-6, true},
        {"only the fourth byte differs", stripes.get(), stripesOtherFourth.get(), 0.0, 1e-6, true},
        {"other size, same distribution", stripesLarge.get(), stripes.get(), 0.0, 1e-6, true},
        {"grey 255 is not counted", half255.get(), flat100.get(), 0.0, 1e-6, true},
        {"all 255: empty histograms", white.get(), white.get(), 1.0, 1.0, false},
        {"clearly different scenes", stripes.get(), bright.get(), 0.9, 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double distance = CompareFrames(c.file, c.sample);
        EXPECT_GE(distance, c.low);
        EXPECT_LE(distance, c.high);
        EXPECT_EQ(IsMatch(distance), c.match);
    }
}

TEST(FrameComparisonTest, FourthByteChangesNoDistance) {
    const Image a = MakeFrame(
        40, 30, [](int x, int y) { return (x * 7 + y * 3) % 200; }, 0);
    const Image b = MakeFrame(
        40, 30, [](int x, int y) { return (x * 7 + y * 3) % 200; }, 255);
    // Levels 50..89 give a comparison partner whose distance is not zero, so equal results mean
    // something.
    const Image other = MakeFrame(40, 30, [](int x, int) { return 50 + x; });
    EXPECT_DOUBLE_EQ(CompareFrames(a.get(), other.get()), CompareFrames(b.get(), other.get()));
}

TEST(FrameComparisonTest, UnusableFramesNeverMatch) {
    const Image good = MakeFrame(8, 8, [](int, int) { return 10; });
    // One channel is too few for the grey conversion; CompareFrames reports NaN rather than a
    // distance.
    Image grey(cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, 1));
    for (const IplImage* bad :
         {static_cast<const IplImage*>(nullptr), static_cast<const IplImage*>(grey.get())}) {
        EXPECT_TRUE(std::isnan(CompareFrames(bad, good.get())));
        EXPECT_TRUE(std::isnan(CompareFrames(good.get(), bad)));
        // NaN fails every ordered comparison, so a NaN distance can never fall below the
        // threshold.
        EXPECT_FALSE(IsMatch(CompareFrames(bad, good.get())));
    }
}

// The two neighbours one step either side of MATCH_THRESHOLD fix the boundary. Since 0.13 does not
// match, the threshold lies at or below 0.13.
TEST(FrameComparisonTest, MatchRuleIsStrictlyBelowThreshold) {
    const struct {
        double distance;
        bool match;
    } cases[] = {
        {0.0, true},   {std::nextafter(MATCH_THRESHOLD, 0.0), true},
        {0.13, false}, {std::nextafter(MATCH_THRESHOLD, 1.0), false},
        {0.5, false},  {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        EXPECT_EQ(IsMatch(c.distance), c.match);
    }
}

// A recording within the threshold of several samples goes to the nearest;
// of equally near ones, to the earlier. Each frame holds two grey levels, a
// share `left` of its columns at the first: the recording half and half,
// samples at 0.5 (distance 0), 0.55 (about 0.035), 0.6 (about 0.07), 0.65
// (about 0.11), all within the threshold, and 0.8 far beyond it.
TEST(FrameComparisonTest, TheNearestSampleWinsAndTiesKeepTheOrder) {
    const auto frame = [](double left) {
        // Columns x < left * 40 are at 60 and the rest at 150. For 0.55, 22 columns are at 60 and
        // 18 at 150.
        return MakeFrame(40, 8, [left](int x, int) { return x < left * 40 ? 60 : 150; });
    };
    const Image recording = frame(0.5);
    const GreyHistogram recorded(recording.get());
    const std::vector<double> shares = {0.5, 0.55, 0.6, 0.65, 0.8};
    std::vector<Image> images;
    for (const double share : shares) images.push_back(frame(share));
    // A share that is not in `shares`, such as 0, yields a histogram built from no frame.
    const auto sample = [&](double share) {
        for (std::size_t i = 0; i < shares.size(); ++i) {
            if (shares[i] == share) return GreyHistogram(images[i].get());
        }
        return GreyHistogram(nullptr);  // a sample that gave no picture
    };
    // The distances are what the table below takes them for.
    for (std::size_t i = 1; i < shares.size(); ++i) {
        // Each step up in share must raise the distance, so the cases below can rank samples by
        // share alone.
        EXPECT_LT(GreyHistogram::Distance(recorded, sample(shares[i - 1])),
                  GreyHistogram::Distance(recorded, sample(shares[i])));
    }
    EXPECT_TRUE(IsMatch(GreyHistogram::Distance(recorded, sample(0.65))));
    EXPECT_FALSE(IsMatch(GreyHistogram::Distance(recorded, sample(0.8))));

    const struct {
        const char* what;
        // `match` is the index of the winning sample in `samples`, or -1 when none is within the
        // threshold.
        std::vector<double> samples;  // each sample's share; 0 for one without a picture
        int match;
    } cases[] = {
        {"a later sample nearer", {0.6, 0.5}, 1},
        {"the nearest in the middle", {0.65, 0.55, 0.6}, 1},
        {"the nearest last of several", {0.65, 0.6, 0.55}, 2},
        {"the nearest first", {0.55, 0.6, 0.65}, 0},
        {"equally near", {0.6, 0.6}, 0},
        {"equally near after a farther one", {0.65, 0.55, 0.55}, 1},
        {"a far one first", {0.8, 0.6}, 1},
        {"one without a picture first", {0, 0.6}, 1},
        {"none within the threshold", {0.8, 0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CameraPictures> references;
        for (const double share : c.samples) {
            references.emplace_back();
            if (share != 0) {
                // The share is found in `shares` to reuse its prebuilt image. A share of 0 leaves
                // this sample's picture list empty.
                references.back().emplace_back(
                    WindowRule(),
                    images[static_cast<std::size_t>(std::find(shares.begin(), shares.end(), share) -
                                                    shares.begin())]
                        .get());
            }
        }
        EntryOutcome outcome;
        Compare(WindowRule(), Fingerprint(WindowRule(), recording.get()), references, &outcome);
        EXPECT_EQ(outcome.match, c.match);
        // Every sample with a picture has its distance.
        ASSERT_EQ(outcome.distances.size(), c.samples.size());
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            // A distance is NaN exactly where the sample had no picture. Every other entry holds a
            // number even when it does not win.
            EXPECT_EQ(std::isnan(outcome.distances[i]), c.samples[i] == 0) << i;
        }
    }
}

}  // namespace
}  // namespace core

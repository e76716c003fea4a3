#include "core/FrameComparison.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace core {
namespace {

struct ImageDeleter {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using Image = std::unique_ptr<IplImage, ImageDeleter>;

// A frame as the grabber delivers it: 4 channels, rows bottom-up; every pixel
// grey (B = G = R) with the level `grey(x, y)` and the fourth byte `extra`.
Image MakeFrame(int width, int height, const std::function<int(int, int)>& grey, int extra = 0) {
    Image image(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 4));
    image->origin = IPL_ORIGIN_BL;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<unsigned char*>(image->imageData + y * image->widthStep);
        for (int x = 0; x < width; ++x) {
            const auto level = static_cast<unsigned char>(grey(x, y));
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = level;
            row[4 * x + 3] = static_cast<unsigned char>(extra);
        }
    }
    return image;
}

// Levels 40..103 in stripes, at any size with the same proportions.
int Stripes(int x, int width) { return 40 + (x * 64) / width; }

TEST(FrameComparisonTest, Distances) {
    const Image stripes = MakeFrame(64, 48, [](int x, int) { return Stripes(x, 64); });
    const Image stripesOtherFourth = MakeFrame(
        64, 48, [](int x, int) { return Stripes(x, 64); }, 0xAB);
    const Image stripesLarge = MakeFrame(256, 96, [](int x, int) { return Stripes(x, 256); });
    const Image bright = MakeFrame(64, 48, [](int x, int) { return 180 + x % 40; });
    const Image flat100 = MakeFrame(32, 32, [](int, int) { return 100; });
    const Image half255 = MakeFrame(32, 32, [](int x, int) { return x < 16 ? 100 : 255; });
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
    const Image other = MakeFrame(40, 30, [](int x, int) { return 50 + x; });
    EXPECT_DOUBLE_EQ(CompareFrames(a.get(), other.get()), CompareFrames(b.get(), other.get()));
}

TEST(FrameComparisonTest, UnusableFramesNeverMatch) {
    const Image good = MakeFrame(8, 8, [](int, int) { return 10; });
    Image grey(cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, 1));
    for (const IplImage* bad :
         {static_cast<const IplImage*>(nullptr), static_cast<const IplImage*>(grey.get())}) {
        EXPECT_TRUE(std::isnan(CompareFrames(bad, good.get())));
        EXPECT_TRUE(std::isnan(CompareFrames(good.get(), bad)));
        EXPECT_FALSE(IsMatch(CompareFrames(bad, good.get())));
    }
}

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

}  // namespace
}  // namespace core

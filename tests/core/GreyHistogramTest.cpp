#include "core/GreyHistogram.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/FrameComparison.h"

namespace core {
namespace {

using Image = capture::OwnedImage;

// A frame of `channels` bytes a pixel whose bytes come from `byte(x, y, c)`.
template <typename Byte>
Image MakeFrame(int width, int height, int channels, Byte byte) {
    Image image(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, channels));
    image->origin = IPL_ORIGIN_BL;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(image->imageData + y * image->widthStep);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                row[channels * x + c] = static_cast<std::uint8_t>(byte(x, y, c));
            }
        }
    }
    return image;
}

// Noise of a given seed: colours the grey conversion has to weigh and round.
Image Noise(int width, int height, int channels, unsigned seed, int low = 0, int high = 255) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(low, high);
    return MakeFrame(width, height, channels, [&](int, int, int) { return level(random); });
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The rule worked out by hand, from its definition rather than the library:
// grey = 0.299 R + 0.587 G + 0.114 B in 15-bit fixed point, rounded; white
// (255) not counted; the Bhattacharyya distance of the raw counts, 1 when
// either holds none. NaN for a frame that cannot be compared.
std::vector<double> CountsOf(const IplImage* frame) {
    std::vector<double> counts(256, 0.0);
    for (int y = 0; y < frame->height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint8_t*>(frame->imageData + y * frame->widthStep);
        for (int x = 0; x < frame->width; ++x) {
            const std::uint8_t* pixel = row + frame->nChannels * x;
            const int grey = (pixel[0] * 3735 + pixel[1] * 19235 + pixel[2] * 9798 + 16384) >> 15;
            if (grey < 255) counts[static_cast<std::size_t>(grey)] += 1;
        }
    }
    return counts;
}

double RuleDistance(const IplImage* a, const IplImage* b) {
    if (a == nullptr || b == nullptr || a->nChannels < 3 || b->nChannels < 3) return std::nan("");
    const std::vector<double> p = CountsOf(a);
    const std::vector<double> q = CountsOf(b);
    double sumP = 0, sumQ = 0, overlap = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        sumP += p[i];
        sumQ += q[i];
        overlap += std::sqrt(p[i] * q[i]);
    }
    if (sumP * sumQ == 0) return 1.0;
    return std::sqrt(std::max(0.0, 1.0 - overlap / std::sqrt(sumP * sumQ)));
}

// The kept histograms give the rule's distance for every pair of frames,
// and exactly CompareFrames's, to the last bit (NaN included), so a verdict
// at the threshold never depends on which of the two a scan used.
TEST(GreyHistogramTest, DistancesAreTheRulesAndCompareFramesOwnToTheBit) {
    std::vector<std::pair<std::string, Image>> frames;
    frames.emplace_back("CIF noise, 4 channels", Noise(352, 288, 4, 1));
    frames.emplace_back("odd size noise, 4 channels", Noise(566, 463, 4, 2));
    frames.emplace_back("noise, 3 channels", Noise(320, 240, 3, 3));
    frames.emplace_back("dark noise", Noise(200, 100, 4, 4, 0, 60));
    frames.emplace_back("grey 255 pixels", MakeFrame(64, 64, 4, [](int x, int, int c) {
                            return c == 3 ? 0 : (x % 2 == 0 ? 255 : 90);
                        }));
    frames.emplace_back("all 255: empty histogram",
                        MakeFrame(32, 32, 4, [](int, int, int) { return 255; }));
    frames.emplace_back("one pixel", MakeFrame(1, 1, 4, [](int, int, int c) { return 40 + c; }));
    Image fourth = Noise(352, 288, 4, 1);
    for (int y = 0; y < fourth->height; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(fourth->imageData + y * fourth->widthStep);
        for (int x = 0; x < fourth->width; ++x) row[4 * x + 3] ^= 0xFF;
    }
    frames.emplace_back("CIF noise, other fourth bytes", std::move(fourth));
    Image grey(cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, 1));
    frames.emplace_back("one channel: unusable", std::move(grey));
    frames.emplace_back("missing", nullptr);

    std::vector<GreyHistogram> histograms;
    for (const auto& [name, frame] : frames) histograms.emplace_back(frame.get());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t s = 0; s < frames.size(); ++s) {
            SCOPED_TRACE(frames[f].first + " against " + frames[s].first);
            const double expected = CompareFrames(frames[f].second.get(), frames[s].second.get());
            const double kept = GreyHistogram::Distance(histograms[f], histograms[s]);
            EXPECT_TRUE(SameBits(kept, expected)) << kept << " vs " << expected;
            const double rule = RuleDistance(frames[f].second.get(), frames[s].second.get());
            if (std::isnan(rule)) {
                EXPECT_TRUE(std::isnan(kept));
            } else {
                EXPECT_NEAR(kept, rule, 1e-9);
            }
        }
    }
    EXPECT_FALSE(histograms[frames.size() - 1].HasHistogram());
    EXPECT_FALSE(histograms[frames.size() - 2].HasHistogram());
}

// A histogram moved keeps comparing as before; the one it left has none.
TEST(GreyHistogramTest, MovesCarryTheHistogram) {
    const Image a = Noise(64, 48, 4, 7);
    const Image b = Noise(64, 48, 4, 8);
    GreyHistogram first(a.get());
    const GreyHistogram other(b.get());
    const double before = GreyHistogram::Distance(first, other);
    GreyHistogram moved(std::move(first));
    EXPECT_TRUE(SameBits(GreyHistogram::Distance(moved, other), before));
    EXPECT_FALSE(first.HasHistogram());  // NOLINT: looked at after the move on purpose
}

}  // namespace
}  // namespace core

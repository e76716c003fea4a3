#include "core/GreyHistogram.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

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

// Every distance from the kept histograms is the one CompareFrames gives
// for the same two frames, to the last bit, NaN included.
TEST(GreyHistogramTest, DistancesAreCompareFramesOwnToTheBit) {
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

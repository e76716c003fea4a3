// census compares the order of light and dark between neighbours: a 24x24
// grey thumbnail, each pixel coded by whether each of its eight neighbours
// is clearly lighter, clearly darker or about as light (within a twentieth of
// the picture's spread), against another's code by the share of differing
// bits. The order of neighbours survives night, dusk, drifted exposure and
// colour, noise and blur; it changes where the edges of the scene lie, so
// it tells a camera from another that sees the same place a little to one
// side, and from a place that only looks alike coarsely (bright sky over
// dark ground), which a thumbnail's correlation does not. Smooth scenes
// order their neighbours alike whatever they show, so two pictures whose
// coarse light and dark are opposite are kept apart as well.
//
// Chosen on the hard-footage bench (bench/score-hard-footage) against
// census at 28, 32, 40, 48 and 64 pixels, tolerances of none to a tenth,
// the share taken of the decisive bits only, gradient directions in a grid,
// layout and census both within their thresholds, and an alignment check of
// views census finds near: it misfiled no recording, also of a camera
// without a sample, filed the most right and split the fewest cameras under
// --discover. The finer thumbnails left shaken and dusk views out, both
// thresholds at once left occluded views out and split cameras, and the
// alignment check, unsure on views of little texture, split cameras.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bitset>
#include <vector>

#include "core/rules/Fingerprint.h"
#include "core/rules/GreyThumbnail.h"
#include "core/rules/MatchingRule.h"
#include "core/rules/RecorderScreen.h"

namespace core {

namespace {

constexpr int kSide = 24;
// Neighbours this share of the picture's spread apart count as alike: it
// keeps the noise of flat areas (sky, walls, night) out of the code.
constexpr double kTolerance = 0.05;
// Picked on the odd half of the hard-footage bench, with each camera's
// sample left out in turn: the nearest other camera came at 0.298 (a
// walkway seen a twentieth to one side), and 0.295 would file the most
// right. 0.28 keeps a margin of a twentieth under that neighbour and files
// all but three of that half right.
constexpr double kThreshold = 0.28;
// Where the coarse light and dark of two pictures are opposite (the
// correlation of their 16x16 thumbnails below -0.2, 1 - r above 1.2), they
// are two places, however alike the order of their neighbours: smooth scenes
// (a gradient of light over a wall or a yard) order their neighbours alike.
// No camera's own view came near it on the bench (its farthest, behind a
// large occluder, at 1.07).
constexpr int kCoarseSide = 16;
constexpr double kOppositeLayout = 1.2;
// Each pair of neighbours gives two bits: lighter, darker.
constexpr int kBits = (kSide - 2) * (kSide - 2) * 8 * 2;

class CensusPrint : public Print {
public:
    std::bitset<kBits> bits;
    std::vector<float> coarse;  // kCoarseSide² levels, mean 0, spread 1
};

class Census : public MatchingRule {
public:
    const char* Name() const override { return "census"; }
    const char* Description() const override {
        return "the order of light and dark between neighbours\n"
               "in a 24x24 grey thumbnail, against each\n"
               "sample's. Files night, dusk, drifted light, blur\n"
               "and a shaking camera right, and keeps a camera\n"
               "without a sample out of a neighbour's folder: a\n"
               "view a little to one side, another place of the\n"
               "same coarse shape, or one of opposite light and\n"
               "dark, is no match.\n";
    }
    PictureForm Form() const override { return PictureForm::GreyLevels; }
    double Threshold() const override { return kThreshold; }
    bool LooksPast() const override { return true; }

    std::unique_ptr<const Print> Take(const _IplImage* frame, bool* flat) const override {
        *flat = false;
        const cv::Mat values = GreyThumbnail(frame, kSide);
        if (values.empty()) return nullptr;
        auto print = std::make_unique<CensusPrint>();
        const double spread = SpreadOf(values);
        if (spread < kFlatSpread || IsRecorderScreen(frame)) {
            *flat = true;
            return print;
        }
        // The coarse light and dark, from the thumbnail itself: the picture
        // is shrunk once.
        cv::Mat coarse;
        cv::resize(values, coarse, cv::Size(kCoarseSide, kCoarseSide), 0, 0, cv::INTER_AREA);
        print->coarse = Standardised(coarse);
        const float tolerance = static_cast<float>(kTolerance * spread);
        std::size_t bit = 0;
        for (int y = 1; y < kSide - 1; ++y) {
            for (int x = 1; x < kSide - 1; ++x) {
                const float centre = values.at<float>(y, x);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const float other = values.at<float>(y + dy, x + dx);
                        print->bits[bit++] = other > centre + tolerance;
                        print->bits[bit++] = other < centre - tolerance;
                    }
                }
            }
        }
        return print;
    }
    double Distance(const Print& file, const Print& sample) const override {
        const auto& a = static_cast<const CensusPrint&>(file);
        const auto& b = static_cast<const CensusPrint&>(sample);
        // Opposite orders differ in both bits of a pair: the most a pair
        // can differ is two.
        const double order = static_cast<double>((a.bits ^ b.bits).count()) / kBits;
        // In the order's own units: opposite layouts come at or above the
        // threshold.
        const double correlation = Correlation(a.coarse, b.coarse);
        return std::max(order, kThreshold * (1.0 - correlation) / kOppositeLayout);
    }
};

}  // namespace

const MatchingRule& CensusRule() {
    static const Census rule;
    return rule;
}

}  // namespace core

// gradient compares which way the edges run where: a grey thumbnail's
// gradients, their directions counted in a grid of cells (weighted by their
// strength), each cell's counts made of unit length, against another's by
// the angle between them.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/rules/Fingerprint.h"
#include "core/rules/GreyThumbnail.h"
#include "core/rules/MatchingRule.h"

namespace core {

namespace {

// Holds grid×grid cells of bins direction weights, stored cell by cell; a flat picture's print
// keeps this empty.
class GradientPrint : public Print {
public:
    std::vector<float> cells;
};

class Gradient : public MatchingRule {
public:
    Gradient(const char* name, int side, int grid, int bins, double threshold)
        : name_(name), side_(side), grid_(grid), bins_(bins), threshold_(threshold) {}
    const char* Name() const override { return name_; }
    const char* Description() const override {
        return "which way the edges run where: gradient\n"
               "directions of a grey thumbnail in a grid.\n";
    }
    PictureForm Form() const override { return PictureForm::GreyLevels; }
    double Threshold() const override { return threshold_; }
    bool LooksPast() const override { return true; }

    std::unique_ptr<const Print> Take(const _IplImage* frame, bool* flat) const override {
        *flat = false;
        const cv::Mat values = GreyThumbnail(frame, side_);
        if (values.empty()) return nullptr;
        auto print = std::make_unique<GradientPrint>();
        const double spread = SpreadOf(values);
        // A flat picture still gets a print, with no cells, so the fingerprint has a picture but
        // cannot match under this rule, which looks past.
        if (spread < kFlatSpread) {
            *flat = true;
            return print;
        }
        // One weight per cell and direction bin: 6×6×8 = 288 values for gradient, 8×8×8 = 512 for
        // gradient64.
        print->cells.assign(static_cast<std::size_t>(grid_ * grid_ * bins_), 0.0f);
        const double pi = std::acos(-1.0);
        // The border row and column on each side are skipped, since the central differences below
        // need a neighbour on both sides.
        for (int y = 1; y < side_ - 1; ++y) {
            for (int x = 1; x < side_ - 1; ++x) {
                const double gx = values.at<float>(y, x + 1) - values.at<float>(y, x - 1);
                const double gy = values.at<float>(y + 1, x) - values.at<float>(y - 1, x);
                const double strength = std::hypot(gx, gy);
                if (strength <= 0) continue;
                double angle = std::atan2(gy, gx);
                // atan2 gives (-π, π]; adding π to negative angles folds an edge and its reverse
                // (light to dark or dark to light) into the same direction in [0, π].
                if (angle < 0) angle += pi;
                // With 8 bins, an angle of π/4 gives 0.25×8 = bin 2; an angle of exactly π would
                // give 8 and is clamped into the last bin, 7.
                const int bin = std::min(bins_ - 1, static_cast<int>(angle / pi * bins_));
                // Integer scaling puts each pixel in a grid cell: with side 48 and grid 6, y=20,
                // x=10 gives row 20×6/48 = 2 and column 1, so cell 2×6+1 = 13.
                const int cell = (y * grid_ / side_) * grid_ + x * grid_ / side_;
                print->cells[static_cast<std::size_t>(cell * bins_ + bin)] +=
                    static_cast<float>(strength);
            }
        }
        // Each cell of unit length, with a floor of a tenth of the picture's
        // spread so that the noise of an empty cell stays small.
        const double floor = 0.1 * spread * side_ / grid_;
        for (int cell = 0; cell < grid_ * grid_; ++cell) {
            // Starting the sum at floor² keeps every length at least floor, so a nearly empty cell
            // is not stretched to unit length; with spread at least kFlatSpread, the floor is at
            // least 0.1×4×48/6 = 3.2 for gradient.
            double sum = floor * floor;
            for (int b = 0; b < bins_; ++b) {
                const double v = print->cells[static_cast<std::size_t>(cell * bins_ + b)];
                sum += v * v;
            }
            const double length = std::sqrt(sum);
            for (int b = 0; b < bins_; ++b) {
                print->cells[static_cast<std::size_t>(cell * bins_ + b)] /=
                    static_cast<float>(length);
            }
        }
        return print;
    }
    // Cosine distance of the two vectors: all weights are non-negative, so ab ≥ 0 and the result
    // lies between 0 (same pattern) and 1.
    double Distance(const Print& file, const Print& sample) const override {
        const std::vector<float>& a = static_cast<const GradientPrint&>(file).cells;
        const std::vector<float>& b = static_cast<const GradientPrint&>(sample).cells;
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            ab += double(a[i]) * b[i];
            aa += double(a[i]) * a[i];
            bb += double(b[i]) * b[i];
        }
        // An all-zero vector, such as a flat print's empty cells, has no direction and counts as
        // farthest.
        if (aa <= 0 || bb <= 0) return 1.0;
        return 1.0 - ab / std::sqrt(aa * bb);
    }

private:
    const char* name_;
    int side_;
    int grid_;
    int bins_;
    double threshold_;
};

}  // namespace

const MatchingRule& GradientRule() {
    // A 48-pixel thumbnail in a 6×6 grid gives cells of 8 pixels square.
    static const Gradient rule("gradient", 48, 6, 8, 0.35);
    return rule;
}
const MatchingRule& Gradient64Rule() {
    // A 64-pixel thumbnail in an 8×8 grid keeps 8-pixel cells but a finer grid.
    static const Gradient rule("gradient64", 64, 8, 8, 0.35);
    return rule;
}

}  // namespace core

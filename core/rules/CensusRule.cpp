// census compares the order of light and dark between neighbours: a 32x32
// grey thumbnail, each pixel coded by whether each of its eight neighbours is
// clearly lighter, clearly darker or about as light (within a small part of
// the picture's spread), against another's code by the share of differing
// bits. The order of neighbours survives night, dusk, drifted exposure and
// colour; at this scale it also tells the edges of one place from those of
// another that only looks alike coarsely, and from the same place seen a
// little to one side.
#include <bitset>
#include <cstdint>
#include <vector>

#include "core/rules/Fingerprint.h"
#include "core/rules/GreyThumbnail.h"
#include "core/rules/MatchingRule.h"

namespace core {

namespace {

class CensusPrint : public Print {
public:
    std::vector<std::uint64_t> bits;
};

class Census : public MatchingRule {
public:
    Census(const char* name, int side, double tolerance, double threshold)
        : name_(name), side_(side), tolerance_(tolerance), threshold_(threshold) {}
    const char* Name() const override { return name_; }
    const char* Description() const override {
        return "the order of light and dark between neighbours:\n"
               "a 32x32 grey thumbnail coded by census transform.\n";
    }
    PictureForm Form() const override { return PictureForm::GreyLevels; }
    double Threshold() const override { return threshold_; }
    bool LooksPast() const override { return true; }

    std::unique_ptr<const Print> Take(const _IplImage* frame, bool* flat) const override {
        *flat = false;
        const cv::Mat values = GreyThumbnail(frame, side_);
        if (values.empty()) return nullptr;
        auto print = std::make_unique<CensusPrint>();
        const double spread = SpreadOf(values);
        if (spread < kFlatSpread) {
            *flat = true;
            return print;
        }
        const float tolerance = static_cast<float>(tolerance_ * spread);
        const int pairs = (side_ - 2) * (side_ - 2) * 8;
        print->bits.assign(static_cast<std::size_t>((2 * pairs + 63) / 64), 0);
        std::size_t bit = 0;
        const auto set = [&](bool on) {
            if (on) print->bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
            ++bit;
        };
        for (int y = 1; y < side_ - 1; ++y) {
            for (int x = 1; x < side_ - 1; ++x) {
                const float centre = values.at<float>(y, x);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const float other = values.at<float>(y + dy, x + dx);
                        set(other > centre + tolerance);
                        set(other < centre - tolerance);
                    }
                }
            }
        }
        return print;
    }
    double Distance(const Print& file, const Print& sample) const override {
        const std::vector<std::uint64_t>& a = static_cast<const CensusPrint&>(file).bits;
        const std::vector<std::uint64_t>& b = static_cast<const CensusPrint&>(sample).bits;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            differing += std::bitset<64>(a[i] ^ b[i]).count();
        }
        const double pairs = (side_ - 2) * (side_ - 2) * 8.0;
        return static_cast<double>(differing) / (2.0 * pairs);
    }

private:
    const char* name_;
    int side_;
    double tolerance_;
    double threshold_;
};

}  // namespace

const MatchingRule& CensusRule() {
    static const Census rule("census", 32, 0.0, 0.30);
    return rule;
}
const MatchingRule& Census3Rule() {
    static const Census rule("census3", 32, 0.05, 0.30);
    return rule;
}
const MatchingRule& Census24Rule() {
    static const Census rule("census24", 24, 0.03, 0.30);
    return rule;
}

}  // namespace core

// layout compares where a picture is light and where dark: a 16x16 grey
// thumbnail, its mean removed and its spread made one, against another's by
// normalised correlation (distance 1 - r: 0 for the same layout, 1 for none
// in common). Brightness, contrast, colour balance, noise and blur change it
// little; the view of another camera, even an overlapping or mirrored one,
// changes it much. At this scale two unrelated scenes of the same coarse
// shape (bright sky over dark ground) can come close.
#include <vector>

#include "core/rules/Fingerprint.h"
#include "core/rules/GreyThumbnail.h"
#include "core/rules/MatchingRule.h"
#include "core/rules/RecorderScreen.h"

namespace core {

namespace {

constexpr int kSide = 16;
// Picked on one half of the hard-footage bench (bench/score-hard-footage):
// the middle of the thresholds that filed most of that half right and none
// wrong, also with any one camera's sample left out.
constexpr double kThreshold = 0.275;

class LayoutPrint : public Print {
public:
    std::vector<float> levels;  // kSide² values, mean 0, spread 1
};

class Layout : public MatchingRule {
public:
    const char* Name() const override { return "layout"; }
    const char* Description() const override {
        return "where the picture is light and where dark: a\n"
               "16x16 grey thumbnail against each sample's by\n"
               "normalised correlation. Files night and drifted\n"
               "light right, but may take a camera without a\n"
               "sample for a look-alike.\n";
    }
    PictureForm Form() const override { return PictureForm::GreyLevels; }
    double Threshold() const override { return kThreshold; }
    bool LooksPast() const override { return true; }

    std::unique_ptr<const Print> Take(const _IplImage* frame, bool* flat) const override {
        *flat = false;
        const cv::Mat values = GreyThumbnail(frame, kSide);
        if (values.empty()) return nullptr;
        auto print = std::make_unique<LayoutPrint>();
        if (SpreadOf(values) < kFlatSpread || IsRecorderScreen(frame)) {
            *flat = true;
            return print;
        }
        print->levels = Standardised(values);
        return print;
    }
    double Distance(const Print& file, const Print& sample) const override {
        return 1.0 - Correlation(static_cast<const LayoutPrint&>(file).levels,
                                 static_cast<const LayoutPrint&>(sample).levels);
    }
};

}  // namespace

const MatchingRule& LayoutRule() {
    static const Layout rule;
    return rule;
}

}  // namespace core

// classic, the window's rule: the Bhattacharyya distance of the grey-level
// histograms, a match below MATCH_THRESHOLD, every distance bit for bit the
// one CompareFrames gives. It follows brightness, not the scene: a camera at
// night, at dusk or with its exposure drifted looks like another camera, or
// like none; a flat picture is compared as any other.
#include "core/FrameComparison.h"
#include "core/GreyHistogram.h"
#include "core/rules/Fingerprint.h"
#include "core/rules/MatchingRule.h"

namespace core {

namespace {

class HistogramPrint : public Print {
public:
    explicit HistogramPrint(GreyHistogram histogram) : histogram(std::move(histogram)) {}
    const GreyHistogram histogram;
};

class Classic : public MatchingRule {
public:
    const char* Name() const override { return "classic"; }
    const char* Description() const override {
        return "the window's rule: grey-level histograms by\n"
               "Bhattacharyya distance. It follows brightness,\n"
               "not the scene.\n";
    }
    PictureForm Form() const override { return PictureForm::Colours; }
    double Threshold() const override { return MATCH_THRESHOLD; }
    bool LooksPast() const override { return false; }

    std::unique_ptr<const Print> Take(const _IplImage* frame, bool* flat) const override {
        *flat = false;
        if (!IsComparable(frame)) return nullptr;
        GreyHistogram histogram(frame);
        *flat = histogram.Spread() < kFlatSpread;
        return std::make_unique<HistogramPrint>(std::move(histogram));
    }
    double Distance(const Print& file, const Print& sample) const override {
        return GreyHistogram::Distance(static_cast<const HistogramPrint&>(file).histogram,
                                       static_cast<const HistogramPrint&>(sample).histogram);
    }
};

}  // namespace

const MatchingRule& ClassicRule() {
    static const Classic rule;
    return rule;
}

}  // namespace core

// A coarse rule and a fine one at once: a picture matches only where both
// say so, and its distance is the larger of the two, each in units of its
// own threshold.
#include <algorithm>

#include "core/rules/Fingerprint.h"
#include "core/rules/MatchingRule.h"

namespace core {

const MatchingRule& LayoutRule();
const MatchingRule& Census3Rule();

namespace {

// Holds one print from each inner rule, each read only by the rule that took it.
class PairPrint : public Print {
public:
    std::unique_ptr<const Print> coarse;
    std::unique_ptr<const Print> fine;
};

// Holds the two inner rules by reference and delegates taking and distance to each.
class Pair : public MatchingRule {
public:
    Pair(const char* name, const MatchingRule& coarse, const MatchingRule& fine)
        : name_(name), coarse_(coarse), fine_(fine) {}
    const char* Name() const override { return name_; }
    const char* Description() const override { return "coarse then fine.\n"; }
    PictureForm Form() const override { return PictureForm::GreyLevels; }
    // Each inner distance is divided by its own threshold, so 1.0 means exactly at one threshold;
    // a layout distance of 0.22 becomes 0.22/0.275 = 0.8.
    double Threshold() const override { return 1.0; }
    bool LooksPast() const override { return true; }
    std::unique_ptr<const Print> Take(const _IplImage* frame, bool* flat) const override {
        auto print = std::make_unique<PairPrint>();
        bool coarseFlat = false;
        bool fineFlat = false;
        print->coarse = coarse_.Take(frame, &coarseFlat);
        print->fine = fine_.Take(frame, &fineFlat);
        *flat = coarseFlat || fineFlat;
        // Without both inner prints there is nothing to compare.
        if (!print->coarse || !print->fine) return nullptr;
        return print;
    }
    double Distance(const Print& file, const Print& sample) const override {
        const auto& a = static_cast<const PairPrint&>(file);
        const auto& b = static_cast<const PairPrint&>(sample);
        // The larger ratio decides, so a picture falls below 1 only when both inner distances are
        // below their thresholds: ratios 0.8 and 1.1 give 1.1, no match.
        return std::max(coarse_.Distance(*a.coarse, *b.coarse) / coarse_.Threshold(),
                        fine_.Distance(*a.fine, *b.fine) / fine_.Threshold());
    }

private:
    const char* name_;
    const MatchingRule& coarse_;
    const MatchingRule& fine_;
};

}  // namespace

const MatchingRule& PairRule() {
    // Layout is the coarse rule and Census3 the fine one.
    static const Pair rule("pair", LayoutRule(), Census3Rule());
    return rule;
}

}  // namespace core

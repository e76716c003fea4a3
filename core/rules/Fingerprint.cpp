/*
 * Takes each picture's print once through its rule and compares two prints only when both were
 * taken under the same rule object.
 */
#include "core/rules/Fingerprint.h"

#include <limits>

namespace core {

Fingerprint::Fingerprint(const MatchingRule& rule, const _IplImage* frame) : rule_(&rule) {
    print_ = rule.Take(frame, &flat_);
    // A rule may report flat and still give no print; without a picture the fingerprint never
    // counts as flat.
    if (print_ == nullptr) flat_ = false;
}

double Fingerprint::Distance(const Fingerprint& file, const Fingerprint& sample) {
    if (!file.CanMatch() || !sample.CanMatch() || file.rule_ != sample.rule_) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return file.rule_->Distance(*file.print_, *sample.print_);
}

}  // namespace core

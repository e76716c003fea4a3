/*
 * Keeps sample paths beside labels stored in a SampleLabels list, numbers unnamed samples from a
 * counter, and holds further pictures by sample position.
 */
#include "core/SampleSet.h"

namespace core {

std::string LabelVector::Text(int position) const {
    // An out-of-range position gives an empty string.
    if (position < 0 || position >= Count()) return std::string();
    return labels_[static_cast<std::size_t>(position)];
}

std::string SampleLabel(std::int32_t number) { return kSampleLabelPrefix + std::to_string(number); }

void SampleSet::AddSample(const std::string& path) {
    // Incremented first, so the first unnamed sample gets number 1; after TakeNumbersUpTo(5), the
    // next gets 6.
    ++sampleCounter_;
    const std::string label = SampleLabel(sampleCounter_);
    paths_.push_back(path);
    labels_->Append(label);
}

void SampleSet::AddNamedSample(const std::string& path, const std::string& label) {
    paths_.push_back(path);
    labels_->Append(label);
}

void SampleSet::AddPicture(const std::string& path) {
    if (paths_.empty()) return;
    // Grown to the sample count so each entry lines up with its sample's position; samples with no
    // further pictures get empty lists.
    morePictures_.resize(paths_.size());
    morePictures_.back().push_back(path);
}

std::vector<std::string> SampleSet::MorePictures(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= morePictures_.size()) return {};
    return morePictures_[static_cast<std::size_t>(position)];
}

void SampleSet::TakeNumbersUpTo(std::int32_t number) {
    // Never lowers the counter: at 7, taking up to 5 leaves 7.
    if (number > sampleCounter_) sampleCounter_ = number;
}

void SampleSet::Relocate(int position, const std::string& path) {
    // An out-of-range position is ignored.
    if (position >= 0 && static_cast<std::size_t>(position) < paths_.size()) {
        paths_[static_cast<std::size_t>(position)] = path;
    }
}

}  // namespace core

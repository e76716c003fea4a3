#include "cli/LeftoverCollector.h"

#include <algorithm>
#include <optional>

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/rules/RecorderScreen.h"

namespace cli {

namespace {

// A leftover's picture is kept this small until the groups are known: a
// tile of a sheet is no larger, and a thousand of them stay a few MiB.
constexpr int kKeptWidth = 160;
constexpr int kKeptHeight = 120;

std::shared_ptr<const core::Picture> Shrunk(const std::shared_ptr<const core::Picture>& picture) {
    if (picture == nullptr || picture->width <= 0 || picture->height <= 0) return nullptr;
    const double scale =
        std::min({1.0, double(kKeptWidth) / picture->width, double(kKeptHeight) / picture->height});
    if (scale >= 1.0) return picture;
    const cv::Mat from(picture->height, picture->width, CV_8UC3,
                       const_cast<std::uint8_t*>(picture->bgr.data()));
    cv::Mat to;
    cv::resize(from, to,
               cv::Size(std::max(1, int(picture->width * scale)),
                        std::max(1, int(picture->height * scale))),
               0, 0, cv::INTER_AREA);
    auto small = std::make_shared<core::Picture>();
    small->width = to.cols;
    small->height = to.rows;
    small->bgr.assign(to.data, to.data + to.total() * to.elemSize());
    return small;
}

// A recorder's own screen is no camera to propose, also under a rule that
// matches it as a picture like any other.
bool ShowsAScreen(const core::Picture* picture) {
    if (picture == nullptr || picture->bgr.empty()) return false;
    cv::Mat pixels(picture->height, picture->width, CV_8UC3,
                   const_cast<std::uint8_t*>(picture->bgr.data()));
    IplImage frame = cvIplImage(pixels);
    return core::IsRecorderScreen(&frame);
}

// The print as it matches, without the full-size picture of a look past the
// first one: the leftover's own small picture is what a sheet shows.
core::Fingerprint WithoutPicture(core::Fingerprint print) {
    const std::shared_ptr<const core::Fingerprint::LookedPast> past = print.Past();
    if (past != nullptr && past->picture != nullptr) {
        auto bare = std::make_shared<core::Fingerprint::LookedPast>();
        bare->fingerprint = past->fingerprint;
        print.SetPast(std::move(bare));
    }
    return print;
}

std::shared_ptr<const core::Picture> Copy(const core::Picture* picture) {
    return picture != nullptr ? std::make_shared<core::Picture>(*picture) : nullptr;
}

// Kept as a heap whose top is the latest name, so that the first names by
// name stay whatever order the workers settle them in.
bool Earlier(const core::Leftover& a, const core::Leftover& b) { return a.name < b.name; }

}  // namespace

void LeftoverCollector::OnSample(int position, const std::string& label, const std::string& path,
                                 const core::Picture* picture) {
    Shown(position, label)
        .pictures.insert(Shown(position, label).pictures.begin(), {path, Copy(picture)});
}

void LeftoverCollector::OnSamplePicture(int position, const std::string& label,
                                        const std::string& path, const core::Picture* picture) {
    Shown(position, label).pictures.push_back({path, Copy(picture)});
}

void LeftoverCollector::OnEntry(const core::EntryOutcome& outcome) {
    // Looked at again (changed, or after a reload): what it left before is
    // no longer so.
    Forget(outcome.name);
    if (outcome.match >= 0 || !outcome.hasFrame() || outcome.flat || !outcome.print.CanMatch() ||
        ShowsAScreen(outcome.picture.get())) {
        return;
    }
    if (leftovers_.size() >= kMostLeftovers) {
        ++passedOver_;
        if (!(outcome.name < leftovers_.front().name)) return;
        versions_.erase(leftovers_.front().name);
        std::pop_heap(leftovers_.begin(), leftovers_.end(), Earlier);
        leftovers_.pop_back();
    }
    std::optional<std::int64_t> modified;
    std::optional<platform::FileVersion::Mark> examined;
    if (outcome.examined.has_value()) {
        modified = outcome.examined->Modified().tv_sec;
        examined = outcome.examined->Marked();
    }
    leftovers_.push_back({outcome.name, WithoutPicture(outcome.print), outcome.distances,
                          Shrunk(outcome.picture), modified, examined});
    std::push_heap(leftovers_.begin(), leftovers_.end(), Earlier);
    Version version;
    if (outcome.examined) {
        const platform::FileVersion::Mark mark = outcome.examined->Marked();
        version.size = static_cast<std::int64_t>(mark.size);
        version.modified =
            static_cast<std::int64_t>(mark.modified.tv_sec) * 1000000000 + mark.modified.tv_nsec;
    }
    versions_[outcome.name] = version;
}

LeftoverCollector::Version LeftoverCollector::VersionOf(const std::string& name) const {
    const auto found = versions_.find(name);
    return found != versions_.end() ? found->second : Version{};
}

void LeftoverCollector::Forget(const std::string& name) {
    if (versions_.erase(name) == 0) return;
    const auto found = std::find_if(leftovers_.begin(), leftovers_.end(),
                                    [&](const core::Leftover& kept) { return kept.name == name; });
    if (found == leftovers_.end()) return;
    leftovers_.erase(found);
    std::make_heap(leftovers_.begin(), leftovers_.end(), Earlier);
}

LeftoverCollector::CameraShown& LeftoverCollector::Shown(int position, const std::string& label) {
    const auto at = static_cast<std::size_t>(position);
    if (at >= cameras_.size()) cameras_.resize(at + 1);
    cameras_[at].label = label;
    return cameras_[at];
}

}  // namespace cli

// What a scan showed of the cameras and left of the recordings: the
// pictures of each camera's samples, and each recording that matched no
// camera, gave a picture that is not flat and is no recorder's own screen,
// kept small with its print and distances for proposals (core/Proposals.h).
// --propose follows one scan with it; a watch follows every scan of its
// run, so a recording looked at again replaces what it left before, and one
// that matches a camera after a reload is forgotten.
//
// Its calls come on the scan's thread, as any observer's do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Proposals.h"
#include "core/ScanObserver.h"

namespace cli {

class LeftoverCollector : public core::ScanObserver {
public:
    // At most this many leftovers are kept, those first by name: each keeps
    // its picture for the sheets, so ten thousand would hold more than half
    // a GiB. The rest are counted and said; once the proposals are taken
    // and sorted, a later run proposes from them.
    static constexpr std::size_t kMostLeftovers = 1000;

    struct CameraShown {
        std::string label;
        std::vector<std::pair<std::string, std::shared_ptr<const core::Picture>>> pictures;
    };
    // What tells the file a leftover was when it was examined: a file of the
    // same name with another size or time is another recording.
    struct Version {
        std::int64_t size = -1;
        std::int64_t modified = 0;  // nanoseconds since 1970
    };

    void OnSample(int position, const std::string& label, const std::string& path,
                  const core::Picture* picture) override;
    void OnSamplePicture(int position, const std::string& label, const std::string& path,
                         const core::Picture* picture) override;
    void OnEntry(const core::EntryOutcome& outcome) override;

    const std::vector<core::Leftover>& Leftovers() const { return leftovers_; }
    // The version of the leftover `name` (size -1: not told).
    Version VersionOf(const std::string& name) const;
    // How many leftovers were passed over for those first by name.
    std::size_t PassedOver() const { return passedOver_; }
    const std::vector<CameraShown>& Cameras() const { return cameras_; }
    // Forgets the leftover `name`: no longer where it was examined.
    void Forget(const std::string& name);
    // The samples shown so far forgotten: a scan after a reload shows them
    // as they are now.
    void ForgetCameras() { cameras_.clear(); }
    // Every leftover forgotten: their distances are to the cameras as they
    // were, and a scan after a reload examines each again (one a writer
    // still holds comes back once it is settled, not before).
    void ForgetLeftovers() {
        leftovers_.clear();
        versions_.clear();
        passedOver_ = 0;
    }

private:
    CameraShown& Shown(int position, const std::string& label);

    std::vector<core::Leftover> leftovers_;  // a heap whose top is the latest name
    std::map<std::string, Version> versions_;
    std::size_t passedOver_ = 0;
    std::vector<CameraShown> cameras_;
};

}  // namespace cli

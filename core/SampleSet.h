// The user's reference recordings, one per camera.
//
// A sample is the label and the path at one position. The labels are the
// entries of the window's sample list, reached through SampleLabels so that
// this layer needs no toolkit; the paths are kept here beside them. Only the
// window thread adds samples; the scan reads them while no sample can be
// added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// The ordered entries of a list that shows the labels. Reads may come from
// any thread; an implementation backed by a window answers them on that
// window's thread.
class SampleLabels {
public:
    virtual ~SampleLabels() = default;
    virtual int Count() const = 0;
    virtual std::string Text(int position) const = 0;
    // Appends at the end; the list is never sorted.
    virtual void Append(const std::string& label) = 0;
};

// A plain in-memory list of labels, for use without a window.
class LabelVector : public SampleLabels {
public:
    int Count() const override { return static_cast<int>(labels_.size()); }
    std::string Text(int position) const override;
    void Append(const std::string& label) override { labels_.push_back(label); }

private:
    std::vector<std::string> labels_;
};

// What a camera given without a name is called before its number: its
// folder's name is this and the number (样本-1, 样本-2, …).
inline constexpr char kSampleLabelPrefix[] = "样本-";

// kSampleLabelPrefix followed by `number`: "样本-1".
std::string SampleLabel(std::int32_t number);

class SampleSet {
public:
    // `labels` must remain live while this set is in use.
    explicit SampleSet(SampleLabels& labels) : labels_(&labels) {}

    // Adds one recording without looking at it: the counter first, then the
    // label made from it, the path to the end, the label to the end.
    void AddSample(const std::string& path);
    // Adds one recording of a camera with a name: `label` is its label and
    // its folder's name, and the counter of 样本-N stays as it is.
    void AddNamedSample(const std::string& path, const std::string& label);
    // Numbers up to `number` are taken, by cameras' folders an earlier scan
    // made: the next sample added is numbered above it. A counter that is
    // already past it stays.
    void TakeNumbersUpTo(std::int32_t number);

    int Count() const { return labels_->Count(); }
    std::string Label(int position) const { return labels_->Text(position); }
    const std::vector<std::string>& Paths() const { return paths_; }
    // One more picture of the camera of the sample added last (its view at
    // night, another preset): it keeps that sample's label and folder.
    // Ignored before any sample.
    void AddPicture(const std::string& path);
    // The further pictures of the sample at `position`, in the order added.
    std::vector<std::string> MorePictures(int position) const;
    // The sample's file now lies at `path`: a scan moved it. Called by the
    // scan while no sample can be added; the label stays.
    void Relocate(int position, const std::string& path);
    std::int32_t SampleCounter() const { return sampleCounter_; }

private:
    std::int32_t sampleCounter_ = 0;
    SampleLabels* labels_;
    std::vector<std::string> paths_;
    std::vector<std::vector<std::string>> morePictures_;  // a sample's
};

}  // namespace core

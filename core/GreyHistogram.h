// A frame's grey-level histogram, built once and compared with many.
//
// A scan compares every file's frame with every sample's. CompareFrames
// builds both histograms afresh for each pair; this keeps one histogram a
// frame, built by the very calls CompareFrames makes (grey conversion, 256
// uniform bins over [0, 255), raw counts) and compared by the same
// Bhattacharyya call, so every distance is bit for bit the one
// CompareFrames gives for the same two frames.
//
// A histogram belongs to the thread that uses it; it owns its CvHistogram.
#pragma once

struct _IplImage;
struct CvHistogram;

namespace core {

class GreyHistogram {
public:
    // The histogram of `frame`; none for a frame CompareFrames would not
    // compare (missing, empty, not 8-bit BGR(x)).
    explicit GreyHistogram(const _IplImage* frame);
    ~GreyHistogram();
    GreyHistogram(GreyHistogram&& other) noexcept;
    GreyHistogram& operator=(GreyHistogram&& other) noexcept;
    GreyHistogram(const GreyHistogram&) = delete;
    GreyHistogram& operator=(const GreyHistogram&) = delete;

    bool HasHistogram() const { return histogram_ != nullptr; }
    // How far the grey levels spread: their standard deviation (0 to 127.5);
    // 0 without a histogram.
    double Spread() const;

    // CompareFrames(fileFrame, sampleFrame) from the two frames'
    // histograms: NaN when either has none.
    static double Distance(const GreyHistogram& file, const GreyHistogram& sample);

private:
    CvHistogram* histogram_ = nullptr;
};

// Lets OpenCV work on the calling thread alone: the frames a scan compares
// are small, handing them to a pool of threads costs more than it saves,
// and the command line's workers already keep every core busy. Once per
// process; later calls do nothing.
void CompareOnCallingThread();

}  // namespace core

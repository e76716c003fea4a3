// What a matching rule costs a picture, beside what the picture costs to
// decode: for each rule and each usual size, the time of one fingerprint
// (taken from the picture as a scan takes it: grey levels from the player
// where the rule compares them, else colours) and of one comparison, and
// their share of the fastest honest decode of the same first picture.
//
//     rule_bench [ROUNDS]
#include <opencv2/core/core_c.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Yardstick.h"
#include "capture/FrameGrabber.h"
#include "capture/PlayerLibrary.h"
#include "core/GreyHistogram.h"
#include "core/rules/Fingerprint.h"
#include "core/rules/RuleRegistry.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since `start` in milliseconds as a double; callers divide it by their loop count to
// get the average per round.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Both a zero and a non-numeric argument give 0 from atoi, which is raised to 1, so the
    // divisions by `rounds` below never divide by zero; with no argument there are 200 rounds.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::string error;
    if (!capture::LoadPlayerLibrary(&error)) {
        std::fprintf(stderr, "cannot load the player library: %s\n", error.c_str());
        return 1;
    }
    core::CompareOnCallingThread();
    fixtures::TempFolder root;
    // Both buffers are made once and reused for every size.
    std::vector<std::uint8_t> colours(capture::kFrameBufferSize);
    std::vector<std::uint8_t> grey(capture::kFrameBufferSize);
    std::printf("%-10s %-9s %12s %12s %12s %10s\n", "size", "rule", "decode ms", "print ms",
                "compare ms", "of decode");
    const struct {
        int width, height;
    } sizes[] = {{352, 288}, {704, 576}, {1280, 720}, {1920, 1080}};
    for (const auto& size : sizes) {
        fixtures::RecordingPlan plan;
        plan.width = size.width;
        plan.height = size.height;
        plan.frames = 2;
        const std::string path = root / (std::to_string(size.width) + ".mp4");
        fixtures::MustWriteRecording(path, plan);
        Clock::time_point start = Clock::now();
        // The baseline is the average time of `rounds` first-frame decodes through the yardstick.
        for (int i = 0; i < rounds; ++i) bench::YardstickFirstFrame(path);
        const double decode = MillisecondsSince(start) / rounds;

        capture::GrabRequest request;
        request.path = path.c_str();
        request.colours = colours.data();
        // Grey levels are asked for only when the grabber offers them; otherwise the pointer is
        // null and `haveGrey` below stays false.
        request.greyLevels = capture::GrabsGreyLevels() ? grey.data() : nullptr;
        capture::BitmapInfoHeader format;
        if (capture::GrabFrameAlone(request, &format) != playerapi::FrameStatus::Ok) {
            std::fprintf(stderr, "no picture of %s\n", path.c_str());
            return 1;
        }
        IplImage colourImage;
        IplImage greyImage;
        capture::WrapFrame(colours.data(), format, &colourImage);
        // Short-circuit: WrapFrame on the grey buffer runs only when grey levels were requested,
        // and `haveGrey` also needs it to succeed.
        const bool haveGrey =
            request.greyLevels != nullptr &&
            capture::WrapFrame(grey.data(), capture::GreyFormat(format), &greyImage);
        for (const core::MatchingRule* rule : core::MatchingRules()) {
            // Rules that compare grey levels get the grey picture when there is one; every other
            // rule, and every rule without grey, gets the colours.
            const IplImage* frame = rule->Form() == core::PictureForm::GreyLevels && haveGrey
                                        ? &greyImage
                                        : &colourImage;
            start = Clock::now();
            core::Fingerprint print;
            for (int i = 0; i < rounds; ++i) print = core::Fingerprint(*rule, frame);
            const double take = MillisecondsSince(start) / rounds;
            // A second print of the same picture, so that Distance compares two separately made
            // fingerprints.
            const core::Fingerprint other(*rule, frame);
            // Volatile keeps the comparison loop from being dropped as having no effect.
            volatile double sink = 0;
            start = Clock::now();
            // The comparison loop runs `rounds * 50` times and is divided by the same count.
            for (int i = 0; i < rounds * 50; ++i) sink = core::Fingerprint::Distance(print, other);
            const double compare = MillisecondsSince(start) / (rounds * 50);
            (void)sink;
            // The last column is the print's share of the decode, e.g. 0.5 ms against 5 ms prints
            // 10.0%.
            std::printf("%4dx%-5d %-9s %12.3f %12.4f %12.5f %9.1f%%\n", size.width, size.height,
                        rule->Name(), decode, take, compare, 100.0 * take / decode);
        }
    }
    return 0;
}

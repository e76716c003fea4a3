// The grey thumbnail the rules of grey levels compare: the mean of each
// block of the picture, as an area-averaging resize gives it.
#include "core/rules/GreyThumbnail.h"

#include <gtest/gtest.h>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace core {
namespace {

// Every level is the block's mean to the nearest level, the blocks' edges
// cutting pixels by their share in each, whatever the picture's size, rows'
// padding and form: the mean taken in doubles by OpenCV's area resize,
// rounded. Where that mean lies a hair from a half (the resize weighs in
// floats), either level will do.
TEST(GreyThumbnailTest, EachLevelIsItsBlocksMean) {
    const struct {
        int width, height, channels, side;
    } cases[] = {
        {24, 24, 1, 24},   {48, 72, 1, 24},   {352, 288, 1, 24}, {353, 289, 1, 24},
        {704, 576, 1, 24}, {682, 384, 1, 24}, {25, 1000, 1, 24}, {1000, 25, 1, 16},
        {352, 288, 1, 16}, {176, 144, 4, 24}, {177, 145, 3, 16},
    };
    cv::RNG random(46);
    for (const auto& c : cases) {
        for (const bool noise : {true, false}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                         std::to_string(c.channels) + " to " + std::to_string(c.side) +
                         (noise ? " noise" : " gradient"));
            IplImage* frame = cvCreateImage(cvSize(c.width, c.height), IPL_DEPTH_8U, c.channels);
            frame->origin = IPL_ORIGIN_BL;
            cv::Mat pixels = cv::cvarrToMat(frame);
            if (noise) {
                random.fill(pixels, cv::RNG::UNIFORM, 0, 256);
            } else {
                for (int y = 0; y < c.height; ++y) {
                    for (int x = 0; x < c.width * c.channels; ++x) {
                        pixels.ptr<std::uint8_t>(y)[x] =
                            static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
                    }
                }
            }
            const cv::Mat thumbnail = GreyThumbnail(frame, c.side);
            cv::Mat grey = pixels;
            if (c.channels > 1) {
                cv::cvtColor(pixels, grey,
                             c.channels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
            }
            cv::Mat wide;
            grey.convertTo(wide, CV_64F);
            cv::Mat means;
            cv::resize(wide, means, cv::Size(c.side, c.side), 0, 0, cv::INTER_AREA);
            ASSERT_EQ(thumbnail.type(), CV_32F);
            ASSERT_EQ(thumbnail.size(), cv::Size(c.side, c.side));
            for (int y = 0; y < c.side; ++y) {
                for (int x = 0; x < c.side; ++x) {
                    const double mean = means.at<double>(y, x);
                    const double level = thumbnail.at<float>(y, x);
                    if (std::abs(mean - std::floor(mean) - 0.5) < 1e-4) {
                        EXPECT_TRUE(level == std::floor(mean) || level == std::ceil(mean))
                            << x << "," << y << ": " << level << " for " << mean;
                    } else {
                        EXPECT_EQ(level, std::round(mean)) << x << "," << y << ": " << mean;
                    }
                }
            }
            cvReleaseImage(&frame);
        }
    }
}

}  // namespace
}  // namespace core

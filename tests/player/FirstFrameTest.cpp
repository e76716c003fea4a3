#include "player/FirstFrame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, in place of the C library's.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "capture/FrameGrabber.h"
#include "core/FrameComparison.h"
#include "player/LibavHandles.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/imgproc/imgproc_c.h>
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace player {
namespace {

using fixtures::RecordingPlan;
using fixtures::TempFolder;

using Image = capture::OwnedImage;

Image ToImage(const Frame& frame) {
    Image image(cvCreateImage(cvSize(frame.width, frame.height), IPL_DEPTH_8U, 4));
    image->origin = IPL_ORIGIN_BL;
    std::copy(frame.bgra.begin(), frame.bgra.end(), image->imageData);
    return image;
}

Frame MustDecode(const std::string& path) {
    Frame frame;
    const playerapi::FrameStatus status = DecodeFirstFrame(path, Limits(), &frame);
    EXPECT_EQ(status, playerapi::FrameStatus::Ok) << path << ": " << playerapi::ReasonCode(status);
    return frame;
}

double Distance(const Frame& a, const Frame& b) {
    const Image left = ToImage(a);
    const Image right = ToImage(b);
    return core::CompareFrames(left.get(), right.get());
}

double ChannelMean(const Frame& frame, int row, int channel) {
    double sum = 0;
    const std::uint8_t* pixels =
        frame.bgra.data() + static_cast<std::size_t>(row) * frame.width * 4;
    for (int x = 0; x < frame.width; ++x) sum += pixels[4 * x + channel];
    return sum / frame.width;
}

double RowMean(const Frame& frame, int row) { return ChannelMean(frame, row, 1); }

// The picture's mean level: black is below 12.
double MeanLevel(const Frame& frame) {
    double sum = 0;
    for (int row = 0; row < frame.height; ++row) sum += RowMean(frame, row);
    return sum / frame.height;
}

std::string Write(const TempFolder& folder, const std::string& name, const RecordingPlan& plan) {
    const std::string path = folder / (name + fixtures::ExtensionFor(plan.muxer));
    fixtures::MustWriteRecording(path, plan);
    return path;
}

TEST(FirstFrameTest, EveryContainerAndCodecYieldsAnUprightFrame) {
    TempFolder folder;
    for (const RecordingPlan& plan : fixtures::SupportedFormats()) {
        SCOPED_TRACE(plan.muxer + "/" + plan.codec);
        const Frame frame = MustDecode(Write(folder, plan.muxer + "-" + plan.codec, plan));
        EXPECT_EQ(frame.width, 352);
        EXPECT_EQ(frame.height, 288);
        ASSERT_EQ(frame.bgra.size(), 352u * 288u * 4u);
        // Camera 0 is darker at the top of the picture; bottom row first
        // puts the dark rows at the end of the buffer.
        EXPECT_GT(RowMean(frame, 0), RowMean(frame, frame.height - 1) + 20);
    }
}

// A later picture, in every container and codec: the first key picture at
// least that long after the first (by timestamps, or counted where the
// stream has none), or the last one when the recording is shorter. The
// recordings start with 30 black pictures (1.2 s at 25 a second) of 40, a
// key picture every 12 (0.48 s) or every one.
TEST(FirstFrameTest, ALaterPictureIsTheOneThatFarIn) {
    TempFolder folder;
    for (RecordingPlan plan : fixtures::SupportedFormats()) {
        SCOPED_TRACE(plan.muxer + "/" + plan.codec);
        plan.frames = 40;
        plan.blackFrames = 30;
        const std::string path = Write(folder, plan.muxer + "-" + plan.codec, plan);
        const struct {
            int ms;
            bool black;
        } cases[] = {{0, true}, {400, true}, {900, true}, {1400, false}, {60000, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.ms);
            Limits limits;
            limits.later = std::chrono::milliseconds(c.ms);
            Frame frame;
            ASSERT_EQ(DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::Ok);
            EXPECT_EQ(frame.width, 352);
            EXPECT_EQ(MeanLevel(frame) < 12, c.black) << MeanLevel(frame);
        }
    }
}

// The picture two seconds in costs one picture: the first key picture at or
// after the point, where the container seeks or not, also where it lands
// wrong; where none comes within reach, the picture at the point decoded
// from the start. Which one it was shows in the recordings' black start
// (at 25 pictures a second).
TEST(FirstFrameTest, ALaterPictureIsAKeyPictureWhereverTheContainerLands) {
    TempFolder folder;
    const Frame scene = MustDecode(Write(folder, "scene", RecordingPlan()));
    // An AVI that says it has an index, without it.
    const auto withoutIndex = [](const std::string& path) {
        std::string bytes = fixtures::ReadFile(path);
        const std::size_t index = bytes.rfind("idx1");
        ASSERT_NE(index, std::string::npos);
        bytes.resize(index);
        fixtures::WriteFile(path, bytes);
    };
    // An MP4 without its table of key pictures: by the container every
    // picture is one. Decoders make a picture of one that refers to others
    // over a grey stand-in for them.
    const auto withoutKeyTable = [](const std::string& path) {
        std::string bytes = fixtures::ReadFile(path);
        const std::size_t table = bytes.find("stss");
        ASSERT_NE(table, std::string::npos);
        bytes.replace(table, 4, "skip");
        fixtures::WriteFile(path, bytes);
    };
    // A stream cut at its head, mid-packet: the demuxer's search by time
    // may land before the first picture it finds.
    const auto cutHead = [](const std::string& path) {
        const std::string bytes = fixtures::ReadFile(path);
        fixtures::WriteFile(path, bytes.substr(188 * (bytes.size() / 188 / 5) + 17));
    };
    const struct {
        const char* name;
        const char* muxer;
        const char* codec;
        int gop;
        int frames;
        int blackFrames;
        std::function<void(const std::string&)> spoil;
        bool black;
        int ms = 2000;
        int bFrames = 0;
    } cases[] = {
        // The key picture at 3 s; the picture at 2 s is black.
        {"key pictures 3 s apart", "mp4", "h264", 75, 150, 60, nullptr, false},
        {"key pictures 3 s apart, no index", "h264", "h264", 75, 150, 60, nullptr, false},
        {"key pictures 3 s apart, found by time", "mpegts", "h264", 75, 150, 60, nullptr, false},
        {"an index it lacks", "avi", "mpeg4", 12, 100, 55, withoutIndex, false},
        {"every picture a key picture, MPEG-4", "mp4", "mpeg4", 75, 150, 40, withoutKeyTable,
         false},
        {"every picture a key picture, H.265", "mp4", "hevc", 75, 150, 40, withoutKeyTable, false},
        // Three that do not decode alone, and the search ends: the picture
        // at 2 s decoded from the start, black, not the true key at 3 s.
        {"every picture a key picture, three tried", "mp4", "mpeg4", 75, 150, 60, withoutKeyTable,
         true},
        // Beyond reach: the picture at 2 s, black.
        {"key pictures 16 s apart", "mp4", "h264", 400, 420, 60, nullptr, true},
        // None after the first: the picture at 2 s.
        {"one key picture", "h264", "h264", 1000, 100, 40, nullptr, false},
        {"one key picture, indexed", "matroska", "h264", 1000, 100, 40, nullptr, false},
        {"cut at its head", "mpegts", "h264", 12, 150, 0, cutHead, false},
        // Decoded from the start, 150 pictures at most: the picture 6 s in
        // stands for the one 10 s in, black still.
        {"one key picture, 10 s in", "mp4", "h264", 1000, 300, 200, nullptr, true, 10000},
        // None after the point, one 8 s in: decoded on from it, the picture
        // 10 s in itself, past the black.
        {"keys 8 s apart, 10 s in", "mp4", "h264", 200, 275, 225, nullptr, false, 10000},
        {"keys 8 s apart, 10 s in, indexed", "matroska", "h264", 200, 275, 225, nullptr, false,
         10000},
        // Pictures put back in their order by the decoder: the first one,
        // asked for at once, and the decode on from it to the point.
        {"one key picture, reordered", "h264", "h264", 1000, 100, 40, nullptr, false, 2000, 2},
        {"one key picture, reordered, H.265", "matroska", "hevc", 1000, 100, 40, nullptr, false,
         2000, 2},
        {"key pictures 3 s apart, reordered", "mp4", "h264", 75, 150, 60, nullptr, false, 2000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPlan plan;
        plan.muxer = c.muxer;
        plan.codec = c.codec;
        plan.gop = c.gop;
        plan.frames = c.frames;
        plan.blackFrames = c.blackFrames;
        plan.bFrames = c.bFrames;
        const std::string path = Write(folder, c.name, plan);
        if (c.spoil) c.spoil(path);
        Limits limits;
        limits.later = std::chrono::milliseconds(c.ms);
        Frame frame;
        ASSERT_EQ(DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::Ok);
        EXPECT_EQ(MeanLevel(frame) < 12, c.black) << MeanLevel(frame);
        // Not black: the camera's own scene, not a grey stand-in.
        if (!c.black) {
            EXPECT_LT(Distance(frame, scene), 0.15);
        }
        // The reading of the first picture, kept and looked on, gives the
        // very same picture, the first time (where it stands past the first
        // picture) and again (read from the start).
        KeptReadingPtr kept;
        Frame first;
        ASSERT_EQ(DecodeFirstFrame(path, Limits(), &first, nullptr, &kept),
                  playerapi::FrameStatus::Ok);
        ASSERT_TRUE(kept);
        for (const char* look : {"on", "again"}) {
            Frame later;
            ASSERT_EQ(DecodeLaterFrame(kept.get(), limits, &later), playerapi::FrameStatus::Ok)
                << look;
            EXPECT_TRUE(later.bgra == frame.bgra) << look;
        }
    }
}

// A later look cut short by its budget gives no picture: the one it had
// reached (the first, or one short of the point) would decide otherwise, and
// with the time as the budget that would depend on how busy the machine is.
// Bytes stand in for the time here, since they run out at the same place
// on every run. Whatever the budget, the look gives the picture past the
// point or nothing.
TEST(FirstFrameTest, ALaterLookCutShortGivesNoPicture) {
    TempFolder folder;
    const struct {
        const char* name;
        const char* muxer;
        int gop;
    } cases[] = {
        {"one key picture", "h264", 1000},
        {"key pictures 16 s apart", "mp4", 400},
        {"key pictures 3 s apart", "mpegts", 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPlan plan;
        plan.muxer = c.muxer;
        plan.codec = "h264";
        plan.gop = c.gop;
        plan.frames = 100;
        plan.blackFrames = 45;  // black to 1.8 s: a picture short of 2 s is black
        const std::string path = Write(folder, c.name, plan);
        const std::uint64_t size = fixtures::ReadFile(path).size();
        int refused = 0;
        for (std::uint64_t budget = size / 16; budget <= size + size / 16; budget += size / 16) {
            SCOPED_TRACE(budget);
            Limits limits;
            limits.later = std::chrono::milliseconds(2000);
            limits.maxBytesRead = budget;
            Frame frame;
            const playerapi::FrameStatus status = DecodeFirstFrame(path, limits, &frame);
            if (status == playerapi::FrameStatus::Ok) {
                EXPECT_GE(MeanLevel(frame), 12) << "a picture short of the point";
            } else {
                ++refused;
            }
            // A look on the reading of the first picture has the bytes a
            // fresh open would have, no more: the same outcome as a second
            // look on it, which reads from the start.
            Limits first = limits;
            first.later = std::chrono::milliseconds(0);
            KeptReadingPtr kept;
            Frame firstFrame;
            if (DecodeFirstFrame(path, first, &firstFrame, nullptr, &kept) ==
                playerapi::FrameStatus::Ok) {
                Frame on;
                Frame again;
                const playerapi::FrameStatus onStatus = DecodeLaterFrame(kept.get(), limits, &on);
                EXPECT_EQ(onStatus, DecodeLaterFrame(kept.get(), limits, &again));
                EXPECT_EQ(onStatus, status);
            }
        }
        Limits limits;
        limits.later = std::chrono::milliseconds(2000);
        Frame frame;
        ASSERT_EQ(DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::Ok);
        EXPECT_GE(MeanLevel(frame), 12);
        EXPECT_GT(refused, 0) << "no budget ran out: the case shows nothing";
    }
}

// A look on the reading of a first picture is its own decode as much as a
// fresh open would be: the stop and the cancel it is given are the ones it
// heeds, its time runs from its own start (less what the first picture
// took), and it says which file it read only if the file stayed the same.
TEST(FirstFrameTest, ALookOnAKeptReadingIsItsOwnDecode) {
    TempFolder folder;
    RecordingPlan plan;
    plan.gop = 25;
    plan.frames = 100;
    const std::string path = Write(folder, "camera", plan);
    const auto keep = [&](const Limits& limits, KeptReadingPtr* kept) {
        Frame first;
        return DecodeFirstFrame(path, limits, &first, nullptr, kept);
    };
    Limits later;
    later.later = std::chrono::milliseconds(2000);
    later.maxTime = std::chrono::minutes(1);
    for (const char* flag : {"stop", "cancel"}) {
        SCOPED_TRACE(flag);
        KeptReadingPtr kept;
        ASSERT_EQ(keep(Limits(), &kept), playerapi::FrameStatus::Ok);
        const std::atomic<bool> set{true};
        Limits stopped = later;
        (std::string(flag) == "stop" ? stopped.stop : stopped.cancel) = &set;
        Frame frame;
        EXPECT_EQ(DecodeLaterFrame(kept.get(), stopped, &frame), playerapi::FrameStatus::TimedOut);
    }
    {
        SCOPED_TRACE("the file grown meanwhile");
        KeptReadingPtr kept;
        ASSERT_EQ(keep(Limits(), &kept), playerapi::FrameStatus::Ok);
        Frame frame;
        ContentIdentity identity;
        ASSERT_EQ(DecodeLaterFrame(kept.get(), later, &frame, &identity),
                  playerapi::FrameStatus::Ok);
        EXPECT_TRUE(identity.known);
        fixtures::WriteFile(path, fixtures::ReadFile(path) + "x");
        identity = ContentIdentity();
        EXPECT_EQ(DecodeLaterFrame(kept.get(), later, &frame, &identity),
                  playerapi::FrameStatus::Ok);
        EXPECT_FALSE(identity.known);
    }
    {
        SCOPED_TRACE("the first picture's time over");
        Limits first;
        first.maxTime = std::chrono::milliseconds(500);
        const auto start = std::chrono::steady_clock::now();
        KeptReadingPtr kept;
        if (keep(first, &kept) != playerapi::FrameStatus::Ok) {
            GTEST_SKIP() << "the first picture took longer than its time";
        }
        std::this_thread::sleep_until(start + first.maxTime + std::chrono::milliseconds(50));
        Frame frame;
        EXPECT_EQ(DecodeLaterFrame(kept.get(), later, &frame), playerapi::FrameStatus::Ok);
    }
}

TEST(FirstFrameTest, LargePictureIsScaledToFitTheBuffer) {
    TempFolder folder;
    RecordingPlan plan;
    plan.width = 704;
    plan.height = 576;
    const Frame frame = MustDecode(Write(folder, "d1", plan));
    EXPECT_EQ(frame.width, 566);
    EXPECT_EQ(frame.height, 463);
    EXPECT_LE(frame.bgra.size(), 1048576u);
    EXPECT_EQ(frame.bgra.size(), 566u * 463u * 4u);
    // An odd last row is converted on its own: it must look like its
    // neighbour in every channel (bottom row first, so rows 0 and 1).
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(ChannelMean(frame, 0, channel), ChannelMean(frame, 1, channel), 6.0);
    }
}

// The grey levels OpenCV works out from a frame's colours, rows as a frame
// buffer holds them.
PixelBytes GreyOfColours(const Frame& frame) {
    const Image colours = ToImage(frame);
    const Image grey(cvCreateImage(cvSize(frame.width, frame.height), IPL_DEPTH_8U, 1));
    cvCvtColor(colours.get(), grey.get(), CV_BGRA2GRAY);
    EXPECT_EQ(static_cast<std::size_t>(grey->widthStep), GreyRowBytes(frame.width));
    PixelBytes levels(GreyRowBytes(frame.width) * static_cast<std::size_t>(frame.height), 0);
    for (int y = 0; y < frame.height; ++y) {
        std::copy_n(grey->imageData + y * grey->widthStep, frame.width,
                    levels.begin() + static_cast<std::ptrdiff_t>(y * grey->widthStep));
    }
    return levels;
}

// The grey levels a scan under layout compares come from the decoder's luma,
// never from the colours; they must still be the picture's grey as its
// colours show it, to a conversion's rounding: upright, of the colours'
// size, rows padded as a frame buffer holds them, in every format, at an
// odd size and shrunk.
TEST(FirstFrameTest, GreyLevelsAreThePicturesGreyInEveryFormat) {
    TempFolder folder;
    std::vector<RecordingPlan> plans = fixtures::SupportedFormats();
    RecordingPlan odd;
    odd.width = 178;  // rows of 178 levels take 180 bytes
    odd.height = 146;
    plans.push_back(odd);
    RecordingPlan large;
    large.width = 704;
    large.height = 576;
    plans.push_back(large);
    for (const RecordingPlan& plan : plans) {
        const std::string name = plan.muxer + "-" + plan.codec + "-" + std::to_string(plan.width);
        SCOPED_TRACE(name);
        const std::string path = Write(folder, name, plan);
        Limits both;
        both.forms.grey = true;
        Frame frame;
        ASSERT_EQ(DecodeFirstFrame(path, both, &frame), playerapi::FrameStatus::Ok);
        ASSERT_EQ(frame.bgra.size(), static_cast<std::size_t>(frame.width) * frame.height * 4);
        ASSERT_EQ(frame.grey.size(), GreyRowBytes(frame.width) * frame.height);
        const PixelBytes expected = GreyOfColours(frame);
        double sum = 0;
        int far = 0;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const std::size_t at = y * GreyRowBytes(frame.width) + x;
                const int difference = std::abs(int(frame.grey[at]) - int(expected[at]));
                sum += difference;
                far += difference > 6 ? 1 : 0;
            }
        }
        const int pixels = frame.width * frame.height;
        EXPECT_LT(sum / pixels, 1.0);
        EXPECT_LE(far, pixels / 1000);

        // Asked for alone, the same levels, and no colours worked out.
        Limits greyOnly;
        greyOnly.forms.colour = false;
        greyOnly.forms.grey = true;
        Frame alone;
        ASSERT_EQ(DecodeFirstFrame(path, greyOnly, &alone), playerapi::FrameStatus::Ok);
        EXPECT_TRUE(alone.bgra.empty());
        EXPECT_EQ(alone.width, frame.width);
        EXPECT_EQ(alone.height, frame.height);
        EXPECT_TRUE(alone.grey == frame.grey);
    }
}

// Every luma level, from limited range stretched to 0..255 and rounded, from
// full range as it is, in every layout and depth of luma a decoder gives;
// upright (the picture's rows run one way, then the other), whatever the
// chroma says. A picture without luma (RGB) gets its grey levels from its
// colours, exactly as OpenCV's conversion gives them.
TEST(FirstFrameTest, GreyLevelsOfEveryLumaLevelAndOfColours) {
    const FrameForms greyOnly{false, true};
    // The luma of the pixel at `x` in `row`: every level, once up, once down.
    const auto level = [](int x, int row) { return row == 0 ? x : 255 - x; };
    const struct {
        AVPixelFormat format;
        bool full;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, false}, {AV_PIX_FMT_YUV420P, true},      {AV_PIX_FMT_NV12, false},
        {AV_PIX_FMT_YUYV422, false}, {AV_PIX_FMT_YUV420P10LE, false}, {AV_PIX_FMT_GRAY8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + (c.full ? " full" : " limited"));
        FramePtr picture(av_frame_alloc());
        picture->format = c.format;
        picture->width = 256;
        picture->height = 2;
        picture->color_range = c.full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        // A strongly coloured picture: grey levels must not follow it.
        picture->colorspace = AVCOL_SPC_BT709;
        ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
        for (int row = 0; row < 2; ++row) {
            std::uint8_t* line = picture->data[0] + row * picture->linesize[0];
            for (int x = 0; x < 256; ++x) {
                if (c.format == AV_PIX_FMT_YUYV422) {
                    line[2 * x] = static_cast<std::uint8_t>(level(x, row));
                    line[2 * x + 1] = x % 2 == 0 ? 40 : 230;
                } else if (c.format == AV_PIX_FMT_YUV420P10LE) {
                    reinterpret_cast<std::uint16_t*>(line)[x] =
                        static_cast<std::uint16_t>(level(x, row) << 2);
                } else {
                    line[x] = static_cast<std::uint8_t>(level(x, row));
                }
            }
        }
        for (int plane = 1; plane < 4 && picture->data[plane] != nullptr; ++plane) {
            std::fill_n(picture->data[plane], picture->linesize[plane], 40);
        }
        Frame frame;
        ASSERT_TRUE(ToFrame(*picture, 1 << 20, greyOnly, &frame));
        ASSERT_EQ(frame.grey.size(), 512u);
        for (int row = 0; row < 2; ++row) {
            for (int x = 0; x < 256; ++x) {
                const int luma = level(x, row);
                const long stretched = std::lround((luma - 16) * 255.0 / 219.0);
                const long expected = c.full ? luma : std::clamp(stretched, 0L, 255L);
                // Bottom row first.
                EXPECT_EQ(frame.grey[static_cast<std::size_t>((1 - row) * 256 + x)], expected)
                    << "row " << row << ", luma " << luma;
            }
        }
    }

    FramePtr rgb(av_frame_alloc());
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = 101;
    rgb->height = 7;
    ASSERT_GE(av_frame_get_buffer(rgb.get(), 0), 0);
    std::mt19937 random(7);
    for (int y = 0; y < rgb->height; ++y) {
        for (int x = 0; x < rgb->width * 3; ++x) {
            rgb->data[0][y * rgb->linesize[0] + x] = static_cast<std::uint8_t>(random());
        }
    }
    Frame both;
    ASSERT_TRUE(ToFrame(*rgb, 1 << 20, FrameForms{true, true}, &both));
    EXPECT_TRUE(both.grey == GreyOfColours(both));
    Frame alone;
    ASSERT_TRUE(ToFrame(*rgb, 1 << 20, greyOnly, &alone));
    EXPECT_TRUE(alone.bgra.empty());
    EXPECT_TRUE(alone.grey == both.grey);
}

TEST(FirstFrameTest, ColourTagsNoStandardNamesAreReadAsUnnamed) {
    // Some decoders pass on the bitstream's eight-bit colour tags unchecked.
    const auto picture = [](int matrix, int range) {
        FramePtr tagged(av_frame_alloc());
        tagged->format = AV_PIX_FMT_YUV420P;
        tagged->width = 64;
        tagged->height = 3;
        std::memcpy(&tagged->colorspace, &matrix, sizeof matrix);
        std::memcpy(&tagged->color_range, &range, sizeof range);
        EXPECT_GE(av_frame_get_buffer(tagged.get(), 0), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? 3 : 2;
            for (int row = 0; row < rows; ++row) {
                std::uint8_t* line = tagged->data[plane] + row * tagged->linesize[plane];
                for (int x = 0; x < tagged->linesize[plane]; ++x) {
                    line[x] = static_cast<std::uint8_t>(plane == 0 ? 16 + 3 * x + row : 90 + x);
                }
            }
        }
        return tagged;
    };
    Frame expected;
    ASSERT_TRUE(ToFrame(*picture(AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED), 1 << 20,
                        FrameForms{true, true}, &expected));
    for (const int tag : {142, 255, -7}) {
        SCOPED_TRACE("tag " + std::to_string(tag));
        Frame frame;
        ASSERT_TRUE(ToFrame(*picture(tag, tag), 1 << 20, FrameForms{true, true}, &frame));
        EXPECT_EQ(frame.bgra, expected.bgra);
        EXPECT_EQ(frame.grey, expected.grey);
    }
}

// The colours come from the matrix tag alone: the primaries and transfer
// tags a picture carries beside it change nothing, at its own size and
// shrunk to fit the buffer.
TEST(FirstFrameTest, TheMatrixTagAloneDecidesTheColours) {
    const auto picture = [](int width, int height, AVColorSpace matrix, AVColorPrimaries primaries,
                            AVColorTransferCharacteristic transfer) {
        FramePtr tagged(av_frame_alloc());
        tagged->format = AV_PIX_FMT_YUV420P;
        tagged->width = width;
        tagged->height = height;
        tagged->colorspace = matrix;
        tagged->color_primaries = primaries;
        tagged->color_trc = transfer;
        EXPECT_GE(av_frame_get_buffer(tagged.get(), 0), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? height : (height + 1) / 2;
            for (int row = 0; row < rows; ++row) {
                std::uint8_t* line = tagged->data[plane] + row * tagged->linesize[plane];
                for (int x = 0; x < tagged->linesize[plane]; ++x) {
                    line[x] = static_cast<std::uint8_t>(plane == 0   ? 60 + x % 100
                                                        : plane == 1 ? 40 + x % 180
                                                                     : 220 - x % 180);
                }
            }
        }
        return tagged;
    };
    for (const auto& [width, height] : {std::pair{64, 3}, std::pair{1024, 768}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const auto colours = [&](AVColorSpace matrix, AVColorPrimaries primaries,
                                 AVColorTransferCharacteristic transfer) {
            Frame frame;
            EXPECT_TRUE(ToFrame(*picture(width, height, matrix, primaries, transfer), 1 << 20,
                                FrameForms{true, false}, &frame));
            return frame.bgra;
        };
        const PixelBytes unnamed =
            colours(AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED);
        const PixelBytes hd = colours(AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709);
        ASSERT_FALSE(hd == unnamed);
        EXPECT_TRUE(colours(AVCOL_SPC_BT709, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED) == hd);
        EXPECT_TRUE(colours(AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_BT709, AVCOL_TRC_BT709) == unnamed);
    }
}

TEST(FirstFrameTest, FitFrameKeepsAspectAndFits) {
    const struct {
        int width, height, fitWidth, fitHeight;
    } cases[] = {
        {352, 288, 352, 288},   {512, 512, 512, 512},   {704, 576, 566, 463},
        {1920, 1080, 682, 384}, {1, 300000, 1, 262144}, {0, 10, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        int width = -1;
        int height = -1;
        FitFrame(c.width, c.height, 1048576, &width, &height);
        EXPECT_EQ(width, c.fitWidth);
        EXPECT_EQ(height, c.fitHeight);
        EXPECT_LE(static_cast<long>(width) * height * 4, 1048576L);
    }
}

TEST(FirstFrameTest, AFifoIsNeverOpened) {
    TempFolder folder;
    const std::string fifo = folder / "live.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (folder / "link.mp4").c_str()), 0);
    // A writer waits in open() for a reader; looking at the entry must not
    // release it (it would die of a broken pipe once the reader went).
    std::atomic<bool> writerOpened{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        writerOpened = true;
        if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its open()
    for (const char* name : {"live.mp4", "link.mp4"}) {
        SCOPED_TRACE(name);
        Frame frame;
        EXPECT_EQ(DecodeFirstFrame(folder / name, Limits(), &frame),
                  playerapi::FrameStatus::NotAFile);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(writerOpened.load());
    const int reader = ::open(fifo.c_str(), O_RDONLY);  // lets the writer go
    writer.join();
    ::close(reader);
    Frame frame;
    EXPECT_EQ(DecodeFirstFrame("/dev/zero", Limits(), &frame), playerapi::FrameStatus::NotAFile);
}

// Overwrites the big-endian 32-bit field `at` bytes into the first box of
// type `type`.
void PatchBox(std::string* file, const char* type, std::size_t at, std::uint32_t value) {
    const std::size_t box = file->find(type);
    ASSERT_NE(box, std::string::npos) << type;
    for (int i = 0; i < 4; ++i) {
        (*file)[box + at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    }
}

TEST(FirstFrameTest, SampleTablesThatClaimMoreThanTheFileHoldsAreRefused) {
    TempFolder folder;
    // The tables at the start of the file, and after pictures of more bytes
    // than are read at once.
    RecordingPlan large;
    large.frames = 40;
    large.grain = 30;
    for (const RecordingPlan& plan : {RecordingPlan(), large}) {
        for (const bool largeSize : {false, true}) {
            std::string whole = fixtures::ReadFile(Write(folder, "whole", plan));
            SCOPED_TRACE(std::to_string(whole.size()) + " bytes" +
                         (largeSize ? ", 64-bit sizes" : ""));
            if (largeSize) {
                // The pictures' box as a recording of more than 4 GiB has it:
                // its size in 64 bits, in place of the padding box before it.
                const std::size_t padding = whole.find("free");
                ASSERT_EQ(whole.compare(padding + 8, 4, "mdat"), 0);
                std::uint32_t size = 0;
                for (int i = 0; i < 4; ++i) {
                    size = size << 8 | static_cast<unsigned char>(
                                           whole[padding + 4 + static_cast<std::size_t>(i)]);
                }
                const std::uint64_t boxSize = std::uint64_t{size} + 8;
                std::string header("\0\0\0\1mdat", 8);
                for (int i = 7; i >= 0; --i) header += static_cast<char>(boxSize >> (8 * i));
                whole.replace(padding - 4, 16, header);
                fixtures::WriteFile(folder / "whole.mp4", whole);
            }
            // 89 million samples of one byte, in a run of as many samples per
            // chunk: the demuxer would index every one of them from the header
            // alone.
            std::string bomb = whole;
            PatchBox(&bomb, "stsz", 8, 1);
            PatchBox(&bomb, "stsz", 12, 89000000);
            PatchBox(&bomb, "stsc", 16, 89000000);
            fixtures::WriteFile(folder / "bomb.mp4", bomb);
            // As many one-byte samples as the file has bytes is still a possible
            // file: it is read, and has no picture.
            std::string edge = whole;
            PatchBox(&edge, "stsz", 8, 1);
            PatchBox(&edge, "stsz", 12, static_cast<std::uint32_t>(whole.size()));
            fixtures::WriteFile(folder / "edge.mp4", edge);

            Frame frame;
            EXPECT_EQ(DecodeFirstFrame(folder / "bomb.mp4", Limits(), &frame),
                      playerapi::FrameStatus::NotARecording);
            EXPECT_EQ(DecodeFirstFrame(folder / "edge.mp4", Limits(), &frame),
                      playerapi::FrameStatus::NoPicture);
            EXPECT_EQ(DecodeFirstFrame(folder / "whole.mp4", Limits(), &frame),
                      playerapi::FrameStatus::Ok);
        }
    }
    EXPECT_GT(fixtures::ReadFile(folder / "whole.mp4").size(), 256u * 1024u);
}

// Box headers are read a window of the file at a time: a header that lies
// across the end of one window is read whole, from the next.
TEST(FirstFrameTest, ABoxHeaderAcrossTheReadWindowsEndIsReadWhole) {
    TempFolder folder;
    std::string bomb = fixtures::ReadFile(Write(folder, "whole", RecordingPlan()));
    PatchBox(&bomb, "stsz", 8, 1);
    PatchBox(&bomb, "stsz", 12, static_cast<std::uint32_t>(bomb.size()) + 100000);
    // A padding box first in the tables' box (it follows the pictures), so
    // that the box after it begins four bytes before the end of the 8 KiB
    // read from the tables' box on: its size in them, its type after.
    const auto sizeAt = [&](std::size_t at) {
        std::uint32_t size = 0;
        for (std::size_t i = 0; i < 4; ++i)
            size = size << 8 | static_cast<unsigned char>(bomb[at + i]);
        return size;
    };
    std::size_t moov = 0;
    while (bomb.compare(moov + 4, 4, "moov") != 0) {
        ASSERT_GE(sizeAt(moov), 8u);
        moov += sizeAt(moov);
        ASSERT_LT(moov + 8, bomb.size());
    }
    const std::uint32_t padding = 8 * 1024 - 4 - 8;
    std::string box(4, '\0');
    box += "free";
    box.resize(padding, '\0');
    bomb.insert(moov + 8, box);
    const std::uint32_t grown = sizeAt(moov) + padding;
    for (std::size_t i = 0; i < 4; ++i) bomb[moov + i] = static_cast<char>(grown >> (24 - 8 * i));
    for (std::size_t i = 0; i < 4; ++i)
        bomb[moov + 8 + i] = static_cast<char>(padding >> (24 - 8 * i));
    fixtures::WriteFile(folder / "bomb.mp4", bomb);
    Frame frame;
    EXPECT_EQ(DecodeFirstFrame(folder / "bomb.mp4", Limits(), &frame),
              playerapi::FrameStatus::NotARecording);
}

TEST(FirstFrameTest, WhatIsNoRecordingFails) {
    TempFolder folder;
    const std::string good = Write(folder, "good", RecordingPlan());
    ::mkdir((folder / "folder.mp4").c_str(), 0777);
    ASSERT_EQ(::mkfifo((folder / "fifo.mp4").c_str(), 0666), 0);
    fixtures::WriteFile(folder / "empty.mp4", "");
    fixtures::WriteFile(folder / "text.mp4", "this is a note, not a recording\n");
    fixtures::CopyPrefix(good, folder / "truncated.mp4", 600);
    std::mt19937 random(7);
    std::string garbage(200000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    fixtures::WriteFile(folder / "garbage.mp4", garbage);
    fixtures::WriteFile(folder / "unreadable.mp4", "x");
    ::chmod((folder / "unreadable.mp4").c_str(), 0);
    // A video track of a codec no decoder knows.
    RecordingPlan matroska;
    matroska.muxer = "matroska";
    std::string unknown = fixtures::ReadFile(Write(folder, "known", matroska));
    const std::size_t codecId = unknown.find("V_MPEG4/ISO/AVC");
    ASSERT_NE(codecId, std::string::npos);
    unknown.replace(codecId, 15, "V_UNKNOWN/CODEC");
    fixtures::WriteFile(folder / "undecodable.mkv", unknown);

    const struct {
        const char* name;
        playerapi::FrameStatus status;
    } cases[] = {
        {"folder.mp4", playerapi::FrameStatus::NotAFile},
        {"fifo.mp4", playerapi::FrameStatus::NotAFile},
        {"empty.mp4", playerapi::FrameStatus::NotARecording},
        {"text.mp4", playerapi::FrameStatus::NotARecording},
        {"truncated.mp4", playerapi::FrameStatus::NotARecording},
        {"garbage.mp4", playerapi::FrameStatus::NotARecording},
        {"missing.mp4", playerapi::FrameStatus::CannotOpen},
        {"undecodable.mkv", playerapi::FrameStatus::NoPicture},
    };
    // The first picture, and one a while after it.
    for (const int later : {0, 1400}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(later) + " ms in");
            Limits limits;
            limits.later = std::chrono::milliseconds(later);
            Frame frame;
            EXPECT_EQ(DecodeFirstFrame(folder / c.name, limits, &frame), c.status);
            EXPECT_TRUE(frame.bgra.empty());
        }
    }
    Frame frame;
    // root reads anything; everyone else is turned away at the door.
    const playerapi::FrameStatus unreadable =
        DecodeFirstFrame(folder / "unreadable.mp4", Limits(), &frame);
    EXPECT_NE(unreadable, playerapi::FrameStatus::Ok);
}

TEST(FirstFrameTest, PictureOverThePixelLimitIsRefused) {
    TempFolder folder;
    for (const char* codec : {"h264", "mjpeg", "mpeg4"}) {
        SCOPED_TRACE(codec);
        RecordingPlan plan;
        plan.codec = codec;
        plan.muxer = "avi";
        const std::string path = Write(folder, codec, plan);
        Limits limits;
        // Decoders measure against their padded buffers: well under the
        // picture is refused, the default bound takes it.
        limits.maxPicturePixels = 352 * 288 / 2;
        Frame frame;
        EXPECT_EQ(DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::NoPicture);
        EXPECT_EQ(DecodeFirstFrame(path, Limits(), &frame), playerapi::FrameStatus::Ok);
    }
}

// Bytes the process has allocated and not freed, whatever the allocator
// holds on to of what was freed.
std::int64_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

TEST(FirstFrameTest, AThreadKeepsNoBuffersOfAPictureNearThePixelLimit) {
    TempFolder folder;
    RecordingPlan plan;
    plan.muxer = "avi";
    plan.codec = "mjpeg";
    plan.width = 7680;
    plan.height = 4320;
    plan.frames = 1;
    const std::string large = Write(folder, "8k", plan);
    plan.width = 352;
    plan.height = 288;
    const std::string small = Write(folder, "cif", plan);
    // The pixel budget bounds what decodes at once; what a worker kept
    // after its decode would be beyond it, once for every worker.
    std::int64_t kept = 0;
    std::thread([&] {
        Frame frame;
        ASSERT_EQ(DecodeFirstFrame(small, Limits(), &frame), playerapi::FrameStatus::Ok);
        const std::int64_t before = AllocatedBytes();
        ASSERT_EQ(DecodeFirstFrame(large, Limits(), &frame), playerapi::FrameStatus::Ok);
        kept = AllocatedBytes() - before;
    }).join();
    // Its picture alone is 50 MB.
    EXPECT_LT(kept, std::int64_t{4} << 20);
}

// The first clean picture of the first video stream the plain way: every
// demuxer FFmpeg has asked, the decoder's own buffers; converted as the
// player converts.
bool PlainFirstFrame(const std::string& path, FrameForms forms, Frame* out) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    const FormatPtr format(raw);
    const PacketPtr packet(av_packet_alloc());
    const FramePtr picture(av_frame_alloc());
    CodecPtr codec;
    int stream = -1;
    bool key = false;
    const auto take = [&](const AVPacket* sent) {
        if (avcodec_send_packet(codec.get(), sent) < 0) return false;
        while (avcodec_receive_frame(codec.get(), picture.get()) >= 0) {
            if ((picture->flags & AV_FRAME_FLAG_CORRUPT) == 0 && picture->decode_error_flags == 0)
                return true;
        }
        return false;
    };
    bool got = false;
    while (!got && av_read_frame(format.get(), packet.get()) >= 0) {
        const AVCodecParameters* parameters = format->streams[packet->stream_index]->codecpar;
        if (stream < 0 && parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
            codec.reset(avcodec_alloc_context3(decoder));
            avcodec_parameters_to_context(codec.get(), parameters);
            codec->thread_count = 1;
            codec->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
            if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
            stream = packet->stream_index;
        }
        if (packet->stream_index == stream) {
            key = key || (packet->flags & AV_PKT_FLAG_KEY) != 0;
            got = key && take(packet.get());
        }
        av_packet_unref(packet.get());
    }
    if (!got && codec) got = take(nullptr);
    return got && ToFrame(*picture, Limits().maxFrameBytes, forms, out);
}

TEST(FirstFrameTest, ThePlayersShortcutsGiveThePlainWaysPictures) {
    TempFolder folder;
    // Each recording after another of its size and format but another
    // scene: nothing of one recording's decode may show in the next.
    std::vector<std::string> paths;
    for (RecordingPlan plan : fixtures::SupportedFormats()) {
        for (const int width : {352, 704}) {
            plan.width = width;
            plan.height = width == 352 ? 288 : 576;
            plan.bFrames =
                plan.codec == "h264" || plan.codec == "hevc" || plan.codec == "mpeg4" ? 2 : 0;
            for (const int camera : {1, 0}) {
                plan.camera = camera;
                paths.push_back(Write(folder,
                                      plan.muxer + "-" + plan.codec + "-" + std::to_string(width) +
                                          "-" + std::to_string(camera),
                                      plan));
            }
        }
    }
    const FrameForms both{true, true};
    std::vector<Frame> frames(paths.size());
    std::vector<playerapi::FrameStatus> statuses(paths.size());
    std::thread([&] {
        Limits limits;
        limits.forms = both;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            statuses[i] = DecodeFirstFrame(paths[i], limits, &frames[i]);
        }
    }).join();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        Frame plain;
        ASSERT_TRUE(PlainFirstFrame(paths[i], both, &plain));
        ASSERT_EQ(statuses[i], playerapi::FrameStatus::Ok);
        EXPECT_EQ(frames[i].width, plain.width);
        EXPECT_TRUE(frames[i].bgra == plain.bgra);
        EXPECT_TRUE(frames[i].grey == plain.grey);
    }
}

// A key picture need not be the first one shown: pictures sent after it
// that refer to it alone may come before it on the screen (a recorder's
// clip cut at such a key picture), and the first of those is the
// recording's first picture.
TEST(FirstFrameTest, PicturesShownBeforeTheFirstKeyPictureComeFirst) {
    TempFolder folder;
    RecordingPlan plan;
    plan.muxer = "hevc";
    plan.codec = "hevc";
    plan.frames = 16;
    plan.gop = 8;
    plan.bFrames = 3;
    plan.leadingPictures = 2;
    const std::string whole = Write(folder, "leading", plan);
    const std::string path = folder / "cut.hevc";
    fixtures::WriteFile(path, fixtures::WithoutFirstKeyPicture(fixtures::ReadFile(whole), true));
    const FrameForms both{true, true};
    Frame plain;
    ASSERT_TRUE(PlainFirstFrame(path, both, &plain));
    Limits limits;
    limits.forms = both;
    Frame frame;
    ASSERT_EQ(DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::Ok);
    EXPECT_TRUE(frame.bgra == plain.bgra);
    EXPECT_TRUE(frame.grey == plain.grey);
}

TEST(FirstFrameTest, APictureWithALostSliceNeverShowsAnEarlierRecordingsPixels) {
    TempFolder folder;
    RecordingPlan plan;
    plan.muxer = "hevc";
    plan.codec = "hevc";
    plan.slices = 4;
    plan.frames = 1;
    // The damaged recording and one before it of the same size whose
    // picture the buffers would still hold: another camera, in colour.
    plan.camera = 1;
    const std::string clean = Write(folder, "clean", plan);
    plan.camera = 0;
    const std::string whole = Write(folder, "whole", plan);
    const std::string damaged = folder / "damaged.h265";
    fixtures::WriteFile(damaged, fixtures::WithoutSecondSlice(fixtures::ReadFile(whole)));
    const FrameForms both{true, true};
    Frame plain;
    ASSERT_TRUE(PlainFirstFrame(damaged, both, &plain));
    Limits limits;
    limits.forms = both;
    for (const bool cleanFirst : {false, true}) {
        SCOPED_TRACE(cleanFirst ? "after the clean recording" : "alone");
        Frame cleanFrame;
        Frame frame;
        playerapi::FrameStatus status = playerapi::FrameStatus::NoPicture;
        std::thread([&] {
            if (cleanFirst) DecodeFirstFrame(clean, limits, &cleanFrame);
            status = DecodeFirstFrame(damaged, limits, &frame);
        }).join();
        ASSERT_EQ(status, playerapi::FrameStatus::Ok);
        EXPECT_TRUE(frame.bgra == plain.bgra);
        EXPECT_TRUE(frame.grey == plain.grey);
    }
}

// A key picture half lost gives no clean picture, asked for at once or not;
// the decode goes on from it, the key picture still the reference of the
// pictures after it, to the first clean picture, as the plain way does.
TEST(FirstFrameTest, AKeyPictureHalfLostIsDecodedOnFrom) {
    TempFolder folder;
    RecordingPlan plan;
    plan.muxer = "h264";
    plan.frames = 20;
    plan.gop = 1000;
    std::string stream = fixtures::ReadFile(Write(folder, "whole", plan));
    // The key picture's unit (type 5) cut to half, the units after it kept.
    for (std::size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            (stream[i + 3] & 0x1F) == 5) {
            const std::size_t next = stream.find(std::string("\0\0\1", 3), i + 3);
            ASSERT_NE(next, std::string::npos);
            stream.erase(i + 3 + (next - i - 3) / 2, (next - i - 3) - (next - i - 3) / 2);
            break;
        }
    }
    const std::string damaged = folder / "damaged.h264";
    fixtures::WriteFile(damaged, stream);
    const FrameForms both{true, true};
    Frame plain;
    ASSERT_TRUE(PlainFirstFrame(damaged, both, &plain));
    Limits limits;
    limits.forms = both;
    Frame frame;
    ASSERT_EQ(DecodeFirstFrame(damaged, limits, &frame), playerapi::FrameStatus::Ok);
    // The very picture the plain way gives: what was lost is filled in as
    // a decode that never asked early fills it in.
    EXPECT_EQ(frame.bgra, plain.bgra);
    EXPECT_EQ(frame.grey, plain.grey);
}

// Packets as recorders cut them, each with what the container says of it:
// a picture whose slices come in packets of their own, an interlaced
// picture whose fields do, a key packet that holds parameter sets alone, a
// key flag on a picture that refers to one before it. The first picture is
// the whole picture the plain way decodes, never half of one nor another
// recording's pixels.
// The first clean picture `ms` or more after the first one, decoded the plain
// way, every picture from the start.
bool PlainPictureAt(const std::string& path, int ms, FrameForms forms, Frame* out) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    const FormatPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return false;
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    CodecPtr codec(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(codec.get(), parameters);
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
    const PacketPtr packet(av_packet_alloc());
    const FramePtr picture(av_frame_alloc());
    std::int64_t first = AV_NOPTS_VALUE;
    std::int64_t target = 0;
    const auto take = [&](const AVPacket* sent) {
        if (avcodec_send_packet(codec.get(), sent) < 0 && sent != nullptr) return false;
        while (avcodec_receive_frame(codec.get(), picture.get()) >= 0) {
            if ((picture->flags & AV_FRAME_FLAG_CORRUPT) != 0 || picture->decode_error_flags != 0)
                continue;
            if (first == AV_NOPTS_VALUE) {
                first = picture->best_effort_timestamp;
                target = first +
                         av_rescale_q(ms, AVRational{1, 1000}, format->streams[stream]->time_base);
            }
            if (picture->best_effort_timestamp >= target) return true;
        }
        return false;
    };
    bool got = false;
    while (!got && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) got = take(packet.get());
        av_packet_unref(packet.get());
    }
    if (!got) got = take(nullptr);
    return got && ToFrame(*picture, Limits().maxFrameBytes, forms, out);
}

TEST(FirstFrameTest, PacketsAsRecordersCutThemGiveThePlainWaysPicture) {
    TempFolder folder;
    RecordingPlan plan;
    plan.muxer = "h264";
    plan.frames = 60;
    plan.slices = 2;
    const std::vector<std::string> sliced =
        fixtures::H264Units(fixtures::ReadFile(Write(folder, "sliced", plan)));
    // Fields: a camera's scene in the even rows, another's in the odd ones,
    // every frame a key frame.
    plan.slices = 0;
    plan.height = 144;
    plan.gop = 1;
    plan.camera = 2;
    const std::string top = fixtures::ReadFile(Write(folder, "top", plan));
    plan.camera = 3;
    const std::string bottom = fixtures::ReadFile(Write(folder, "bottom", plan));
    const std::vector<std::string> fields = fixtures::H264Units(fixtures::FieldCoded(top, bottom));

    const auto type = [](const std::string& unit) { return unit[3] & 0x1F; };
    const auto firstOfPicture = [](const std::string& unit) {
        return (static_cast<unsigned char>(unit[4]) & 0x80) != 0;  // first_mb_in_slice 0
    };
    const auto parameterSets = [&](const std::vector<std::string>& units) {
        std::string sequence;
        std::string picture;
        for (const std::string& unit : units) {
            if (type(unit) == 7 && sequence.empty()) sequence = unit;
            if (type(unit) == 8 && picture.empty()) picture = unit;
        }
        return sequence + picture;
    };
    // Each slice its own packet, or each picture (field) its own.
    const auto packets = [&](const std::vector<std::string>& units, bool perSlice) {
        std::vector<fixtures::PacketPlan> out;
        for (const std::string& unit : units) {
            if (type(unit) != 1 && type(unit) != 5) continue;
            if (perSlice || firstOfPicture(unit) || out.empty()) {
                out.push_back({unit, type(unit) == 5 && firstOfPicture(unit)});
            } else {
                out.back().annexB += unit;
            }
        }
        return out;
    };
    struct Case {
        const char* name;
        const char* muxer;
        int height;
        std::string sets;
        std::vector<fixtures::PacketPlan> packets;
    };
    std::vector<Case> cases;
    for (const char* muxer : {"matroska", "mp4", "avi"}) {
        cases.push_back({"slices apart", muxer, 288, parameterSets(sliced), packets(sliced, true)});
        cases.push_back({"fields apart", muxer, 288, parameterSets(fields), packets(fields, true)});
        std::vector<fixtures::PacketPlan> setsFirst = packets(sliced, false);
        setsFirst.insert(setsFirst.begin(), {parameterSets(sliced), true});
        cases.push_back(
            {"parameter sets alone, key", muxer, 288, parameterSets(sliced), setsFirst});
        // A picture that refers to the key picture, moved ahead of it and
        // called key.
        std::vector<fixtures::PacketPlan> lying = packets(sliced, false);
        std::swap(lying[0], lying[1]);
        lying[0].key = true;
        cases.push_back({"a key flag that lies", muxer, 288, parameterSets(sliced), lying});
    }
    const std::string raw = folder / "fields.h264";
    fixtures::WriteFile(raw, fixtures::FieldCoded(top, bottom));
    const FrameForms both{true, true};
    Limits limits;
    limits.forms = both;
    // A recording of the same size decoded before, on the same thread: no
    // pixel of it may stand in for a part not decoded.
    plan = RecordingPlan();
    plan.camera = 1;
    const std::string before = Write(folder, "before", plan);
    std::vector<std::string> paths{raw};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string path = folder / ("case" + std::to_string(i) + "." + c.muxer);
        fixtures::MustWritePackets(path, c.muxer, 352, c.height, c.sets, c.packets);
        paths.push_back(path);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i == 0 ? std::string("raw fields")
                            : std::string(cases[i - 1].name) + " in " + cases[i - 1].muxer);
        Frame frame;
        Frame beforeFrame;
        playerapi::FrameStatus status = playerapi::FrameStatus::NoPicture;
        std::thread([&] {
            DecodeFirstFrame(before, limits, &beforeFrame);
            status = DecodeFirstFrame(paths[i], limits, &frame);
        }).join();
        Frame plain;
        // A decoder takes a packet for a whole picture: a slice alone gives
        // none clean, and nothing stands in for the rest.
        if (!PlainFirstFrame(paths[i], both, &plain)) {
            EXPECT_NE(status, playerapi::FrameStatus::Ok);
            continue;
        }
        ASSERT_EQ(plain.height, 288);
        ASSERT_EQ(status, playerapi::FrameStatus::Ok) << playerapi::ReasonCode(status);
        EXPECT_TRUE(frame.bgra == plain.bgra);
        EXPECT_TRUE(frame.grey == plain.grey);
        // The picture two seconds in: whole, by a look of its own or on the
        // first picture's reading.
        Frame plainLater;
        if (!PlainPictureAt(paths[i], 2000, both, &plainLater)) continue;
        Limits later = limits;
        later.later = std::chrono::milliseconds(2000);
        Frame laterFrame;
        ASSERT_EQ(DecodeFirstFrame(paths[i], later, &laterFrame), playerapi::FrameStatus::Ok);
        EXPECT_TRUE(laterFrame.bgra == plainLater.bgra) << "later";
        KeptReadingPtr kept;
        Frame first;
        ASSERT_EQ(DecodeFirstFrame(paths[i], limits, &first, nullptr, &kept),
                  playerapi::FrameStatus::Ok);
        ASSERT_TRUE(kept);
        Frame on;
        ASSERT_EQ(DecodeLaterFrame(kept.get(), later, &on), playerapi::FrameStatus::Ok);
        EXPECT_TRUE(on.bgra == plainLater.bgra) << "looked on";
    }
}

// A table of key pictures that lies: it names a picture that refers to
// others, before the point, and none of the true key pictures after it. The
// seek to the key picture before the point lands on that picture; decoded
// on from it, over nothing, it is no picture of the recording. The picture
// at the point is the one a decode from the start reaches.
TEST(FirstFrameTest, AKeyTableThatLiesGivesNoPictureDecodedOverNothing) {
    TempFolder folder;
    for (const char* codec : {"h264", "mpeg4", "hevc"}) {
        SCOPED_TRACE(codec);
        RecordingPlan plan;
        plan.codec = codec;
        plan.frames = 100;
        plan.gop = 75;
        const std::string path = Write(folder, codec, plan);
        std::string bytes = fixtures::ReadFile(path);
        const std::size_t table = bytes.find("stss");
        ASSERT_NE(table, std::string::npos);
        const auto entry = [&](int n) {
            std::uint32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                value = (value << 8) | static_cast<unsigned char>(bytes[table + 12 + 4 * n + i]);
            }
            return value;
        };
        ASSERT_EQ(entry(0), 1u);
        ASSERT_EQ(entry(1), 76u);        // the true key picture 3 s in
        bytes[table + 12 + 4 + 3] = 38;  // a picture 1.5 s in that refers to others
        fixtures::WriteFile(path, bytes);
        const FrameForms both{true, true};
        Frame plain;
        ASSERT_TRUE(PlainPictureAt(path, 2000, both, &plain));
        Limits limits;
        limits.forms = both;
        limits.later = std::chrono::milliseconds(2000);
        Frame frame;
        const playerapi::FrameStatus status = DecodeFirstFrame(path, limits, &frame);
        ASSERT_EQ(status, playerapi::FrameStatus::Ok) << playerapi::ReasonCode(status);
        EXPECT_TRUE(frame.bgra == plain.bgra) << Distance(frame, plain);
        // The same on the first picture's reading, kept for the look.
        KeptReadingPtr kept;
        Frame first;
        Limits firstLimits;
        firstLimits.forms = both;
        ASSERT_EQ(DecodeFirstFrame(path, firstLimits, &first, nullptr, &kept),
                  playerapi::FrameStatus::Ok);
        ASSERT_TRUE(kept);
        Frame on;
        ASSERT_EQ(DecodeLaterFrame(kept.get(), limits, &on), playerapi::FrameStatus::Ok);
        EXPECT_TRUE(on.bgra == plain.bgra) << Distance(on, plain);
    }
}

TEST(FirstFrameTest, SameFileTwiceGivesTheSameFrame) {
    TempFolder folder;
    const std::string path = Write(folder, "twice", RecordingPlan());
    const Frame first = MustDecode(path);
    const Frame second = MustDecode(path);
    EXPECT_EQ(first.bgra, second.bgra);
}

TEST(FirstFrameTest, CamerasAreTellApartAndMomentsAreNot) {
    TempFolder folder;
    std::vector<Frame> frames;  // camera c, moment m at index 2c + m
    for (int camera = 0; camera < fixtures::kCameraCount; ++camera) {
        for (int moment = 0; moment < 2; ++moment) {
            RecordingPlan plan;
            plan.camera = camera;
            plan.moment = moment * 5 + 1;
            frames.push_back(MustDecode(
                Write(folder, "c" + std::to_string(camera) + "m" + std::to_string(moment), plan)));
        }
    }
    for (int a = 0; a < fixtures::kCameraCount; ++a) {
        SCOPED_TRACE("camera " + std::to_string(a));
        EXPECT_LT(Distance(frames[2 * a], frames[2 * a + 1]), 0.06);
        for (int b = a + 1; b < fixtures::kCameraCount; ++b) {
            SCOPED_TRACE("against camera " + std::to_string(b));
            EXPECT_GT(Distance(frames[2 * a], frames[2 * b]), 0.3);
        }
    }
}

TEST(FirstFrameTest, OneCameraLooksTheSameAtEverySizeAndCodec) {
    TempFolder folder;
    for (int camera = 0; camera < fixtures::kCameraCount; ++camera) {
        SCOPED_TRACE("camera " + std::to_string(camera));
        RecordingPlan small;
        small.camera = camera;
        small.moment = 3;
        RecordingPlan large = small;
        large.width = 704;
        large.height = 576;
        RecordingPlan mpeg4 = small;
        mpeg4.codec = "mpeg4";
        const Frame smallFrame = MustDecode(Write(folder, "small", small));
        const Frame largeFrame = MustDecode(Write(folder, "large", large));
        const Frame mpeg4Frame = MustDecode(Write(folder, "mpeg4", mpeg4));
        EXPECT_LE(Distance(smallFrame, largeFrame), 0.05);
        EXPECT_LE(Distance(smallFrame, mpeg4Frame), 0.05);
    }
}

}  // namespace
}  // namespace player

namespace player {
namespace {

// A JPEG 2000 picture full of grain: some 7 MB its decoder cannot be
// interrupted in, seconds of decoding on a busy core, next to a small one it
// decodes at once. Written once for the
// tests that need it.
struct StillPictures {
    TempFolder folder;
    std::string costly = folder / "grain.mkv";
    std::string small = folder / "small.mkv";
    StillPictures() {
        RecordingPlan plan;
        plan.muxer = "matroska";
        plan.codec = "jpeg2000";
        plan.frames = 1;
        fixtures::MustWriteRecording(small, plan);
        plan.width = 2560;
        plan.height = 1440;
        plan.grain = 64;
        plan.frames = 2;
        fixtures::MustWriteRecording(costly, plan);
    }
};

const StillPictures& Stills() {
    static const StillPictures* stills = new StillPictures;
    return *stills;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An open keeps its time limit even where the decoder cannot be stopped
// inside a picture: a picture it cannot finish in time is refused before it
// is begun, the later picture's open too; a picture it can finish is
// decoded as ever. The bounds are far below the costly decode's seconds.
TEST(FirstFrameTest, APictureThatCannotBeDecodedInTimeIsRefusedUpFront) {
    struct Case {
        const char* what;
        const std::string& path;
        std::chrono::milliseconds later;
        playerapi::FrameStatus expected;
    };
    const Case cases[] = {
        {"small, first picture", Stills().small, std::chrono::milliseconds(0),
         playerapi::FrameStatus::Ok},
        {"costly, first picture", Stills().costly, std::chrono::milliseconds(0),
         playerapi::FrameStatus::TimedOut},
        {"costly, later picture", Stills().costly, std::chrono::milliseconds(2000),
         playerapi::FrameStatus::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Limits limits;
        limits.later = c.later;
        Frame frame;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DecodeFirstFrame(c.path, limits, &frame), c.expected);
        EXPECT_LT(SecondsSince(start), 1.5);
        EXPECT_EQ(frame.bgra.empty(), c.expected != playerapi::FrameStatus::Ok);
    }
}

// The stop of a scan and a budget of pixels: a decode that may not begin
// reads nothing and gives TimedOut; the pixels a decode took are given back
// once it is over, whatever its outcome.
TEST(FirstFrameTest, AStopOrAFullPixelBudgetBeginsNoDecode) {
    TempFolder folder;
    const std::string path = folder / "cif.mp4";
    fixtures::MustWriteRecording(path, RecordingPlan());
    constexpr std::int64_t kCif = 352 * 288;
    const struct {
        const char* what;
        bool stop;
        std::int64_t budget;  // 0: none
        playerapi::FrameStatus expected;
    } cases[] = {
        {"nothing in the way", false, 0, playerapi::FrameStatus::Ok},
        {"stopped", true, 0, playerapi::FrameStatus::TimedOut},
        {"budget holds the picture", false, kCif, playerapi::FrameStatus::Ok},
        {"budget one pixel short", false, kCif - 1, playerapi::FrameStatus::TimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> stop{c.stop};
        PixelBudget budget(c.budget);
        Limits limits;
        limits.stop = &stop;
        if (c.budget > 0) limits.pixels = &budget;
        Frame frame;
        ContentIdentity identity;
        EXPECT_EQ(DecodeFirstFrame(path, limits, &frame, &identity), c.expected);
        if (c.budget > 0) {
            EXPECT_TRUE(budget.TryTake(c.budget));
            EXPECT_FALSE(budget.TryTake(1));
        }
    }
}

// A raw H.264 stream whose first key picture is cut short after its header,
// so that the decoder gives nothing for it, followed by a stream of larger
// pictures: everything before the first picture says the small size.
std::string SmallKeyThenLarger(const TempFolder& folder, int largeWidth, int largeHeight) {
    RecordingPlan small;
    small.muxer = "h264";
    small.width = 64;
    small.height = 64;
    small.frames = 1;
    std::string stream = fixtures::ReadFile(Write(folder, "small", small));
    for (std::size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            (stream[i + 3] & 0x1F) == 5) {
            stream.resize(i + 6);
            break;
        }
    }
    RecordingPlan large = small;
    large.width = largeWidth;
    large.height = largeHeight;
    return stream + fixtures::ReadFile(Write(folder, "large", large));
}

// What a decode under a budget holds is bounded by what it took: a stream
// whose first key picture says a small size and gives nothing, then goes on
// at a size beyond the budget, was decoded under the small charge, and
// threads reading ahead together held many times their budget. Such a
// recording is left to its open, which decodes it as ever.
TEST(FirstFrameTest, ADecodeUnderABudgetMakesNoPictureLargerThanItTook) {
    TempFolder folder;
    const std::string path = folder / "grows.h264";
    fixtures::WriteFile(path, SmallKeyThenLarger(folder, 704, 576));
    Frame frame;
    ASSERT_EQ(DecodeFirstFrame(path, Limits(), &frame), playerapi::FrameStatus::Ok);
    EXPECT_GT(frame.width, 352);

    constexpr std::int64_t kCif = 352 * 288;
    PixelBudget budget(kCif);
    Limits limits;
    limits.pixels = &budget;
    Frame held;
    EXPECT_EQ(DecodeFirstFrame(path, limits, &held), playerapi::FrameStatus::TimedOut);
    EXPECT_TRUE(held.bgra.empty());
    EXPECT_TRUE(budget.TryTake(kCif));
}

}  // namespace
}  // namespace player

namespace player {
namespace {

// Writes a recording in an MP4 or QuickTime file whose one sample entry
// leaves out the pictures' width and height, as some recorders write them:
// only the stream tells the size.
std::string WriteWithoutSize(const TempFolder& folder, const std::string& name,
                             const RecordingPlan& plan) {
    const std::string path = Write(folder, name, plan);
    std::string file = fixtures::ReadFile(path);
    // The entry follows the box's version, flags, count and the entry's
    // own length; its width and height lie 28 bytes past its type.
    const std::size_t stsd = file.find("stsd");
    EXPECT_NE(stsd, std::string::npos);
    if (stsd == std::string::npos) return path;
    file.replace(stsd + 16 + 28, 4, std::string(4, '\0'));
    fixtures::WriteFile(path, file);
    return path;
}

// A size the container does not tell is read from the stream before the
// pixels are held: a budget of just the picture takes it, where a size not
// known counts as the largest picture allowed. Parsers tell the size in
// their own fields (H.265) or in the codec's (MPEG-4 part 2).
TEST(FirstFrameTest, APictureSizeOnlyTheStreamTellsIsHeldAtThatSize) {
    TempFolder folder;
    constexpr std::int64_t kCif = 352 * 288;
    for (const char* codec : {"hevc", "mpeg4"}) {
        SCOPED_TRACE(codec);
        RecordingPlan plan;
        plan.codec = codec;
        const std::string path = WriteWithoutSize(folder, codec, plan);
        PixelBudget budget(kCif);
        Limits limits;
        limits.pixels = &budget;
        Frame frame;
        EXPECT_EQ(DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::Ok);
        EXPECT_EQ(frame.width, 352);
    }
}

// A picture whose size nothing tells before it is decoded (MJPEG: its parser
// says nothing of the size, and here neither does the container) is held as
// the largest picture allowed, and its decoder makes pictures up to that
// size: a bound made from a size not known refused every picture.
TEST(FirstFrameTest, APictureOfASizeNothingTellsIsHeldAsTheLargestAllowed) {
    TempFolder folder;
    RecordingPlan plan;
    plan.muxer = "mov";
    plan.codec = "mjpeg";
    const std::string path = WriteWithoutSize(folder, "unsized", plan);
    constexpr std::int64_t kLargest = 2 * 352 * 288;
    const struct {
        std::int64_t budget;
        playerapi::FrameStatus expected;
    } cases[] = {
        {kLargest, playerapi::FrameStatus::Ok},
        {kLargest - 1, playerapi::FrameStatus::TimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        PixelBudget budget(c.budget);
        Limits limits;
        limits.maxPicturePixels = kLargest;
        limits.pixels = &budget;
        Frame frame;
        EXPECT_EQ(DecodeFirstFrame(path, limits, &frame), c.expected);
        EXPECT_EQ(frame.bgra.empty(), c.expected != playerapi::FrameStatus::Ok);
        EXPECT_TRUE(budget.TryTake(c.budget));
    }
}

// The pictures after the first are refused up front as the first is, their
// size counted with their bytes, also where only the pictures tell the size.
// At 1080p a JPEG 2000 picture's pixels alone are expected to take some
// 200 ms; the black first picture's bytes add some 40 ms, the noisy night
// picture's after it some 140 ms. Bound at 300 ms, the later picture would
// fit only with its size left out, and the look is refused rather than
// the first picture given in its place; unbound, it is the one given.
TEST(FirstFrameTest, ALaterPicturesSizeCountsTowardsItsTime) {
    TempFolder folder;
    RecordingPlan plan;
    plan.muxer = "mov";
    plan.codec = "jpeg2000";
    plan.width = 1920;
    plan.height = 1080;
    plan.frames = 3;
    plan.blackFrames = 1;
    plan.night = true;
    const std::string path = WriteWithoutSize(folder, "later", plan);
    const Frame first = MustDecode(path);
    const struct {
        int longestMs;  // 0: no bound
        bool refused;
    } cases[] = {{300, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.longestMs);
        Limits limits;
        limits.later = std::chrono::milliseconds(1000);
        limits.maxTime = std::chrono::minutes(1);
        limits.longestPicture = std::chrono::milliseconds(c.longestMs);
        Frame frame;
        const playerapi::FrameStatus status = DecodeFirstFrame(path, limits, &frame);
        if (c.refused) {
            EXPECT_EQ(status, playerapi::FrameStatus::TimedOut);
            continue;
        }
        ASSERT_EQ(status, playerapi::FrameStatus::Ok);
        EXPECT_NE(frame.bgra, first.bgra);
    }
}

}  // namespace
}  // namespace player

#include "player/PictureBuffers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "player/LibavHandles.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace player {
namespace {

struct PictureSize {
    AVPixelFormat format;
    int width;
    int height;
};

std::string NameOf(const PictureSize& size) {
    return std::string(av_get_pix_fmt_name(size.format)) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

// An open decoder, as a decoder is when it asks for a picture's buffers.
CodecPtr OpenDecoder() {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (codec && avcodec_open2(codec.get(), decoder, nullptr) < 0) codec.reset();
    return codec;
}

// The buffers of a picture of `size`, from `get`, asked for as a decoder
// asks: the decoder's format set, the picture's pointers empty.
FramePtr Ask(AVCodecContext* codec, const PictureSize& size,
             int (*get)(AVCodecContext*, AVFrame*, int)) {
    codec->pix_fmt = size.format;
    FramePtr picture(av_frame_alloc());
    picture->format = size.format;
    picture->width = size.width;
    picture->height = size.height;
    EXPECT_EQ(get(codec, picture.get(), 0), 0);
    return picture;
}

// Each picture, after pictures of other formats and sizes whose buffers the
// thread keeps, gets planes laid out as FFmpeg lays out its own: the same
// planes, the same line sizes (which meet the codec's alignment), buffers at
// least as large, padding past the last line included.
TEST(PictureBuffersTest, EveryPictureGetsPlanesAsLargeAsFFmpegsOwn) {
    const PictureSize sizes[] = {
        {AV_PIX_FMT_YUV420P, 352, 288},     {AV_PIX_FMT_YUV420P, 352, 576},
        {AV_PIX_FMT_YUV444P, 352, 288},     {AV_PIX_FMT_YUV422P, 352, 288},
        {AV_PIX_FMT_YUV420P, 178, 146},     {AV_PIX_FMT_GRAY8, 178, 146},
        {AV_PIX_FMT_YUV420P10LE, 178, 146}, {AV_PIX_FMT_NV12, 1920, 1080},
        {AV_PIX_FMT_YUV420P, 1920, 1088},
    };
    std::thread([&] {
        const CodecPtr codec = OpenDecoder();
        ASSERT_TRUE(codec);
        for (const PictureSize& size : sizes) {
            SCOPED_TRACE(NameOf(size));
            const FramePtr ours = Ask(codec.get(), size, &SharedPictureBuffer);
            const FramePtr own = Ask(codec.get(), size, &avcodec_default_get_buffer2);
            for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
                SCOPED_TRACE("plane " + std::to_string(i));
                ASSERT_EQ(ours->data[i] == nullptr, own->data[i] == nullptr);
                if (own->data[i] == nullptr) continue;
                EXPECT_EQ(ours->linesize[i], own->linesize[i]);
                ASSERT_NE(ours->buf[i], nullptr);
                EXPECT_EQ(ours->data[i], ours->buf[i]->data);
                EXPECT_GE(ours->buf[i]->size, own->buf[i]->size);
            }
            EXPECT_EQ(ours->extended_data, ours->data);
        }
    }).join();
}

// A thread keeps the buffers of the two sizes it asked for last, and lets go
// of the one asked for longest ago: a buffer given again still holds what
// was written into it, a new one is zeroed.
TEST(PictureBuffersTest, AThreadKeepsItsTwoLatestSizes) {
    const PictureSize cif{AV_PIX_FMT_YUV420P, 352, 288};
    const PictureSize d1{AV_PIX_FMT_YUV420P, 704, 576};
    const PictureSize hd{AV_PIX_FMT_YUV420P, 1280, 720};
    const struct {
        PictureSize size;
        bool kept;
    } asks[] = {
        {cif, false}, {cif, true}, {d1, false}, {cif, true},
        {hd, false},  {cif, true}, {d1, false}, {cif, true},
    };
    std::thread([&] {
        const CodecPtr codec = OpenDecoder();
        ASSERT_TRUE(codec);
        int step = 0;
        for (const auto& ask : asks) {
            SCOPED_TRACE("step " + std::to_string(step++) + ", " + NameOf(ask.size));
            const FramePtr picture = Ask(codec.get(), ask.size, &SharedPictureBuffer);
            ASSERT_NE(picture->data[0], nullptr);
            EXPECT_EQ(picture->data[0][0] == 0xa5, ask.kept);
            picture->data[0][0] = 0xa5;
        }
    }).join();
}

}  // namespace
}  // namespace player

#include "player/PictureBuffers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "player/LibavHandles.h"

namespace player {
namespace {

CodecPtr OpenedDecoder(AVCodecID id, int width, int height) {
    const AVCodec* decoder = avcodec_find_decoder(id);
    CodecPtr codec(avcodec_alloc_context3(decoder));
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->thread_count = 1;
    UseSharedPictureBuffers(codec.get());
    EXPECT_EQ(avcodec_open2(codec.get(), decoder, nullptr), 0);
    return codec;
}

FramePtr Picture(int width, int height) {
    FramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    return picture;
}

// Some codecs read beyond the picture's aligned size (H.264's chroma
// prediction a line further, its edge emulation a 32-pixel width): a buffer
// kept from a decoder of another codec at the same picture size must still
// be laid out as this codec's own would be.
TEST(PictureBuffersTest, EachCodecGetsBuffersLaidOutAsItsOwn) {
    struct Case {
        AVCodecID before;
        AVCodecID after;
        int width;
        int height;
    };
    const std::vector<Case> cases = {
        {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, 352, 288},
        {AV_CODEC_ID_HEVC, AV_CODEC_ID_H264, 1920, 1080},
        {AV_CODEC_ID_HEVC, AV_CODEC_ID_H264, 16, 16},
        {AV_CODEC_ID_H264, AV_CODEC_ID_MPEG4, 352, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(avcodec_get_name(c.before)) + " then " +
                     avcodec_get_name(c.after) + " at " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        std::thread([&] {
            for (const AVCodecID id : {c.before, c.after}) {
                const CodecPtr codec = OpenedDecoder(id, c.width, c.height);
                const FramePtr shared = Picture(c.width, c.height);
                const FramePtr own = Picture(c.width, c.height);
                ASSERT_EQ(codec->get_buffer2(codec.get(), shared.get(), 0), 0);
                ASSERT_EQ(avcodec_default_get_buffer2(codec.get(), own.get(), 0), 0);
                for (int i = 0; i < 4; ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_EQ(shared->linesize[i], own->linesize[i]);
                    ASSERT_EQ(shared->buf[i] == nullptr, own->buf[i] == nullptr);
                    if (own->buf[i] != nullptr) {
                        EXPECT_GE(shared->buf[i]->size, own->buf[i]->size);
                    }
                }
            }
        }).join();
    }
}

}  // namespace
}  // namespace player

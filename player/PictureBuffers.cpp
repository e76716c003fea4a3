#include "player/PictureBuffers.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace player {

namespace {

// Beyond each plane, as FFmpeg's own buffers have: room for the widest
// vector loads past the last pixel.
constexpr std::size_t kPlanePadding = 16 + 64 - 1;
// Picture sizes a thread keeps buffers for; a folder of one recorder needs
// one, a folder of a main and a sub stream two.
constexpr std::size_t kSizesKept = 2;

struct BufferPoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// The planes of pictures of one format and size, laid out once.
struct PicturePools {
    int format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    std::array<int, 4> linesizes{};
    std::array<BufferPoolPtr, 4> planes;

    bool Holds(const AVFrame& picture) const {
        return format == picture.format && width == picture.width && height == picture.height;
    }

    // Lays out the planes as FFmpeg lays out its own: dimensions aligned
    // for the codec, one width for all planes widened until every line
    // size meets its alignment.
    bool LayOut(AVCodecContext* codec, const AVFrame& picture) {
        int alignedWidth = picture.width;
        int alignedHeight = picture.height;
        int strideAlign[AV_NUM_DATA_POINTERS];
        avcodec_align_dimensions2(codec, &alignedWidth, &alignedHeight, strideAlign);
        const auto pixelFormat = static_cast<AVPixelFormat>(picture.format);
        int lines[4];
        for (;;) {
            if (av_image_fill_linesizes(lines, pixelFormat, alignedWidth) < 0) return false;
            bool aligned = true;
            for (int i = 0; i < 4; ++i) aligned = aligned && lines[i] % strideAlign[i] == 0;
            if (aligned) break;
            if (alignedWidth > INT_MAX / 2) return false;
            alignedWidth += alignedWidth & ~(alignedWidth - 1);
        }
        ptrdiff_t wide[4];
        for (int i = 0; i < 4; ++i) wide[i] = lines[i];
        std::size_t sizes[4];
        if (av_image_fill_plane_sizes(sizes, pixelFormat, alignedHeight, wide) < 0) return false;
        for (int i = 0; i < 4; ++i) {
            linesizes[static_cast<std::size_t>(i)] = lines[i];
            planes[static_cast<std::size_t>(i)].reset();
            if (sizes[i] == 0) continue;
            if (sizes[i] > static_cast<std::size_t>(INT_MAX) - kPlanePadding) return false;
            // Zeroed when made, as FFmpeg's own: a buffer's first picture
            // is the same as a fresh decoder's.
            planes[static_cast<std::size_t>(i)].reset(
                av_buffer_pool_init(sizes[i] + kPlanePadding, av_buffer_allocz));
            if (!planes[static_cast<std::size_t>(i)]) return false;
        }
        format = picture.format;
        width = picture.width;
        height = picture.height;
        return true;
    }

    bool Fill(AVFrame* picture) const {
        for (std::size_t i = 0; i < 4 && planes[i]; ++i) {
            picture->buf[i] = av_buffer_pool_get(planes[i].get());
            if (picture->buf[i] == nullptr) return false;
            picture->data[i] = picture->buf[i]->data;
            picture->linesize[i] = linesizes[i];
        }
        picture->extended_data = picture->data;
        return true;
    }
};

// The sizes this thread decoded last, the latest first.
std::array<PicturePools, kSizesKept>& ThreadPools() {
    thread_local std::array<PicturePools, kSizesKept> pools;
    return pools;
}

PicturePools* PoolsFor(AVCodecContext* codec, const AVFrame& picture) {
    auto& pools = ThreadPools();
    std::size_t found = 0;
    while (found < pools.size() && !pools[found].Holds(picture)) ++found;
    if (found == pools.size()) {
        // The size decoded longest ago makes room.
        found = pools.size() - 1;
        pools[found] = PicturePools();
        if (!pools[found].LayOut(codec, picture)) {
            pools[found] = PicturePools();
            return nullptr;
        }
    }
    std::rotate(pools.begin(), pools.begin() + static_cast<std::ptrdiff_t>(found),
                pools.begin() + static_cast<std::ptrdiff_t>(found) + 1);
    return &pools.front();
}

}  // namespace

int SharedPictureBuffer(AVCodecContext* codec, AVFrame* picture, int flags) {
    if (codec->codec_type != AVMEDIA_TYPE_VIDEO || codec->codec == nullptr ||
        (codec->codec->capabilities & AV_CODEC_CAP_DR1) == 0 || picture->width <= 0 ||
        picture->height <= 0 ||
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format)) == nullptr) {
        return avcodec_default_get_buffer2(codec, picture, flags);
    }
    const PicturePools* pools = PoolsFor(codec, *picture);
    if (pools == nullptr) return avcodec_default_get_buffer2(codec, picture, flags);
    std::memset(picture->data, 0, sizeof(picture->data));
    std::memset(picture->linesize, 0, sizeof(picture->linesize));
    if (!pools->Fill(picture)) {
        for (AVBufferRef*& buffer : picture->buf) av_buffer_unref(&buffer);
        std::memset(picture->data, 0, sizeof(picture->data));
        return AVERROR(ENOMEM);
    }
    return 0;
}

}  // namespace player

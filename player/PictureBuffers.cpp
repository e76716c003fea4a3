#include "player/PictureBuffers.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace player {

namespace {

// Beyond each plane, as FFmpeg's own buffers have: room for the widest
// vector loads past the last pixel.
constexpr std::size_t kPlanePadding = 16 + 64 - 1;
// Picture layouts a thread keeps buffers for; a folder of one recorder
// needs one, a folder of a main and a sub stream two.
constexpr std::size_t kLayoutsKept = 2;
// Pictures larger than a 4K one in 4:4:4 are rare, and their buffers would
// stay with the thread well beyond the decode the pixel budget allowed:
// FFmpeg's own buffers come and go with their decoder.
constexpr std::size_t kLargestKeptPicture = std::size_t{3840} * 2160 * 3;

struct BufferPoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// Where a picture's planes lie, as FFmpeg lays them out for a decoder:
// dimensions aligned for the codec, one width for all planes widened until
// every line size meets its alignment.
struct Layout {
    std::array<int, 4> linesizes{};
    std::array<std::size_t, 4> sizes{};

    bool operator==(const Layout& other) const {
        return linesizes == other.linesizes && sizes == other.sizes;
    }

    bool Of(AVCodecContext* codec, const AVFrame& picture) {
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
        std::size_t planeSizes[4];
        if (av_image_fill_plane_sizes(planeSizes, pixelFormat, alignedHeight, wide) < 0) {
            return false;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            if (planeSizes[i] > static_cast<std::size_t>(INT_MAX) - kPlanePadding) return false;
            linesizes[i] = lines[i];
            sizes[i] = planeSizes[i];
        }
        return true;
    }

    std::size_t Bytes() const {
        std::size_t bytes = 0;
        for (const std::size_t size : sizes) bytes += size;
        return bytes;
    }
};

// The buffers of pictures of one layout, and whom each served last.
struct PicturePools {
    Layout layout;
    std::array<BufferPoolPtr, 4> planes;
    // A buffer's memory, and the use (a decoder at this layout) it last
    // went to.
    std::vector<std::pair<const std::uint8_t*, std::uint64_t>> lastUse;

    bool Make(const Layout& wanted) {
        layout = wanted;
        for (std::size_t i = 0; i < 4; ++i) {
            if (layout.sizes[i] == 0) continue;
            // Zeroed when made, as FFmpeg's own.
            planes[i].reset(av_buffer_pool_init(layout.sizes[i] + kPlanePadding, av_buffer_allocz));
            if (!planes[i]) return false;
        }
        return true;
    }

    // A buffer that served another use is cleared, as a fresh one of
    // FFmpeg's would be.
    void Claim(AVBufferRef* buffer, std::uint64_t use) {
        for (auto& [memory, lastUser] : lastUse) {
            if (memory != buffer->data) continue;
            if (lastUser != use) std::memset(buffer->data, 0, buffer->size);
            lastUser = use;
            return;
        }
        // Made for this use, or by it: zeroed already.
        lastUse.emplace_back(buffer->data, use);
    }

    bool Fill(AVFrame* picture, std::uint64_t use) {
        for (std::size_t i = 0; i < 4 && planes[i]; ++i) {
            picture->buf[i] = av_buffer_pool_get(planes[i].get());
            if (picture->buf[i] == nullptr) return false;
            Claim(picture->buf[i], use);
            picture->data[i] = picture->buf[i]->data;
            picture->linesize[i] = layout.linesizes[i];
        }
        picture->extended_data = picture->data;
        return true;
    }
};

struct ThreadBuffers {
    // The layouts this thread decoded last, the latest first.
    std::array<PicturePools, kLayoutsKept> pools;
    // What the last picture was decoded by and into: another decoder, or
    // a decoder's pictures changing format or size, is a new use, as it
    // is a new frame pool in FFmpeg.
    std::uint64_t lastDecoder = 0;
    std::array<int, 3> lastPicture{};  // format, width, height
    Layout lastLayout;
    std::uint64_t use = 0;
};

ThreadBuffers& ThisThreads() {
    thread_local ThreadBuffers buffers;
    return buffers;
}

PicturePools* PoolsFor(ThreadBuffers& buffers, const Layout& layout) {
    auto& pools = buffers.pools;
    std::size_t found = 0;
    while (found < pools.size() && !(pools[found].planes[0] && pools[found].layout == layout)) {
        ++found;
    }
    if (found == pools.size()) {
        // The layout decoded longest ago makes room.
        found = pools.size() - 1;
        pools[found] = PicturePools();
        if (!pools[found].Make(layout)) {
            pools[found] = PicturePools();
            return nullptr;
        }
    }
    std::rotate(pools.begin(), pools.begin() + static_cast<std::ptrdiff_t>(found),
                pools.begin() + static_cast<std::ptrdiff_t>(found) + 1);
    return &pools.front();
}

std::uint64_t DecoderOf(const AVCodecContext* codec) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(codec->opaque));
}

int SharedPictureBuffer(AVCodecContext* codec, AVFrame* picture, int flags) {
    Layout layout;
    if (codec->codec_type != AVMEDIA_TYPE_VIDEO || codec->codec == nullptr ||
        (codec->codec->capabilities & AV_CODEC_CAP_DR1) == 0 || picture->width <= 0 ||
        picture->height <= 0 ||
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format)) == nullptr ||
        !layout.Of(codec, *picture) || layout.Bytes() > kLargestKeptPicture) {
        return avcodec_default_get_buffer2(codec, picture, flags);
    }
    ThreadBuffers& buffers = ThisThreads();
    PicturePools* pools = PoolsFor(buffers, layout);
    if (pools == nullptr) return avcodec_default_get_buffer2(codec, picture, flags);
    const std::array<int, 3> wanted{picture->format, picture->width, picture->height};
    if (DecoderOf(codec) != buffers.lastDecoder || wanted != buffers.lastPicture ||
        !(layout == buffers.lastLayout)) {
        buffers.lastDecoder = DecoderOf(codec);
        buffers.lastPicture = wanted;
        buffers.lastLayout = layout;
        ++buffers.use;
    }
    std::memset(picture->data, 0, sizeof(picture->data));
    std::memset(picture->linesize, 0, sizeof(picture->linesize));
    if (!pools->Fill(picture, buffers.use)) {
        for (AVBufferRef*& buffer : picture->buf) av_buffer_unref(&buffer);
        std::memset(picture->data, 0, sizeof(picture->data));
        return AVERROR(ENOMEM);
    }
    return 0;
}

}  // namespace

void UseSharedPictureBuffers(AVCodecContext* codec) {
    // Each decoder its own number: a decoder made where an earlier one was
    // freed is still another.
    static std::atomic<std::uintptr_t> decoders{0};
    codec->opaque = reinterpret_cast<void*>(decoders.fetch_add(1) + 1);
    codec->get_buffer2 = &SharedPictureBuffer;
}

}  // namespace player

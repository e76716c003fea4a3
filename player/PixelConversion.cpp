#include "player/PixelConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "player/LibavHandles.h"

namespace player {

namespace {

// Some decoders pass on a colour tag's eight bits unchecked, values the enum
// does not name; read as a number, such a tag is simply none of the known.
template <typename Tag>
int TagValue(const Tag& tag) {
    static_assert(sizeof(Tag) == sizeof(int));
    int value;
    std::memcpy(&value, &tag, sizeof value);
    return value;
}

bool IsFullRange(const AVFrame& frame) {
    switch (frame.format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return TagValue(frame.color_range) == AVCOL_RANGE_JPEG;
    }
}

int SwsMatrix(int space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_DEFAULT;
    }
}

constexpr int kConvertFlags = SWS_POINT;

// The scaler rewrites the full-range ("J") formats to their plain twins when
// it sets up, so a cached scaler asked for a J format again would be set up
// afresh for every picture. The range is taken from the picture's own tags.
AVPixelFormat PlainFormat(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

// Scalers kept for the next pictures of the same sizes and formats: setting
// one up costs more than converting a picture with it, and a scan meets the
// same few sizes and formats over and over, mixed (a folder of several
// cameras and recorders), so a few of them are kept, not just the last.
class CachedScalers {
public:
    CachedScalers() = default;
    CachedScalers(const CachedScalers&) = delete;
    CachedScalers& operator=(const CachedScalers&) = delete;
    ~CachedScalers() {
        for (Entry& entry : entries_) sws_freeContext(entry.context);
    }

    // A scaler for those sizes and formats, its colour details set to
    // `matrix` and `range` (both sides alike) unless `matrix` is null; null
    // when none can be had.
    SwsContext* Get(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                    int dstHeight, AVPixelFormat dstFormat, int flags, const int* matrix,
                    int range) {
        const Key key{srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, flags};
        Entry* entry = nullptr;
        for (Entry& candidate : entries_) {
            if (candidate.context != nullptr && candidate.key == key) entry = &candidate;
        }
        if (entry == nullptr) {
            entry = &entries_[next_];
            next_ = (next_ + 1) % entries_.size();
            sws_freeContext(entry->context);
            entry->context = sws_getContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight,
                                            dstFormat, flags, nullptr, nullptr, nullptr);
            entry->key = key;
            entry->matrix = nullptr;
            if (entry->context == nullptr) return nullptr;
        }
        // Setting the details anew rebuilds the scaler's tables: only when
        // they change. No matrix: the scaler's own defaults.
        if (matrix != nullptr && (entry->matrix != matrix || entry->range != range)) {
            sws_setColorspaceDetails(entry->context, matrix, range, matrix, range, 0, 1 << 16,
                                     1 << 16);
            entry->matrix = matrix;
            entry->range = range;
        }
        return entry->context;
    }

private:
    struct Key {
        int srcWidth, srcHeight;
        AVPixelFormat srcFormat;
        int dstWidth, dstHeight;
        AVPixelFormat dstFormat;
        int flags;
        bool operator==(const Key& other) const {
            return srcWidth == other.srcWidth && srcHeight == other.srcHeight &&
                   srcFormat == other.srcFormat && dstWidth == other.dstWidth &&
                   dstHeight == other.dstHeight && dstFormat == other.dstFormat &&
                   flags == other.flags;
        }
    };
    struct Entry {
        SwsContext* context = nullptr;
        Key key{};
        const int* matrix = nullptr;
        int range = -1;
    };

    std::array<Entry, 8> entries_{};
    std::size_t next_ = 0;
};

struct ScalerCache {
    CachedScalers convert;
    CachedScalers convertLastRow;
    CachedScalers shrink;
    CachedScalers shrinkLuma;
    // The shrunk picture and the converter's padded output, kept for the
    // next picture: fresh megabytes for every picture cost page faults on
    // top of the work.
    FramePtr shrunk;
    PixelBytes scratch;
    PixelBytes shrunkLuma;
    FramePtr planarLuma;
    Frame colours;  // for grey levels worked out from colours
};

// One cache per thread keeps decoding safe from several threads at once.
ScalerCache& Scalers() {
    thread_local ScalerCache cache;
    return cache;
}

// Limited-range video holds 219 luma levels. Stretched to 256 they leave a
// regular comb of empty grey levels whose positions depend on how each level
// came about (decoded as it is, or averaged by a scaler), and that comb alone
// moves the histogram distance across the match threshold. An ordered dither
// spreads every level over the grey levels it covers, so the same scene has
// the same histogram whatever its range, size or codec.
// Copies one row of BGRA pixels, stretching the three colour bytes from
// limited range with the dither pattern of row `y`.
void CopyRowExpanded(const std::uint8_t* from, std::uint8_t* to, int width, int y) {
    static const std::uint8_t kBayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // out = (c - 16) * 255 / 219 plus a threshold in [0, 1) from the pattern.
    static const auto kTable = [] {
        std::vector<std::uint8_t> table(16 * 256);
        for (int threshold = 0; threshold < 16; ++threshold) {
            for (int c = 0; c < 256; ++c) {
                const int scaled = ((c - 16) * 255 * 32 + (2 * threshold + 1) * 219) / (219 * 32);
                const int value = c <= 16 ? 0 : (c >= 235 ? 255 : scaled);
                table[static_cast<std::size_t>(threshold * 256 + c)] =
                    static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
        return table;
    }();
    const std::uint8_t* bayerRow = kBayer[y & 3];
    // The row's four tables, one for each column of the pattern: a pixel's
    // table is then known without looking its column up.
    const std::uint8_t* lookup[4];
    for (int i = 0; i < 4; ++i) lookup[i] = kTable.data() + bayerRow[i] * 256;
    int x = 0;
    for (; x + 4 <= width; x += 4, from += 16, to += 16) {
        for (int i = 0; i < 4; ++i) {
            to[4 * i] = lookup[i][from[4 * i]];
            to[4 * i + 1] = lookup[i][from[4 * i + 1]];
            to[4 * i + 2] = lookup[i][from[4 * i + 2]];
            to[4 * i + 3] = from[4 * i + 3];
        }
    }
    for (; x < width; ++x, from += 4, to += 4) {
        to[0] = lookup[x & 3][from[0]];
        to[1] = lookup[x & 3][from[1]];
        to[2] = lookup[x & 3][from[2]];
        to[3] = from[3];
    }
}

// Points `rowPlanes` at row `row` of a picture in `format`.
void PlanesAtRow(const std::uint8_t* const planes[], const int strides[], AVPixelFormat format,
                 int row, const std::uint8_t* rowPlanes[4]) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool planar = (descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
    const bool palette = (descriptor->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    for (int p = 0; p < 4; ++p) {
        rowPlanes[p] = planes[p];
        if (planes[p] == nullptr || (palette && p == 1)) continue;
        const int shift = planar && (p == 1 || p == 2) ? descriptor->log2_chroma_h : 0;
        rowPlanes[p] += static_cast<std::ptrdiff_t>(row >> shift) * strides[p];
    }
}

bool ConvertRows(SwsContext* convert, const std::uint8_t* const planes[], const int strides[],
                 int rows, std::uint8_t* to, int toStride) {
    if (convert == nullptr) return false;
    std::uint8_t* dst[4] = {to, nullptr, nullptr, nullptr};
    int dstStrides[4] = {toStride, 0, 0, 0};
    return sws_scale(convert, planes, strides, 0, rows, dst, dstStrides) == rows;
}

// One conversion to BGRA for every picture, whether it was scaled or not: the
// matrix from the stream's tags, and limited range stretched by
// CopyRowExpanded.
bool ConvertToBgra(const std::uint8_t* const planes[], const int strides[], AVPixelFormat format,
                   const AVFrame& tags, int width, int height, Frame* out) {
    // The fast converters work on pairs of rows and blocks of pixels and may
    // write past the last ones: they get a padded scratch picture, and only
    // the picture itself is copied out, bottom row first.
    const int rowBytes = width * 4;
    const int scratchStride = FFALIGN(rowBytes, 64) + 64;
    PixelBytes& scratch = Scalers().scratch;
    scratch.resize(static_cast<std::size_t>(scratchStride) * static_cast<std::size_t>(height + 2));
    // The converter takes its fast path only for an even number of rows
    // (five times faster); an odd last row is converted on its own.
    // Limited range is converted level for level here and stretched below.
    const int* matrix = sws_getCoefficients(SwsMatrix(TagValue(tags.colorspace)));
    const int pairedRows = height & ~1;
    if (pairedRows > 0 &&
        !ConvertRows(Scalers().convert.Get(width, pairedRows, format, width, pairedRows,
                                           AV_PIX_FMT_BGRA, kConvertFlags, matrix, 1),
                     planes, strides, pairedRows, scratch.data(), scratchStride)) {
        return false;
    }
    if (pairedRows < height) {
        const std::uint8_t* lastRow[4];
        PlanesAtRow(planes, strides, format, pairedRows, lastRow);
        if (!ConvertRows(Scalers().convertLastRow.Get(width, 1, format, width, 1, AV_PIX_FMT_BGRA,
                                                      kConvertFlags, matrix, 1),
                         lastRow, strides, 1,
                         scratch.data() + static_cast<std::size_t>(pairedRows) * scratchStride,
                         scratchStride)) {
            return false;
        }
    }
    const bool fullRange = IsFullRange(tags);
    const bool expand =
        !fullRange && (av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_RGB) == 0;
    out->bgra.resize(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = scratch.data() + static_cast<std::size_t>(y) * scratchStride;
        std::uint8_t* to = out->bgra.data() + static_cast<std::size_t>(height - 1 - y) * rowBytes;
        if (expand) {
            CopyRowExpanded(from, to, width, y);
        } else {
            std::memcpy(to, from, static_cast<std::size_t>(rowBytes));
        }
    }
    out->width = width;
    out->height = height;
    return true;
}

}  // namespace

void FitFrame(int width, int height, std::size_t maxBytes, int* fitWidth, int* fitHeight) {
    const std::int64_t maxPixels = static_cast<std::int64_t>(maxBytes / 4);
    const std::int64_t w = width;
    const std::int64_t h = height;
    *fitWidth = 0;
    *fitHeight = 0;
    if (w <= 0 || h <= 0 || maxPixels <= 0) return;
    if (w * h <= maxPixels) {
        *fitWidth = width;
        *fitHeight = height;
        return;
    }
    const double scale = std::sqrt(static_cast<double>(maxPixels) / static_cast<double>(w * h));
    for (std::int64_t tryWidth = static_cast<std::int64_t>(w * scale) + 1; tryWidth >= 1;
         --tryWidth) {
        const std::int64_t tryHeight = std::max<std::int64_t>(1, (tryWidth * h + w / 2) / w);
        if (tryWidth <= w && tryWidth * tryHeight <= maxPixels) {
            *fitWidth = static_cast<int>(tryWidth);
            *fitHeight = static_cast<int>(tryHeight);
            return;
        }
    }
    // So narrow that one column is already too much: keep the column.
    *fitWidth = 1;
    *fitHeight = static_cast<int>(std::min<std::int64_t>(h, maxPixels));
}

namespace {

// Makes `kept` a picture of that format and size unless it is one already:
// kept from one picture to the next, as the scalers are.
bool KeepPictureOf(AVPixelFormat format, int width, int height, FramePtr* kept) {
    FramePtr& picture = *kept;
    if (picture && picture->format == format && picture->width == width &&
        picture->height == height) {
        return true;
    }
    picture.reset(av_frame_alloc());
    if (!picture) return false;
    picture->format = format;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), 0) < 0) {
        picture.reset();
        return false;
    }
    return true;
}

// Whether pictures in `format` carry luma: YUV of any layout and depth, and
// grey. Their grey levels are their luma, whatever matrix their colours use.
bool HasLuma(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const auto noLuma = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER |
                        AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM;
    return descriptor != nullptr && descriptor->nb_components >= 1 &&
           (descriptor->flags & noLuma) == 0;
}

// Whether the first plane of pictures in `format` holds their luma alone,
// one byte a sample: then it is taken as it is.
bool HasLumaPlane(AVPixelFormat format) {
    if (!HasLuma(format)) return false;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const AVComponentDescriptor& luma = descriptor->comp[0];
    return luma.plane == 0 && luma.depth == 8 && luma.step == 1 && luma.shift == 0 &&
           luma.offset == 0 && (descriptor->nb_components < 2 || descriptor->comp[1].plane != 0);
}

// Limited-range luma stretched to 0..255, rounded; full range as it is.
const std::uint8_t* LumaToGrey(bool fullRange) {
    static const auto kTables = [] {
        std::array<std::uint8_t, 512> tables{};
        for (int c = 0; c < 256; ++c) {
            tables[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
                std::clamp(((c - 16) * 255 * 2 + 219) / (219 * 2), 0, 255));
            tables[static_cast<std::size_t>(256 + c)] = static_cast<std::uint8_t>(c);
        }
        return tables;
    }();
    return kTables.data() + (fullRange ? 256 : 0);
}

// Grey levels from the picture's luma, shrunk by area to `width` x `height`
// when it is larger: its plane as it is where it has one of 8 bits, else
// the luma plane of the picture made 8-bit planar YUV by the scaler (another
// depth or layout), whose range the scaler then leaves alone. The table
// stretches it.
bool LumaToGreyLevels(const AVFrame& picture, AVPixelFormat format, int width, int height,
                      Frame* out) {
    const std::uint8_t* plane = picture.data[0];
    int stride = picture.linesize[0];
    if (!HasLumaPlane(format)) {
        FramePtr& planar = Scalers().planarLuma;
        if (!KeepPictureOf(AV_PIX_FMT_YUV420P, width, height, &planar)) return false;
        SwsContext* const scale =
            Scalers().shrink.Get(picture.width, picture.height, format, width, height,
                                 AV_PIX_FMT_YUV420P, SWS_AREA | SWS_ACCURATE_RND, nullptr, 0);
        if (scale == nullptr || sws_scale(scale, picture.data, picture.linesize, 0, picture.height,
                                          planar->data, planar->linesize) != height) {
            return false;
        }
        plane = planar->data[0];
        stride = planar->linesize[0];
    } else if (width != picture.width || height != picture.height) {
        SwsContext* const shrink = Scalers().shrinkLuma.Get(
            picture.width, picture.height, AV_PIX_FMT_GRAY8, width, height, AV_PIX_FMT_GRAY8,
            SWS_AREA | SWS_ACCURATE_RND, sws_getCoefficients(SWS_CS_DEFAULT), 1);
        if (shrink == nullptr) return false;
        PixelBytes& shrunk = Scalers().shrunkLuma;
        stride = FFALIGN(width, 64);
        shrunk.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
        const std::uint8_t* const from[4] = {picture.data[0], nullptr, nullptr, nullptr};
        const int fromStrides[4] = {picture.linesize[0], 0, 0, 0};
        std::uint8_t* const to[4] = {shrunk.data(), nullptr, nullptr, nullptr};
        const int toStrides[4] = {stride, 0, 0, 0};
        if (sws_scale(shrink, from, fromStrides, 0, picture.height, to, toStrides) != height) {
            return false;
        }
        plane = shrunk.data();
    }
    const std::uint8_t* const table = LumaToGrey(IsFullRange(picture));
    const std::size_t rowBytes = GreyRowBytes(width);
    out->grey.resize(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* to = out->grey.data() + static_cast<std::size_t>(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) to[x] = table[from[x]];
        std::fill(to + width, to + rowBytes, std::uint8_t{0});
    }
    return true;
}

// Grey levels from 32-bit BGRA colours, by OpenCV's weights and rounding.
void ColoursToGreyLevels(const Frame& colours, Frame* out) {
    const std::size_t rowBytes = GreyRowBytes(colours.width);
    out->grey.resize(rowBytes * static_cast<std::size_t>(colours.height));
    for (int y = 0; y < colours.height; ++y) {
        const std::uint8_t* from =
            colours.bgra.data() + static_cast<std::size_t>(y) * colours.width * 4;
        std::uint8_t* to = out->grey.data() + static_cast<std::size_t>(y) * rowBytes;
        for (int x = 0; x < colours.width; ++x, from += 4) {
            to[x] = static_cast<std::uint8_t>(
                (from[0] * 3735 + from[1] * 19235 + from[2] * 9798 + (1 << 14)) >> 15);
        }
        std::fill(to + colours.width, to + rowBytes, std::uint8_t{0});
    }
}

// `picture` in 32-bit colour, `width` x `height`.
bool ToColours(const AVFrame& picture, AVPixelFormat format, int width, int height, Frame* out) {
    if (width == picture.width && height == picture.height) {
        return ConvertToBgra(picture.data, picture.linesize, format, picture, width, height, out);
    }
    // Too large for the buffer: average areas in the picture's own format
    // first, then convert exactly as an unscaled picture is converted.
    const AVPixelFormat middle = sws_isSupportedOutput(format) ? format : AV_PIX_FMT_YUV444P;
    FramePtr& scaled = Scalers().shrunk;
    if (!KeepPictureOf(middle, width, height, &scaled)) return false;
    // Into a planar format of its own the picture keeps its colours and
    // range; into its own format nothing is converted and the scaler keeps
    // its defaults.
    const int* matrix =
        middle != format ? sws_getCoefficients(SwsMatrix(TagValue(picture.colorspace))) : nullptr;
    const int range = IsFullRange(picture) ? 1 : 0;
    SwsContext* const shrink =
        Scalers().shrink.Get(picture.width, picture.height, format, width, height, middle,
                             SWS_AREA | SWS_ACCURATE_RND, matrix, range);
    if (shrink == nullptr) return false;
    if (sws_scale(shrink, picture.data, picture.linesize, 0, picture.height, scaled->data,
                  scaled->linesize) != height) {
        return false;
    }
    return ConvertToBgra(scaled->data, scaled->linesize, middle, picture, width, height, out);
}

}  // namespace

bool ToFrame(const AVFrame& picture, std::size_t maxFrameBytes, FrameForms forms, Frame* out) {
    const auto format = PlainFormat(static_cast<AVPixelFormat>(picture.format));
    if (picture.width <= 0 || picture.height <= 0 || !sws_isSupportedInput(format)) return false;
    if (!forms.colour && !forms.grey) return false;
    int width = 0;
    int height = 0;
    FitFrame(picture.width, picture.height, maxFrameBytes, &width, &height);
    if (width <= 0 || height <= 0) return false;
    out->bgra.clear();
    out->grey.clear();
    if (forms.colour && !ToColours(picture, format, width, height, out)) return false;
    if (forms.grey) {
        if (HasLuma(format)) {
            if (!LumaToGreyLevels(picture, format, width, height, out)) return false;
        } else if (forms.colour) {
            ColoursToGreyLevels(*out, out);
        } else {
            Frame& colours = Scalers().colours;
            if (!ToColours(picture, format, width, height, &colours)) return false;
            ColoursToGreyLevels(colours, out);
        }
    }
    out->width = width;
    out->height = height;
    return true;
}

}  // namespace player

#include "player/FirstFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/FileDescriptor.h"
#include "player/DemuxerChoice.h"
#include "player/LeadingPictures.h"
#include "player/LibavHandles.h"
#include "player/SampleTables.h"

namespace player {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIoBufferSize = 64 * 1024;
constexpr int kProbeBytes = 2 * 1024 * 1024;

// How far beyond the point a later key picture is looked for: recorders put
// one every one to four seconds, a few every ten. Farther apart, or none,
// the picture at the point is decoded from the start.
constexpr std::chrono::milliseconds kKeyReach{10000};
// Key pictures at or after the point that do not decode on their own (a
// container that calls every picture a key picture) tried before the
// picture at the point is decoded from the start instead.
constexpr int kKeysTried = 3;
// Pictures decoded from the start to the point, at most: a stream without
// key pictures costs no more than this (six seconds at 25 a second).
constexpr std::int64_t kMostPicturesOn = 150;

// What the demuxer reads through: our own descriptor, so no path is ever
// interpreted as a protocol, with a budget of bytes and a deadline.
struct Source {
    int fd = -1;
    std::int64_t size = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t maxBytes = 0;
    Clock::time_point deadline;

    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* stop = nullptr;

    bool Expired() const {
        return Clock::now() >= deadline || (cancel != nullptr && cancel->load()) ||
               (stop != nullptr && stop->load());
    }
};

// How fast a decoder goes on a slow core: bytes and pixels a millisecond.
// Recorders' codecs decode a picture far within an open's time; a codec of
// still pictures (JPEG 2000) takes seconds for one large picture, and none
// of them can be interrupted inside a picture.
struct DecodeRate {
    std::int64_t bytesPerMs;
    std::int64_t pixelsPerMs;
};

DecodeRate RateOf(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_H263:
        case AV_CODEC_ID_MJPEG:
            return {20000, 30000};
        case AV_CODEC_ID_JPEG2000:
            // Measured: 7 MB of grain at 2560x1440 take 1.7 s on a core
            // shared with other work, 3 MB at 1080p 4 s on a busy one.
            return {2000, 10000};
        default:
            return {2000, 10000};
    }
}

// A picture's size in pixels; 0 by 0 when nothing says.
struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t Pixels() const { return width * height; }
};

PictureSize SizeOf(int width, int height) {
    return width > 0 && height > 0 ? PictureSize{width, height} : PictureSize{};
}

PictureSize Larger(const PictureSize& a, const PictureSize& b) {
    return b.Pixels() > a.Pixels() ? b : a;
}

// The size of the pictures of `stream` as far as it is known yet: from the
// container, else from what the parser found in the stream; 0 by 0 when
// neither says.
PictureSize KnownSize(const AVStream* stream) {
    const PictureSize container = SizeOf(stream->codecpar->width, stream->codecpar->height);
    if (container.Pixels() > 0) return container;
    const AVCodecParserContext* parser = av_stream_get_parser(stream);
    if (parser == nullptr) return PictureSize{};
    return Larger(SizeOf(parser->coded_width, parser->coded_height),
                  SizeOf(parser->width, parser->height));
}

// The size of the pictures `key` begins, as the codec's parser reads it
// from the stream's set-up data and the packet's own headers, or 0 by 0. Some
// containers leave the size to the stream: MP4 and QuickTime say nothing of
// an MPEG-4 part 2 picture's size until one is decoded.
PictureSize ParsedSize(const AVCodecParameters& parameters, const AVPacket& key) {
    ParserPtr parser(av_parser_init(parameters.codec_id));
    CodecPtr context(avcodec_alloc_context3(nullptr));
    if (!parser || !context || avcodec_parameters_to_context(context.get(), &parameters) < 0) {
        return PictureSize{};
    }
    // A demuxed packet is a whole picture.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser.get(), context.get(), &out, &outSize, key.data, key.size,
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // Parsers say it in their own place or in the codec's.
    return Larger(Larger(SizeOf(parser->coded_width, parser->coded_height),
                         SizeOf(parser->width, parser->height)),
                  Larger(SizeOf(context->coded_width, context->coded_height),
                         SizeOf(context->width, context->height)));
}

// The size of the pictures of `stream`, whose key picture `key` is about to
// be decoded; 0 by 0 when nothing says.
PictureSize SizeBefore(const AVStream* stream, const AVPacket& key) {
    const PictureSize known = KnownSize(stream);
    return known.Pixels() > 0 ? known : ParsedSize(*stream->codecpar, key);
}

// Whether the decoder can be given `packet` of `stream`, whose pictures have
// `pixels` (0: not known), with the time there is: false for a picture it
// could not finish in time, as far as can be told before.
bool Affordable(const AVStream* stream, std::int64_t pixels, const AVPacket& packet,
                const Source& source, const Limits& limits) {
    const DecodeRate rate = RateOf(stream->codecpar->codec_id);
    const std::int64_t expectedMs = packet.size / rate.bytesPerMs + pixels / rate.pixelsPerMs;
    std::int64_t leftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(source.deadline - Clock::now())
            .count();
    if (limits.longestPicture.count() > 0) {
        leftMs = std::min<std::int64_t>(leftMs, limits.longestPicture.count());
    }
    return expectedMs <= leftMs;
}

// Pixels held from a budget while a decode lasts.
class PixelsHeld {
public:
    PixelsHeld() = default;
    ~PixelsHeld() {
        if (budget_ != nullptr) budget_->Give(pixels_);
    }
    PixelsHeld(const PixelsHeld&) = delete;
    PixelsHeld& operator=(const PixelsHeld&) = delete;

    // Takes what a picture of `size` needs from `budget`, once; a picture of
    // a size not known counts as the largest one allowed. From then on
    // `codec` makes no picture larger than that: a stream may say one size
    // before its first picture and decode at another, and what the decodes
    // under one budget hold together stays bounded only by what they took.
    bool Take(PixelBudget* budget, const PictureSize& size, const Limits& limits,
              AVCodecContext* codec) {
        if (budget == nullptr || budget_ != nullptr) return true;
        const std::int64_t pixels = size.Pixels() > 0 ? size.Pixels() : limits.maxPicturePixels;
        if (!budget->TryTake(pixels)) return false;
        budget_ = budget;
        pixels_ = pixels;
        // Decoders measure against their buffers: rounded up to their blocks
        // and their rows' alignment, with edges and scratch rows around the
        // picture (MPEG-4 part 2 asks for 144 columns and 136 rows more,
        // whatever the picture's size).
        constexpr std::int64_t kMargin = 256;
        const std::int64_t bound = (size.width + kMargin) * (size.height + kMargin);
        if (size.Pixels() > 0 && bound < codec->max_pixels) {
            codec->max_pixels = bound;
            bounded_ = true;
        }
        return true;
    }

    // Whether the decoder was held below the largest picture allowed: a
    // picture it refused may be one that decodes without the budget.
    bool Bounded() const { return bounded_; }

private:
    PixelBudget* budget_ = nullptr;
    std::int64_t pixels_ = 0;
    bool bounded_ = false;
};

ContentIdentity ContentIdentityFrom(const struct stat& info) {
    ContentIdentity identity;
    identity.known = S_ISREG(info.st_mode);
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::int64_t>(info.st_size);
    identity.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    identity.changedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    return identity;
}

int ReadSource(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<Source*>(opaque);
    if (source->Expired()) return AVERROR_EXIT;
    if (source->bytesRead >= source->maxBytes) return AVERROR_EOF;
    for (;;) {
        const ssize_t got = ::read(source->fd, buffer, static_cast<std::size_t>(size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        source->bytesRead += static_cast<std::uint64_t>(got);
        return static_cast<int>(got);
    }
}

std::int64_t SeekSource(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    if (whence & AVSEEK_SIZE) return source->size;
    whence &= ~AVSEEK_FORCE;
    const off_t at = ::lseek(source->fd, static_cast<off_t>(offset), whence);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

int Interrupted(void* opaque) { return static_cast<Source*>(opaque)->Expired() ? 1 : 0; }

// Demuxers may ask to open further files (external tracks, segments): never.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

void QuietLibraries() {
    static std::once_flag once;
    // Damaged recordings are expected input; their complaints are not ours to
    // print on the user's terminal.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A decoder for one video stream, or null when there is none that opens.
CodecPtr OpenDecoder(const AVCodecParameters& parameters, const Limits& limits) {
    const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
    if (decoder == nullptr) return nullptr;
    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), &parameters) < 0) return nullptr;
    // One thread: frame threading holds the first picture back until every
    // thread has been fed a packet.
    codec->thread_count = 1;
    codec->max_pixels = limits.maxPicturePixels;
    // Pictures decoded from missing references are no picture of the camera.
    codec->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;
    return codec;
}

// The stream's pictures a second, 25 where it does not say.
AVRational FrameRateOf(const AVStream* stream) {
    return stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                            : AVRational{25, 1};
}

// Where the stream ends by its own clock, when the container says so from
// its index or headers (not a guess from the bit rate); else none.
std::int64_t KnownEnd(const AVFormatContext* format, const AVStream* stream) {
    if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return AV_NOPTS_VALUE;
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (stream->duration > 0) return start + stream->duration;
    if (format->duration > 0) {
        return start + av_rescale_q(format->duration, AV_TIME_BASE_Q, stream->time_base);
    }
    return AV_NOPTS_VALUE;
}

// Every picture of an intra-only codec is a key picture, whether or not the
// container says so.
bool IntraOnly(AVCodecID id) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
}

bool Usable(const AVFrame& frame) {
    return (frame.flags & AV_FRAME_FLAG_CORRUPT) == 0 && frame.decode_error_flags == 0 &&
           frame.width > 0 && frame.height > 0;
}

// Sends one packet (or the flush) and takes the first clean picture, if any.
bool DecodeInto(AVCodecContext* codec, const AVPacket* packet, AVFrame* picture) {
    const int sent = avcodec_send_packet(codec, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    for (;;) {
        const int received = avcodec_receive_frame(codec, picture);
        if (received < 0) return false;  // EAGAIN and EOF: nothing more now
        if (Usable(*picture)) return true;
        av_frame_unref(picture);
    }
}

// Sends one packet (or the flush) and keeps the last clean picture it gives
// in `latest`; returns how many it gave.
int DecodeLatest(AVCodecContext* codec, const AVPacket* packet, AVFrame* scratch, AVFrame* latest) {
    int got = 0;
    // A decoder with pictures waiting takes the packet once they are out.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int sent = avcodec_send_packet(codec, packet);
        while (avcodec_receive_frame(codec, scratch) >= 0) {
            if (Usable(*scratch)) {
                av_frame_unref(latest);
                av_frame_move_ref(latest, scratch);
                ++got;
            } else {
                av_frame_unref(scratch);
            }
        }
        if (sent != AVERROR(EAGAIN)) break;
    }
    return got;
}

// Decodes on from the first picture, in `picture`, to the first one at
// least `later` after it, at most `most` pictures further; it stays the last
// one there is when the recording ends first. False when the time, a stop,
// the bytes or a picture too costly for the time left cut it short: the
// picture reached then depends on how busy the machine was, and a verdict
// must not.
bool DecodeOn(AVFormatContext* format, AVCodecContext* codec, int videoStream, const Limits& limits,
              const Source& source, std::int64_t most, AVPacket* packet, AVFrame* picture) {
    const std::chrono::milliseconds later = limits.later;
    const AVStream* stream = format->streams[videoStream];
    const std::int64_t first = picture->best_effort_timestamp;
    const std::int64_t wanted =
        first == AV_NOPTS_VALUE
            ? AV_NOPTS_VALUE
            : first + av_rescale_q(later.count(), AVRational{1, 1000}, stream->time_base);
    const std::int64_t wantedCount =
        1 + av_rescale_q(later.count(), AVRational{1, 1000}, av_inv_q(FrameRateOf(stream)));
    const std::int64_t pixels = std::int64_t{picture->width} * picture->height;
    FramePtr scratch(av_frame_alloc());
    if (!scratch) return false;
    std::int64_t count = 1;
    const auto reached = [&] {
        const std::int64_t at = picture->best_effort_timestamp;
        if (wanted != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE) return at >= wanted;
        return count >= wantedCount;
    };
    while (!reached() && count <= most) {
        if (source.Expired()) return false;
        if (av_read_frame(format, packet) < 0) {
            if (source.Expired() || source.bytesRead >= source.maxBytes) return false;
            DecodeLatest(codec, nullptr, scratch.get(), picture);
            return true;
        }
        if (packet->stream_index == videoStream) {
            // A picture that cannot be finished in time ends the search
            // as the time running out would.
            if (!Affordable(stream, pixels, *packet, source, limits)) {
                av_packet_unref(packet);
                return false;
            }
            packet->flags &= ~AV_PKT_FLAG_DISCARD;
            count += DecodeLatest(codec, packet, scratch.get(), picture);
        }
        av_packet_unref(packet);
    }
    return true;
}

// Decodes `key` on its own, from no earlier picture, into `picture`; false,
// `picture` untouched, when it gives no clean picture alone (a picture the
// container calls a key picture that refers to others). Some decoders make
// such a picture all the same, over a grey stand-in for what it refers to:
// only a picture the stream itself calls a key or intra picture is taken.
// The decoder is left ready for another such decode.
bool DecodeAlone(AVCodecContext* codec, const AVPacket* key, AVFrame* picture) {
    FramePtr scratch(av_frame_alloc());
    FramePtr found(av_frame_alloc());
    if (!scratch || !found) return false;
    avcodec_flush_buffers(codec);
    int got = DecodeLatest(codec, key, scratch.get(), found.get());
    // The end of the stream: a decoder that holds pictures back for
    // reordering gives this one now.
    got += DecodeLatest(codec, nullptr, scratch.get(), found.get());
    avcodec_flush_buffers(codec);
    if (got == 0 || (found->key_frame == 0 && found->pict_type != AV_PICTURE_TYPE_I)) return false;
    av_frame_unref(picture);
    av_frame_move_ref(picture, found.get());
    return true;
}

// Where the search for a later key picture ended.
enum class KeySearch {
    Found,     // `picture` holds it
    NotFound,  // none at or after the point within reach, or none that decodes
    Refused,   // the time or a stop ended it, or a picture too costly to begin
};

// The first key picture at least `limits.later` after the first picture,
// in `picture`: the demuxer seeks there where the container can, else the
// packets are read on from the first picture; only the key picture is
// decoded. A seek may land anywhere (before the start, on a picture its
// index wrongly calls a key, nowhere): the packets are read on from where it
// landed, and only a key picture at or after the point, by the stream's
// clock, is taken. Without timestamps, pictures are counted at the stream's
// rate. The search reaches kKeyReach beyond the point, and tries a few key
// pictures that do not decode alone.
KeySearch DecodeKeyLater(AVFormatContext* format, AVCodecContext* codec, int videoStream,
                         const Limits& limits, const Source& source, AVPacket* packet,
                         AVFrame* picture, int* tried) {
    const AVStream* stream = format->streams[videoStream];
    const std::int64_t first = picture->best_effort_timestamp;
    const auto inStream = [&](std::chrono::milliseconds ms) {
        return av_rescale_q(ms.count(), AVRational{1, 1000}, stream->time_base);
    };
    const auto counted = [&](std::chrono::milliseconds ms) {
        return av_rescale_q(ms.count(), AVRational{1, 1000}, av_inv_q(FrameRateOf(stream)));
    };
    const std::int64_t target =
        first == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : first + inStream(limits.later);
    const std::int64_t reach =
        target == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : target + inStream(kKeyReach);
    const std::int64_t targetCount = counted(limits.later);
    const std::int64_t reachCount = targetCount + counted(kKeyReach);
    const bool intraOnly = IntraOnly(stream->codecpar->codec_id);
    const std::int64_t pixels = std::int64_t{picture->width} * picture->height;
    // At or after the target, by the stream's clock; any key picture the
    // index lists later than it will do. A recording that says it ends
    // before the point is read on from its first picture instead.
    const std::int64_t end = KnownEnd(format, stream);
    const bool sought = target != AV_NOPTS_VALUE && (end == AV_NOPTS_VALUE || end >= target) &&
                        avformat_seek_file(format, videoStream, target, target, INT64_MAX, 0) >= 0;
    std::int64_t walked = 0;  // packets of the stream read since the first picture or the seek
    *tried = 0;
    // Read on from the first picture: the last key picture after it, for a
    // recording that ends before the point.
    PacketPtr lastKey;
    while (!source.Expired()) {
        // The end of the recording; the end of the bytes is the budget's.
        if (av_read_frame(format, packet) < 0) {
            if (source.Expired() || source.bytesRead >= source.maxBytes) return KeySearch::Refused;
            // The last one there is: a key picture, where one came after
            // the first.
            if (lastKey && Affordable(stream, pixels, *lastKey, source, limits) &&
                DecodeAlone(codec, lastKey.get(), picture)) {
                return KeySearch::Found;
            }
            return KeySearch::NotFound;
        }
        if (packet->stream_index != videoStream) {
            av_packet_unref(packet);
            continue;
        }
        ++walked;
        const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const bool timed = at != AV_NOPTS_VALUE && target != AV_NOPTS_VALUE;
        // Counting holds only from the first picture on: after a seek, a
        // picture without a time is never taken for one at the point.
        const bool reached = timed ? at >= target : !sought && walked >= targetCount;
        const bool beyond = timed ? at > reach : walked > reachCount;
        const bool key = intraOnly || (packet->flags & AV_PKT_FLAG_KEY) != 0;
        // A seek that landed far before the start is read on no further
        // than twice what lies from the first picture to the reach.
        if (beyond || walked > 2 * reachCount) {
            av_packet_unref(packet);
            return KeySearch::NotFound;
        }
        if (key && !reached && !sought && *tried == 0) {
            if (!lastKey) lastKey.reset(av_packet_alloc());
            if (lastKey) {
                av_packet_unref(lastKey.get());
                if (av_packet_ref(lastKey.get(), packet) < 0) lastKey.reset();
            }
        }
        if (key && reached) {
            if (!Affordable(stream, pixels, *packet, source, limits)) {
                av_packet_unref(packet);
                return KeySearch::Refused;
            }
            packet->flags &= ~AV_PKT_FLAG_DISCARD;
            const bool decoded = DecodeAlone(codec, packet, picture);
            av_packet_unref(packet);
            if (decoded) return KeySearch::Found;
            if (++*tried == kKeysTried) return KeySearch::NotFound;
            continue;
        }
        av_packet_unref(packet);
    }
    return KeySearch::Refused;
}

// Where no key picture at or after the point came: the picture at the
// point, decoded on from the last key picture before it where the container
// seeks there (it is the picture a decode from the first on reaches, at the
// cost of the pictures since that key). NotFound, nothing taken, where the
// seek lands anywhere else or the pictures say no time.
KeySearch DecodeFromKeyBefore(AVFormatContext* format, AVCodecContext* codec, int videoStream,
                              const Limits& limits, const Source& source, std::int64_t first,
                              AVPacket* packet, AVFrame* picture) {
    const AVStream* stream = format->streams[videoStream];
    if (first == AV_NOPTS_VALUE) return KeySearch::NotFound;
    const std::int64_t target =
        first + av_rescale_q(limits.later.count(), AVRational{1, 1000}, stream->time_base);
    if (avformat_seek_file(format, videoStream, first, target, target, 0) < 0) {
        return KeySearch::NotFound;
    }
    avcodec_flush_buffers(codec);
    FramePtr scratch(av_frame_alloc());
    if (!scratch) return KeySearch::NotFound;
    const std::int64_t pixels = std::int64_t{picture->width} * picture->height;
    bool landed = false;
    bool got = false;
    // The first clean picture from where the seek landed is a key picture:
    // a container may call key a picture that refers to others, which a
    // decoder makes over a grey stand-in for them.
    bool fromKey = true;
    const auto decode = [&](const AVPacket* sent) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int result = avcodec_send_packet(codec, sent);
            while (avcodec_receive_frame(codec, scratch.get()) >= 0) {
                if (!Usable(*scratch)) {
                    av_frame_unref(scratch.get());
                    continue;
                }
                if (!got && scratch->key_frame == 0 && scratch->pict_type != AV_PICTURE_TYPE_I) {
                    fromKey = false;
                }
                got = true;
                av_frame_unref(picture);
                av_frame_move_ref(picture, scratch.get());
            }
            if (result != AVERROR(EAGAIN)) break;
        }
    };
    std::int64_t count = 0;
    const auto reached = [&] {
        return got && picture->best_effort_timestamp != AV_NOPTS_VALUE &&
               picture->best_effort_timestamp >= target;
    };
    while (!reached() && count <= kMostPicturesOn) {
        if (source.Expired()) return KeySearch::Refused;
        if (av_read_frame(format, packet) < 0) {
            if (source.Expired() || source.bytesRead >= source.maxBytes) return KeySearch::Refused;
            // It ends first: the last picture there is, as a decode from
            // the first on ends.
            decode(nullptr);
            return landed && got && fromKey ? KeySearch::Found : KeySearch::NotFound;
        }
        if (packet->stream_index != videoStream) {
            av_packet_unref(packet);
            continue;
        }
        if (!landed) {
            // Only a key picture of the recording, at or before the point.
            const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            landed = (packet->flags & AV_PKT_FLAG_KEY) != 0 && at != AV_NOPTS_VALUE &&
                     at >= first && at <= target;
            if (!landed) {
                av_packet_unref(packet);
                return KeySearch::NotFound;
            }
        }
        if (!Affordable(stream, pixels, *packet, source, limits)) {
            av_packet_unref(packet);
            return KeySearch::Refused;
        }
        packet->flags &= ~AV_PKT_FLAG_DISCARD;
        ++count;
        decode(packet);
        av_packet_unref(packet);
        if (!fromKey) return KeySearch::NotFound;
    }
    return reached() ? KeySearch::Found : KeySearch::NotFound;
}

}  // namespace

ContentIdentity ContentIdentityOf(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return ContentIdentity();
    return ContentIdentityFrom(info);
}

namespace {

using playerapi::FrameStatus;

// Opens the regular file `path` names, or a link to one, for reading. Nothing
// else is opened: opening a FIFO would release a writer waiting for a reader,
// and opening a device can have effects of its own.
FrameStatus OpenRegularFile(const std::string& path, platform::FileDescriptor* fd,
                            struct stat* info) {
    struct stat looked;
    if (::stat(path.c_str(), &looked) != 0) return FrameStatus::CannotOpen;
    if (!S_ISREG(looked.st_mode)) return FrameStatus::NotAFile;
    // Non-blocking, so that a name swapped for a FIFO meanwhile is never
    // waited on; the file opened must be the one that was looked at.
    *fd = platform::FileDescriptor(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd->get() < 0) return FrameStatus::CannotOpen;
    if (::fstat(fd->get(), info) != 0) return FrameStatus::CannotOpen;
    if (!S_ISREG(info->st_mode) || info->st_dev != looked.st_dev || info->st_ino != looked.st_ino) {
        return FrameStatus::NotAFile;
    }
    return FrameStatus::Ok;
}

// The demuxer's side of one recording. It reads through `source` and must
// stay where it was made: the I/O and the interrupt callback point to it.
struct Input {
    Source source;
    IoPtr io;
    FormatPtr format;

    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
};

// Opens the demuxer on `input->source`, with the one the first bytes name
// beyond doubt, else with the one FFmpeg's probe finds among the accepted.
FrameStatus OpenInput(const std::string& path, Input* input) {
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (ioBuffer == nullptr) return FrameStatus::NoPicture;
    input->io.reset(avio_alloc_context(ioBuffer, kIoBufferSize, 0, &input->source, &ReadSource,
                                       nullptr, &SeekSource));
    if (!input->io) {
        av_free(ioBuffer);
        return FrameStatus::NoPicture;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return FrameStatus::NoPicture;
    raw->pb = input->io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->interrupt_callback.callback = &Interrupted;
    raw->interrupt_callback.opaque = &input->source;
    raw->io_open = &RefuseNestedOpen;
    raw->format_whitelist = av_strdup(kAcceptedDemuxers);
    raw->probesize = kProbeBytes;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened =
        avformat_open_input(&raw, path.c_str(), SureDemuxer(input->source.fd), &options);
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input frees the context on failure.
        return input->source.Expired() ? FrameStatus::TimedOut : FrameStatus::NotARecording;
    }
    input->format.reset(raw);
    return FrameStatus::Ok;
}

// The decoder of the first video stream that has one, and the first clean
// picture it gave.
struct FirstPicture {
    CodecPtr codec;
    int stream = -1;
    FramePtr picture{av_frame_alloc()};
};

// The picture the key packet just sent begins, asked of the decoder at
// once: a decoder that puts pictures back in their order holds it back for
// the two or three pictures after it, which a first picture does not need
// (none of them is shown before it). False when it gives no clean picture
// so; the decoder is then at its end.
bool DrainKey(AVCodecContext* codec, AVFrame* picture) {
    if (avcodec_send_packet(codec, nullptr) < 0) return false;
    for (;;) {
        if (avcodec_receive_frame(codec, picture) < 0) return false;
        if (Usable(*picture)) return true;
        av_frame_unref(picture);
    }
}

// Reads packets until the first video stream with a decoder gives a clean
// picture. The pixels of its pictures are taken into `held` before the first
// one is decoded. Unless the decode is to `goOn` past the first picture, the
// first picture is asked for as soon as its key packet is in; where that
// gives none, `drainFailed` is set and the reading is over.
FrameStatus DecodeFirstPicture(Input* input, const Limits& limits, PixelsHeld* held,
                               FirstPicture* first, bool goOn, bool* drainFailed) {
    AVFormatContext* format = input->format.get();
    const Source& source = input->source;
    PacketPtr packet(av_packet_alloc());
    if (!packet || !first->picture) return FrameStatus::NoPicture;
    std::vector<bool> tried(format->nb_streams, false);  // grows with late streams
    bool sawVideo = false;
    bool gotPicture = false;
    bool sawKey = false;
    PictureSize size;  // of the chosen stream's pictures, once known
    while (!gotPicture) {
        if (source.Expired()) return FrameStatus::TimedOut;
        const int read = av_read_frame(format, packet.get());
        if (read < 0) break;  // end of file, the byte budget, or a read error
        const auto index = static_cast<std::size_t>(packet->stream_index);
        if (index >= tried.size()) tried.resize(index + 1, false);
        const AVStream* stream = format->streams[packet->stream_index];
        if (!first->codec && !tried[index] && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            // One attempt per stream: a stream without a decoder stays so.
            tried[index] = true;
            sawVideo = true;
            first->codec = OpenDecoder(*stream->codecpar, limits);
            if (first->codec) {
                first->stream = packet->stream_index;
                sawKey = IntraOnly(stream->codecpar->codec_id);
            }
        }
        if (first->codec && packet->stream_index == first->stream) {
            // Until the first key picture, pictures would be decoded from
            // references that are not there: a recording cut in the middle
            // of a group starts at its next key picture.
            if (packet->flags & AV_PKT_FLAG_KEY) sawKey = true;
            // Trimmed for presentation (an edit list) is still a picture of
            // the camera.
            packet->flags &= ~AV_PKT_FLAG_DISCARD;
            if (sawKey) {
                // A packet too large to decode in time is not parsed either.
                if (size.Pixels() == 0 && Affordable(stream, 0, *packet, source, limits)) {
                    size = SizeBefore(stream, *packet);
                }
                if (!Affordable(stream, size.Pixels(), *packet, source, limits) ||
                    !held->Take(limits.pixels, size, limits, first->codec.get())) {
                    return FrameStatus::TimedOut;
                }
                gotPicture = DecodeInto(first->codec.get(), packet.get(), first->picture.get());
                // Not where pictures shown before the key picture may
                // follow it: the first of them is the first picture.
                if (!gotPicture && !goOn && (packet->flags & AV_PKT_FLAG_KEY) != 0 &&
                    !MayHaveLeadingPictures(*stream->codecpar, *packet)) {
                    gotPicture = DrainKey(first->codec.get(), first->picture.get());
                    if (!gotPicture) {
                        *drainFailed = true;
                        return FrameStatus::NoPicture;
                    }
                }
            }
        }
        av_packet_unref(packet.get());
    }
    if (!gotPicture && first->codec && !source.Expired()) {
        gotPicture = DecodeInto(first->codec.get(), nullptr, first->picture.get());
    }
    if (gotPicture) return FrameStatus::Ok;
    // Left to a decode that is not bounded so.
    if (source.Expired() || held->Bounded()) return FrameStatus::TimedOut;
    return sawVideo ? FrameStatus::NoPicture : FrameStatus::NotARecording;
}

// One reading of a recording up to its first picture. The picture goes
// before the pixels it holds are given back, and the demuxer after both.
struct Pass {
    Input input;
    PixelsHeld held;
    FirstPicture first;
};

// One reading of the recording open on `fd` from its start to its first
// picture, into `pass`.
FrameStatus ReadToFirstPicture(const std::string& path, int fd, const struct stat& info,
                               const Limits& limits, Clock::time_point deadline,
                               std::uint64_t maxBytes, Pass* pass, bool goOn, bool* drainFailed) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return FrameStatus::CannotOpen;
    Input& input = pass->input;
    input.source.fd = fd;
    input.source.size = static_cast<std::int64_t>(info.st_size);
    input.source.maxBytes = maxBytes;
    input.source.deadline = deadline;
    input.source.cancel = limits.cancel;
    input.source.stop = limits.stop;
    // A stop comes before anything is read.
    if (input.source.Expired()) return FrameStatus::TimedOut;
    const FrameStatus demuxing = OpenInput(path, &input);
    if (demuxing != FrameStatus::Ok) return demuxing;
    return DecodeFirstPicture(&input, limits, &pass->held, &pass->first, goOn, drainFailed);
}

// Opens the recording at `path`, open on `fd` (of `info`), from its start
// and decodes its first picture into a new `pass`, by `deadline` and within
// `maxBytes`; with `goOn`, leaving the decoder to decode on past it. A key
// picture that gives no clean picture when asked for at once (one that lost
// part of itself) is read again and decoded on as its pictures come, which
// the decoder's state after it cannot be made to repeat.
FrameStatus DecodeFirstPass(const std::string& path, int fd, const struct stat& info,
                            const Limits& limits, Clock::time_point deadline,
                            std::uint64_t maxBytes, std::unique_ptr<Pass>* pass,
                            bool goOn = false) {
    *pass = std::make_unique<Pass>();
    bool drainFailed = false;
    const FrameStatus first = ReadToFirstPicture(path, fd, info, limits, deadline, maxBytes,
                                                 pass->get(), goOn, &drainFailed);
    if (!drainFailed) return first;
    const std::uint64_t read = (*pass)->input.source.bytesRead;
    pass->reset();  // its pixels given back before they are taken again
    *pass = std::make_unique<Pass>();
    return ReadToFirstPicture(path, fd, info, limits, deadline,
                              read < maxBytes ? maxBytes - read : 0, pass->get(), true,
                              &drainFailed);
}

}  // namespace

// A recording open on its own descriptor, read up to its first picture.
struct KeptReading {
    std::string path;
    platform::FileDescriptor fd;
    struct stat info {};
    std::unique_ptr<Pass> pass;
    // What the first picture took: a later look on this reading is left
    // the time a fresh open would have had after it.
    Clock::duration firstTook{};
    // Whether the demuxer stands just past the first picture, as after a
    // fresh open; a later look from anywhere else reads from the start.
    bool fresh = false;
};

void KeptReadingDeleter::operator()(KeptReading* reading) const { delete reading; }

namespace {

// Whatever comes of a look, it came of this file if the file is the same
// once the look is over.
struct Unchanged {
    const KeptReading& reading;
    ContentIdentity* identity;
    ~Unchanged() {
        struct stat after;
        if (reading.fd.get() >= 0 && ::fstat(reading.fd.get(), &after) == 0 &&
            ContentIdentityFrom(after) == ContentIdentityFrom(reading.info)) {
            *identity = ContentIdentityFrom(reading.info);
        }
    }
};

// Opens the recording at `path` into `reading` and reads its first
// picture.
FrameStatus ReadFirst(const std::string& path, const Limits& limits, KeptReading* reading) {
    reading->path = path;
    const FrameStatus opened = OpenRegularFile(path, &reading->fd, &reading->info);
    if (opened != FrameStatus::Ok) return opened;
    if (reading->info.st_size == 0) return FrameStatus::NotARecording;
    // Before the demuxer sizes its index by them.
    if (!SampleTablesFit(reading->fd.get(), reading->info.st_size)) {
        return FrameStatus::NotARecording;
    }
    const Clock::time_point start = Clock::now();
    const FrameStatus decoded =
        DecodeFirstPass(path, reading->fd.get(), reading->info, limits, start + limits.maxTime,
                        limits.maxBytesRead, &reading->pass);
    reading->firstTook = Clock::now() - start;
    reading->fresh = decoded == FrameStatus::Ok;
    return decoded;
}

// Moves `reading`, whose first picture was read, on to the picture
// `limits.later` after it, with what a fresh open of the recording would
// have: the same bytes, and the time less what the first picture took.
FrameStatus ReadLater(KeptReading* reading, const Limits& limits) {
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + limits.maxTime;
    if (reading->fresh) {
        deadline -= reading->firstTook;
        Source& source = reading->pass->input.source;
        source.deadline = deadline;
        source.cancel = limits.cancel;
        source.stop = limits.stop;
    } else {
        const FrameStatus again =
            DecodeFirstPass(reading->path, reading->fd.get(), reading->info, limits, deadline,
                            limits.maxBytesRead, &reading->pass);
        if (again != FrameStatus::Ok) return again;
    }
    reading->fresh = false;
    std::unique_ptr<Pass>& pass = reading->pass;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return FrameStatus::NoPicture;
    const std::int64_t first = pass->first.picture->best_effort_timestamp;
    int tried = 0;
    KeySearch search =
        DecodeKeyLater(pass->input.format.get(), pass->first.codec.get(), pass->first.stream,
                       limits, pass->input.source, packet.get(), pass->first.picture.get(), &tried);
    if (search == KeySearch::NotFound && tried == 0) {
        search = DecodeFromKeyBefore(pass->input.format.get(), pass->first.codec.get(),
                                     pass->first.stream, limits, pass->input.source, first,
                                     packet.get(), pass->first.picture.get());
    }
    // A search cut short would leave the first picture, or one short of
    // the point, to decide: the look is refused instead.
    if (search == KeySearch::Refused) return FrameStatus::TimedOut;
    if (search == KeySearch::Found) return FrameStatus::Ok;
    // The picture at the point, decoded from the first picture on: the
    // recording read afresh, within what is left of the time and the bytes.
    const std::uint64_t read = pass->input.source.bytesRead;
    const std::uint64_t left = read < limits.maxBytesRead ? limits.maxBytesRead - read : 0;
    pass.reset();
    const FrameStatus again = DecodeFirstPass(reading->path, reading->fd.get(), reading->info,
                                              limits, deadline, left, &pass, true);
    // It gave its first picture before: what stands in the way now is the
    // budget.
    if (again != FrameStatus::Ok) return FrameStatus::TimedOut;
    if (!DecodeOn(pass->input.format.get(), pass->first.codec.get(), pass->first.stream, limits,
                  pass->input.source, kMostPicturesOn, packet.get(), pass->first.picture.get())) {
        return FrameStatus::TimedOut;
    }
    return FrameStatus::Ok;
}

FrameStatus ToFrameOf(const KeptReading& reading, const Limits& limits, Frame* frame) {
    return ToFrame(*reading.pass->first.picture, limits.maxFrameBytes, limits.forms, frame)
               ? FrameStatus::Ok
               : FrameStatus::NoPicture;
}

FrameStatus Decode(const std::string& path, const Limits& limits, Frame* frame,
                   ContentIdentity* identity, KeptReadingPtr* kept) {
    QuietLibraries();
    KeptReadingPtr reading(new KeptReading);
    FrameStatus status;
    {
        const Unchanged unchanged{*reading, identity};
        status = ReadFirst(path, limits, reading.get());
        if (status == FrameStatus::Ok && limits.later.count() > 0) {
            status = ReadLater(reading.get(), limits);
        }
        if (status == FrameStatus::Ok) status = ToFrameOf(*reading, limits, frame);
    }
    if (kept != nullptr && status == FrameStatus::Ok && limits.later.count() == 0) {
        *kept = std::move(reading);
    }
    return status;
}

}  // namespace

playerapi::FrameStatus DecodeFirstFrame(const std::string& path, const Limits& limits, Frame* frame,
                                        ContentIdentity* identity, KeptReadingPtr* kept) {
    ContentIdentity read;
    const playerapi::FrameStatus status = Decode(path, limits, frame, &read, kept);
    if (identity != nullptr) *identity = read;
    return status;
}

playerapi::FrameStatus DecodeLaterFrame(KeptReading* reading, const Limits& limits, Frame* frame,
                                        ContentIdentity* identity) {
    QuietLibraries();
    ContentIdentity read;
    FrameStatus status;
    {
        const Unchanged unchanged{*reading, &read};
        status = ReadLater(reading, limits);
        if (status == FrameStatus::Ok) status = ToFrameOf(*reading, limits, frame);
    }
    if (identity != nullptr) *identity = read;
    return status;
}

}  // namespace player

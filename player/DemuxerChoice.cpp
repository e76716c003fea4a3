#include "player/DemuxerChoice.h"

extern "C" {
#include <libavutil/avstring.h>
}

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace player {

const char* const kAcceptedDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpegts,flv,h264,hevc,m4v,mjpeg,mpeg,"
    "mpegvideo,asf";

namespace {

// The bytes FFmpeg's probe looks at first: a file it would recognise from
// these alone is recognised here from the same bytes.
constexpr int kFirstProbeBytes = 2048;

// Each accepted demuxer once (several names may belong to one demuxer).
const std::vector<const AVInputFormat*>& Accepted() {
    static const std::vector<const AVInputFormat*> accepted = [] {
        std::vector<const AVInputFormat*> formats;
        void* iterator = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&iterator)) {
            if (format->read_probe != nullptr &&
                av_match_list(format->name, kAcceptedDemuxers, ',') > 0) {
                formats.push_back(format);
            }
        }
        return formats;
    }();
    return accepted;
}

}  // namespace

const AVInputFormat* SureDemuxer(int fd) {
    std::array<std::uint8_t, kFirstProbeBytes + AVPROBE_PADDING_SIZE> bytes{};
    ssize_t got;
    do {
        got = ::pread(fd, bytes.data(), kFirstProbeBytes, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return nullptr;
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = bytes.data();
    probe.buf_size = static_cast<int>(got);
    const AVInputFormat* sure = nullptr;
    for (const AVInputFormat* format : Accepted()) {
        if (format->read_probe(&probe) < AVPROBE_SCORE_MAX) continue;
        if (sure != nullptr) return nullptr;
        sure = format;
    }
    return sure;
}

}  // namespace player

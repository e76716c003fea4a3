// Owners of FFmpeg's objects, each released by the library's own free
// function: the one place that knows how each is let go.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <memory>

namespace player {

struct CodecDeleter {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
// A demuxer's context, opened for reading.
struct FormatDeleter {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
// A muxer's context: its file is closed unless the format writes none.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* p) const {
        if (p->pb != nullptr && !(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
        avformat_free_context(p);
    }
};
// An I/O context of our own, with the buffer it was given.
struct IoDeleter {
    void operator()(AVIOContext* p) const {
        av_freep(&p->buffer);
        avio_context_free(&p);
    }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;

}  // namespace player

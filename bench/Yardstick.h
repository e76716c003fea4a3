// The yardstick of the benchmarks: the fastest honest loop that gets one
// picture out of a recording with FFmpeg, and nothing more.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

namespace bench {

// The yardstick: the fastest honest one-frame loop. A 32 KiB probe and no
// stream-information pass, a single-threaded decoder for the best video
// stream, packets fed from the first key picture until one picture comes out.
inline bool YardstickFirstFrame(const std::string& path) {
    AVFormatContext* format = avformat_alloc_context();
    format->probesize = 32 * 1024;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    bool got = false;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream >= 0 && (codec = avcodec_alloc_context3(decoder)) != nullptr &&
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0) {
        codec->thread_count = 1;
        if (avcodec_open2(codec, decoder, nullptr) >= 0) {
            bool keySeen = false;
            while (!got && av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream) {
                    keySeen = keySeen || (packet->flags & AV_PKT_FLAG_KEY) != 0;
                    if (keySeen && avcodec_send_packet(codec, packet) >= 0) {
                        got = avcodec_receive_frame(codec, frame) >= 0;
                    }
                }
                av_packet_unref(packet);
            }
            if (!got && avcodec_send_packet(codec, nullptr) >= 0) {
                got = avcodec_receive_frame(codec, frame) >= 0;
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return got;
}

}  // namespace bench

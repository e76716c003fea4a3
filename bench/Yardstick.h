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
// stream-information pass, a single-threaded decoder for the first video
// stream, packets fed from the first key picture until one picture comes
// out, the key picture's own asked for as soon as its packet is in. Streams that a container
// announces only with their first packet (FLV) are taken when that packet comes.
inline bool YardstickFirstFrame(const std::string& path) {
    AVFormatContext* format = avformat_alloc_context();
    format->probesize = 32 * 1024;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    bool got = false;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int stream = -1;
    bool keySeen = false;
    while (!got && av_read_frame(format, packet) >= 0) {
        const AVCodecParameters* parameters = format->streams[packet->stream_index]->codecpar;
        if (stream < 0 && parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
            if (decoder == nullptr) break;
            codec = avcodec_alloc_context3(decoder);
            if (codec == nullptr || avcodec_parameters_to_context(codec, parameters) < 0) break;
            codec->thread_count = 1;
            if (avcodec_open2(codec, decoder, nullptr) < 0) break;
            stream = packet->stream_index;
        }
        if (stream >= 0 && packet->stream_index == stream) {
            keySeen = keySeen || (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (keySeen && avcodec_send_packet(codec, packet) >= 0) {
                got = avcodec_receive_frame(codec, frame) >= 0;
                // A decoder that puts pictures back in their order holds
                // the key picture back for the few after it: asked for at
                // once, it comes out now.
                if (!got && (packet->flags & AV_PKT_FLAG_KEY) != 0 &&
                    avcodec_send_packet(codec, nullptr) >= 0) {
                    got = avcodec_receive_frame(codec, frame) >= 0;
                    if (!got) break;
                }
            }
        }
        av_packet_unref(packet);
    }
    if (!got && stream >= 0 && avcodec_send_packet(codec, nullptr) >= 0) {
        got = avcodec_receive_frame(codec, frame) >= 0;
    }
    av_packet_unref(packet);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return got;
}

}  // namespace bench

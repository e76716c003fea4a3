// Picture buffers that a thread's decoders share from one recording to the
// next.
//
// A fresh decoder gets fresh buffers for its pictures, allocated and zeroed
// for every recording: for a recorder's 1080p pictures several megabytes of
// memory written before a single one is decoded. Recordings of one recorder
// come one after the other at one size, so each thread keeps the buffers of
// the last picture sizes it decoded and hands them to the next decoder. A
// decoder writes every pixel of a picture it gives out clean; what a buffer
// held before (zeros, or another recording's picture) never shows.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace player {

// For AVCodecContext::get_buffer2 of a decoder used on the calling thread.
// Falls back to FFmpeg's own allocation for anything but video pictures of
// a decoder that takes buffers from outside.
int SharedPictureBuffer(AVCodecContext* codec, AVFrame* picture, int flags);

}  // namespace player

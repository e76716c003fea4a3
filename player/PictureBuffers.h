// Picture buffers that a thread's decoders share from one recording to the
// next.
//
// A fresh decoder gets fresh buffers for its pictures, allocated for every
// recording: for a recorder's 1080p pictures several megabytes of memory
// the system maps and clears anew before a single one is decoded. Recordings of one recorder
// come one after the other at one size, so each thread keeps the buffers of
// the last picture layouts it decoded and hands them to the next decoder.
// Not every decoder writes every pixel of a picture it gives out as clean
// (a slice lost from an H.265 picture is never written): a buffer is zeroed
// when it goes to a decoder, or a picture layout, other than the one it
// served last, so that each decoder sees exactly the buffers of its own that
// FFmpeg would give it, never another recording's pixels.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace player {

// Has `codec`, not yet opened, take its picture buffers from those its
// thread keeps. Falls back to FFmpeg's own allocation for anything but
// video pictures of a decoder that takes buffers from outside, and for
// pictures too large to keep.
void UseSharedPictureBuffers(AVCodecContext* codec);

}  // namespace player

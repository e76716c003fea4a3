// Which of the accepted demuxers reads a recording.
//
// FFmpeg's own probe asks every demuxer it has (a few hundred) about the
// first bytes, again with more bytes until one stands out. Most recorder
// exports name their container beyond doubt in their first bytes: when one
// accepted demuxer scores them as certain and no other accepted one does,
// that demuxer is taken at once; otherwise the full probe decides.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace player {

// The demuxers a recording may be read with, as FFmpeg's list of names.
// Formats that pull in other files or the network (playlists, concat lists,
// image sequences) are not among them.
extern const char* const kAcceptedDemuxers;

// The accepted demuxer the file's first bytes name beyond doubt; null when
// none or more than one does, or the bytes cannot be read. Reads with
// pread, so the file's offset stays where it is.
const AVInputFormat* SureDemuxer(int fd);

}  // namespace player

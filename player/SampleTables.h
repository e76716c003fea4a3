// A look at the sample tables of an ISO base media file (MP4, MOV, 3GP and
// their fragments) before the demuxer builds its index from them.
//
// The demuxer sizes its index by what the tables claim, from the header
// alone: a few kilobytes that claim a hundred million samples cost
// gigabytes and seconds before any data is read. Every sample takes at least
// one byte of the file, so tables that claim more samples than the file has
// bytes describe no recording. Reads through the descriptor only; stateless.
#pragma once

#include <cstdint>

namespace player {

// False when `fd` (a regular file of `fileSize` bytes) is an ISO base media
// file whose tables claim more samples than it can hold; true otherwise,
// files of other formats included.
bool SampleTablesFit(int fd, std::int64_t fileSize);

}  // namespace player

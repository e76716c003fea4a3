// Whether a key picture may have leading pictures: pictures sent after it
// in the stream that are shown before it.
//
// A decoder gives a recording's first picture soonest when asked for the key
// picture as soon as it is in, but where leading pictures that decode from
// the key picture alone follow it (H.265 clips cut at such a key picture),
// the first of them is the first picture shown, and the key picture must
// wait for them. Only H.265 names the kind of its key picture in the picture
// itself; elsewhere pictures shown before a recording's first key picture
// refer to pictures before it that the recording does not have.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavcodec/packet.h>
}

namespace player {

// False only when the key picture in `key`, of a stream of `parameters`,
// is of a kind that has no leading pictures; any packet it cannot read
// counts as one that may.
bool MayHaveLeadingPictures(const AVCodecParameters& parameters, const AVPacket& key);

}  // namespace player

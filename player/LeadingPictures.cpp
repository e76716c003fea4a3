#include "player/LeadingPictures.h"

#include <cstddef>
#include <cstdint>

namespace player {

namespace {

// H.265 NAL unit types (ITU-T H.265, table 7-1).
constexpr int kBlaWithoutLeading = 18;  // BLA_N_LP
constexpr int kIdrWithoutLeading = 20;  // IDR_N_LP
constexpr int kFirstNonPicture = 32;    // VPS and beyond carry no picture

int NalType(std::uint8_t header) { return (header >> 1) & 0x3F; }

// The type of the first NAL unit of `data` that carries a picture, in start
// codes (Annex B), or -1.
int FirstPictureTypeAnnexB(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = NalType(data[i + 3]);
        if (type < kFirstNonPicture) return type;
        i += 2;
    }
    return -1;
}

// The same in units each preceded by its length in `lengthSize` bytes.
int FirstPictureTypeSized(const std::uint8_t* data, std::size_t size, std::size_t lengthSize) {
    std::size_t at = 0;
    while (at + lengthSize < size) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + i];
        at += lengthSize;
        if (length == 0 || length > size - at) return -1;
        const int type = NalType(data[at]);
        if (type < kFirstNonPicture) return type;
        at += length;
    }
    return -1;
}

bool StartsWithStartCode(const std::uint8_t* data, std::size_t size) {
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

}  // namespace

bool MayHaveLeadingPictures(const AVCodecParameters& parameters, const AVPacket& key) {
    if (parameters.codec_id != AV_CODEC_ID_HEVC) return false;
    if (key.data == nullptr || key.size <= 0) return true;
    const std::uint8_t* data = key.data;
    const auto size = static_cast<std::size_t>(key.size);
    int type = -1;
    // A configuration record (hvcC) in the extra data means units with
    // their lengths; its 22nd byte says how many bytes a length takes.
    const bool sized = parameters.extradata != nullptr && parameters.extradata_size > 22 &&
                       parameters.extradata[0] == 1 && !StartsWithStartCode(data, size);
    if (sized) {
        type = FirstPictureTypeSized(data, size, (parameters.extradata[21] & 3) + 1u);
    } else {
        type = FirstPictureTypeAnnexB(data, size);
    }
    return type != kIdrWithoutLeading && type != kBlaWithoutLeading;
}

}  // namespace player

#include "player/SampleTables.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace player {

namespace {

// Boxes whose content is further boxes on the way to the sample tables.
constexpr std::array<const char*, 10> kContainers = {"moov", "trak", "mdia", "minf", "stbl",
                                                     "moof", "traf", "mvex", "edts", "dinf"};
// Boxes that may open such a file.
constexpr std::array<const char*, 11> kFirstBoxes = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                     "pnot", "styp", "moof", "sidx", "uuid"};
// Bounds of the walk itself, far above any recording's structure.
constexpr int kMaxDepth = 8;
constexpr int kMaxBoxes = 200000;

std::uint32_t BigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

template <std::size_t N>
bool IsOneOf(const char* type, const std::array<const char*, N>& types) {
    for (const char* candidate : types) {
        if (std::memcmp(type, candidate, 4) == 0) return true;
    }
    return false;
}

// Box headers lie close together: they are read a window of the file at a
// time, not one system call each.
constexpr std::int64_t kWindowBytes = 8 * 1024;

struct Walk {
    int fd;
    std::int64_t fileSize;
    std::uint64_t samples = 0;
    int boxes = 0;
    std::unique_ptr<unsigned char[]> window{new unsigned char[kWindowBytes]};
    std::int64_t windowAt = 0;
    std::int64_t windowBytes = 0;  // what the window holds from windowAt

    bool Read(std::int64_t offset, unsigned char* into, std::size_t size) {
        const auto wanted = static_cast<std::int64_t>(size);
        if (offset < windowAt || offset + wanted > windowAt + windowBytes) {
            ssize_t got;
            do {
                got = ::pread(fd, window.get(), kWindowBytes, offset);
            } while (got < 0 && errno == EINTR);
            windowAt = offset;
            windowBytes = got > 0 ? got : 0;
            if (wanted > windowBytes) return false;
        }
        std::memcpy(into, window.get() + (offset - windowAt), size);
        return true;
    }

    // The sample count a table box claims, or 0.
    std::uint64_t ClaimedSamples(const char* type, std::int64_t body, std::int64_t end) {
        unsigned char field[12];
        if (std::memcmp(type, "stsz", 4) == 0 || std::memcmp(type, "stz2", 4) == 0) {
            // version and flags, sample size (or field size), sample count
            if (body + 12 > end || !Read(body, field, 12)) return 0;
            return BigEndian32(field + 8);
        }
        if (std::memcmp(type, "trun", 4) == 0) {
            // version and flags, sample count
            if (body + 8 > end || !Read(body, field, 8)) return 0;
            return BigEndian32(field + 4);
        }
        return 0;
    }

    // Walks the boxes in [offset, end); false as soon as the tables claim
    // more samples than the file has bytes.
    bool Boxes(std::int64_t offset, std::int64_t end, int depth) {
        while (offset + 8 <= end && ++boxes <= kMaxBoxes) {
            unsigned char header[16];
            if (!Read(offset, header, 8)) return true;
            const char* type = reinterpret_cast<const char*>(header + 4);
            std::int64_t size = BigEndian32(header);
            std::int64_t headerSize = 8;
            if (size == 1) {
                if (!Read(offset + 8, header + 8, 8)) return true;
                const std::uint64_t large =
                    (std::uint64_t{BigEndian32(header + 8)} << 32) | BigEndian32(header + 12);
                size = large > static_cast<std::uint64_t>(end - offset)
                           ? end - offset
                           : static_cast<std::int64_t>(large);
                headerSize = 16;
            } else if (size == 0) {
                size = end - offset;  // to the end of its container
            }
            if (size < headerSize) return true;  // malformed: the demuxer decides
            const std::int64_t boxEnd = std::min(end, offset + size);
            samples += ClaimedSamples(type, offset + headerSize, boxEnd);
            if (samples > static_cast<std::uint64_t>(fileSize)) return false;
            if (depth < kMaxDepth && IsOneOf(type, kContainers) &&
                !Boxes(offset + headerSize, boxEnd, depth + 1)) {
                return false;
            }
            offset += size;
        }
        return true;
    }
};

}  // namespace

bool SampleTablesFit(int fd, std::int64_t fileSize) {
    Walk walk{fd, fileSize};
    unsigned char first[8];
    if (fileSize < 8 || !walk.Read(0, first, 8)) return true;
    if (!IsOneOf(reinterpret_cast<const char*>(first + 4), kFirstBoxes)) return true;
    return walk.Boxes(0, fileSize, 0);
}

}  // namespace player

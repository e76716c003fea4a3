#include "player/DemuxerChoice.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace player {
namespace {

using fixtures::RecordingPlan;
using fixtures::TempFolder;

// The demuxer FFmpeg's own probe picks for the file among all it has, read
// as the player reads it: through an I/O of its own, without a protocol.
const AVInputFormat* FullProbe(const std::string& path) {
    AVIOContext* raw = nullptr;
    if (avio_open(&raw, path.c_str(), AVIO_FLAG_READ) < 0) return nullptr;
    // Opened by the library with its file: closed by it, file and all.
    struct Closer {
        void operator()(AVIOContext* p) const { avio_closep(&p); }
    };
    const std::unique_ptr<AVIOContext, Closer> io(raw);
    const AVInputFormat* format = nullptr;
    if (av_probe_input_buffer2(io.get(), &format, path.c_str(), nullptr, 0, 2 << 20) < 0) {
        return nullptr;
    }
    return format;
}

const AVInputFormat* Sure(const std::string& path) {
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(fd.get(), 0) << path;
    return SureDemuxer(fd.get());
}

std::string NameOf(const AVInputFormat* format) { return format ? format->name : "(none)"; }

TEST(DemuxerChoiceTest, ASureChoiceIsTheOneTheFullProbeMakes) {
    TempFolder folder;
    std::vector<std::string> files;
    for (RecordingPlan plan : fixtures::SupportedFormats()) {
        for (const bool audioFirst : {false, true}) {
            if (audioFirst && plan.muxer != "mp4" && plan.muxer != "matroska") continue;
            plan.audioFirst = audioFirst;
            const std::string path =
                folder / (plan.muxer + "-" + plan.codec + (audioFirst ? "-audio" : "") +
                          fixtures::ExtensionFor(plan.muxer));
            fixtures::MustWriteRecording(path, plan);
            files.push_back(path);
        }
    }
    // The fuzzer's seeds, and what is no recording at all.
    const std::string corpus = std::string(KESTREL_SOURCE_DIR) + "/fuzz/corpus";
    if (DIR* listing = ::opendir(corpus.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.') files.push_back(corpus + "/" + entry->d_name);
        }
        ::closedir(listing);
    }
    fixtures::WriteFile(folder / "text.mp4", "not a recording, whatever its name says\n");
    files.push_back(folder / "text.mp4");
    // A sound file (not an accepted container, sure of itself) whose samples
    // are an H.264 stream: the raw stream's demuxer, only fairly sure of the
    // same bytes, must not be taken for it.
    RecordingPlan raw;
    raw.muxer = "h264";
    fixtures::MustWriteRecording(folder / "raw.h264", raw);
    const std::string stream = fixtures::ReadFile(folder / "raw.h264");
    const auto le32 = [](std::size_t value) {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
        return bytes;
    };
    const std::string pcm("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);
    const std::string wave =
        "WAVEfmt " + le32(pcm.size()) + pcm + "data" + le32(stream.size()) + stream;
    fixtures::WriteFile(folder / "sound.wav", "RIFF" + le32(wave.size()) + wave);
    files.push_back(folder / "sound.wav");
    std::set<std::string> sureOnes;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const AVInputFormat* sure = Sure(path);
        if (sure == nullptr) continue;
        EXPECT_EQ(NameOf(sure), NameOf(FullProbe(path)));
        sureOnes.insert(sure->name);
    }
    // A box of padding ahead of the file type takes up most of the bytes
    // looked at: the box after it, all that makes the container certain, is
    // still within them.
    const std::string mp4 = fixtures::ReadFile(files.front());
    std::string padding(8 + 1500, '\0');
    padding.replace(2, 6,
                    "\x05\xe4"
                    "free");  // 1508 bytes in all
    fixtures::WriteFile(folder / "padded.mp4", padding + mp4);
    EXPECT_EQ(NameOf(Sure(folder / "padded.mp4")), "mov,mp4,m4a,3gp,3g2,mj2");
    // The containers recorders export name themselves in their first bytes.
    for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "avi", "matroska,webm", "flv"}) {
        EXPECT_EQ(sureOnes.count(name), 1u) << name;
    }
}

TEST(DemuxerChoiceTest, WhatCannotBeReadIsLeftToTheFullProbe) {
    TempFolder folder;
    fixtures::WriteFile(folder / "empty.mp4", "");
    EXPECT_EQ(Sure(folder / "empty.mp4"), nullptr);
    EXPECT_EQ(SureDemuxer(-1), nullptr);
    // Bytes two accepted demuxers are both sure of: a RIFF header whose size
    // field reads as an MP4 box type. Neither may be taken without the full
    // probe, which takes neither.
    fixtures::WriteFile(folder / "both.avi", "RIFFmdatAVI LIST" + std::string(4096, '\0'));
    EXPECT_EQ(NameOf(Sure(folder / "both.avi")), "(none)");
    EXPECT_EQ(NameOf(FullProbe(folder / "both.avi")), "(none)");
    // The offset of the descriptor stays where the demuxer will begin.
    RecordingPlan plan;
    const std::string path = folder / "whole.mp4";
    fixtures::MustWriteRecording(path, plan);
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_NE(SureDemuxer(fd.get()), nullptr);
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
}

}  // namespace
}  // namespace player

#include "player/DemuxerChoice.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"
#include "player/LibavHandles.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace player {
namespace {

using fixtures::RecordingPlan;
using fixtures::TempFolder;

// The demuxer FFmpeg's own probe picks for the file among all it has, read
// as the player reads it: through an I/O of its own, without a protocol.
const AVInputFormat* FullProbe(const std::string& path) {
    AVIOContext* io = nullptr;
    if (avio_open(&io, path.c_str(), AVIO_FLAG_READ) < 0) return nullptr;
    const AVInputFormat* format = nullptr;
    const int probed = av_probe_input_buffer2(io, &format, path.c_str(), nullptr, 0, 2 << 20);
    // Opened by a protocol: closed by it, the protocol's own state with it.
    avio_closep(&io);
    return probed < 0 ? nullptr : format;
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
    std::set<std::string> sureOnes;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const AVInputFormat* sure = Sure(path);
        if (sure == nullptr) continue;
        EXPECT_EQ(NameOf(sure), NameOf(FullProbe(path)));
        sureOnes.insert(sure->name);
    }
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

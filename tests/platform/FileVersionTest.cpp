// A verdict kept for a recording is kept only for the very file it was made
// from: any change to it, or another file at its name, is another version.
#include "platform/FileVersion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/Folder.h"
#include "tests/fixtures/TempFolder.h"

namespace platform {
namespace {

// Different bytes all through: a change anywhere shows in the first ones.
std::string Contents(char seed, std::size_t bytes) {
    std::string data(bytes, '\0');
    // Cast to char, i * 7 alone would repeat every 256 bytes; adding i / 251 moves each later run
    // by one more, e.g. seed 'a' gives 'a' at byte 0 and 'h' at byte 1.
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
    return data;
}

TEST(FileVersionTest, OnlyTheFileAsItWasIsUnchanged) {
    const std::string name = "rec.mp4";
    // Three times kHeadBytes, so the file runs beyond kHeadBytes and a rewrite changes bytes on
    // both sides of that mark.
    const std::string contents = Contents('a', 3 * FileVersion::kHeadBytes);
    const struct {
        const char* what;
        std::function<void(const std::string& path)> change;
        bool unchanged;
    } cases[] = {
        {"looked at again", [](const std::string&) {}, true},
        {"grown", [&](const std::string& path) { fixtures::WriteFile(path, contents + "more"); },
         false},
        {"rewritten in place, the same size and times",
         [&](const std::string& path) {
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             fixtures::WriteFile(path, Contents('b', contents.size()));
             // Access and change times are put back, so size and times match the first look and
             // only the content differs; utimensat still moves the inode's change time.
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         false},
        {"given other rights", [](const std::string& path) { ::chmod(path.c_str(), 0600); }, false},
        {"renamed over by a copy",
         [&](const std::string& path) {
             fixtures::WriteFile(path + ".copy", contents);
             // The rename puts a different inode at the same name, holding the same bytes.
             ASSERT_EQ(std::rename((path + ".copy").c_str(), path.c_str()), 0);
         },
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case gets its own folder and file, so one case's change never reaches the next.
        const fixtures::TempFolder root;
        const std::string path = root / name;
        fixtures::WriteFile(path, contents);
        const Folder folder = Folder::Open(root.path());
        const std::optional<FileVersion> examined = FileVersion::Of(folder, name);
        ASSERT_TRUE(examined.has_value());
        test.change(path);
        const std::optional<FileVersion> later = FileVersion::Of(folder, name);
        ASSERT_TRUE(later.has_value());
        // The later version is compared with the mark taken from the first look; only the case
        // with no change at all counts as unchanged.
        EXPECT_EQ(later->Unchanged(examined->Marked()), test.unchanged);
    }
}

}  // namespace
}  // namespace platform

#include "platform/Paths.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The folder a path lies in, however the path is spelt: a folder's path
// given with slashes at its end ("result/") is a name in its parent, not
// the parent itself.
TEST(PathsTest, TheParentFolderOfEverySpellingOfAPath) {
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"name", "."},   {"name/", "."}, {"a/b", "a"},           {"a/b/", "a"},
        {"a//b//", "a"}, {"/a", "/"},    {"/a/", "/"},           {"/", "/"},
        {"//", "/"},     {"", "."},      {"/x/y/z.mp4", "/x/y"}, {"../r/", ".."},
    };
    for (const auto& c : cases) EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace platform

// The user's settings: read back as written, anything else read as nothing,
// and nothing but the program's own earlier file ever replaced.
#include "platform/UserSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/TempFolder.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::WriteFile;
using Names = std::vector<std::string>;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(UserSettingsTest, WrittenSettingsAreReadBackAndRewritten) {
    TempFolder root;
    // The configuration folder and what lies above it are missing: made
    // for this user alone.
    const std::string home = root / "config/deeper";
    EXPECT_TRUE(ReadUserSettings(home).empty());
    ASSERT_EQ(WriteUserSettings(home, {{"rule", "recommended"}, {"other-key", "v1.2"}}), 0);
    EXPECT_EQ(ReadUserSettings(home), (Settings{{"rule", "recommended"}, {"other-key", "v1.2"}}));
    for (const std::string& folder : {root / "config", home, home + "/kestrelSort"}) {
        EXPECT_EQ(ModeOf(folder) & 07777, 0700u) << folder;
    }
    const std::string file = home + "/kestrelSort/kestrelSort.conf";
    EXPECT_EQ(ModeOf(file) & 07777, 0600u);

    // The earlier file is replaced whole; nothing else stays behind.
    ASSERT_EQ(WriteUserSettings(home + "/", {{"rule", "window"}}), 0);
    EXPECT_EQ(ReadUserSettings(home), (Settings{{"rule", "window"}}));
    EXPECT_EQ(ListFolder(home + "/kestrelSort"), Names{"kestrelSort.conf"});

    // What would not be read back is not written.
    for (const Settings& bad : {Settings{{"Rule", "x"}}, Settings{{"rule", "a b"}},
                                Settings{{"rule", ""}}, Settings{{"k", std::string(5000, 'x')}}}) {
        EXPECT_EQ(WriteUserSettings(home, bad), EINVAL);
    }
    EXPECT_EQ(ReadUserSettings(home), (Settings{{"rule", "window"}}));
}

// Whatever lies at the file's name that is not a well-formed settings file
// of this user within the limit reads as no settings at all, at once.
TEST(UserSettingsTest, AnythingElseReadsAsNoSettings) {
    const struct {
        const char* what;
        std::function<void(const std::string& path)> plant;
    } cases[] = {
        {"garbage",
         [](const std::string& p) {
             WriteFile(p,
                       "\x7f"
                       "ELF\x01\x02 binary\n");
         }},
        {"a line without a value", [](const std::string& p) { WriteFile(p, "rule\n"); }},
        {"a key in capitals", [](const std::string& p) { WriteFile(p, "Rule=window\n"); }},
        {"a value with a space", [](const std::string& p) { WriteFile(p, "rule=a b\n"); }},
        {"a key twice", [](const std::string& p) { WriteFile(p, "rule=a\nrule=b\n"); }},
        {"a NUL", [](const std::string& p) { WriteFile(p, std::string("rule=a\0b\n", 9)); }},
        {"too long",
         [](const std::string& p) {
             WriteFile(p, "rule=recommended\n" + std::string(kSettingsLimit, '#'));
         }},
        {"another user's file",
         [](const std::string& p) {
             WriteFile(p, "rule=recommended\n");
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }},
        {"a link to a settings file",
         [](const std::string& p) {
             WriteFile(p + ".real", "rule=recommended\n");
             ASSERT_EQ(::symlink((p + ".real").c_str(), p.c_str()), 0);
         }},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        ASSERT_EQ(::mkdir((home / "kestrelSort").c_str(), 0700), 0);
        c.plant(home / "kestrelSort/kestrelSort.conf");
        EXPECT_TRUE(ReadUserSettings(home.path()).empty());
    }
    // Comments and blank lines are no settings, and harm none.
    TempFolder home;
    ASSERT_EQ(::mkdir((home / "kestrelSort").c_str(), 0700), 0);
    WriteFile(home / "kestrelSort/kestrelSort.conf", "# a note\n\nrule=window");
    EXPECT_EQ(ReadUserSettings(home.path()), (Settings{{"rule", "window"}}));
}

// A link or another user's entry planted at the file's name or at the
// folder's is never followed, replaced or written into: the settings are
// simply not written.
TEST(UserSettingsTest, PlantedEntriesAreLeftAlone) {
    const struct {
        const char* what;
        const char* at;  // "file" or "folder"
        std::function<void(const TempFolder& root, const std::string& path)> plant;
        int error;
    } cases[] = {
        {"a link to a file elsewhere", "file",
         [](const TempFolder& root, const std::string& p) {
             WriteFile(root / "elsewhere", "rule=recommended\n");
             ASSERT_EQ(::symlink((root / "elsewhere").c_str(), p.c_str()), 0);
         },
         ELOOP},
        {"a dangling link", "file",
         [](const TempFolder& root, const std::string& p) {
             ASSERT_EQ(::symlink((root / "elsewhere").c_str(), p.c_str()), 0);
         },
         ELOOP},
        {"another user's file", "file",
         [](const TempFolder&, const std::string& p) {
             WriteFile(p, "rule=recommended\n");
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         EEXIST},
        {"a FIFO", "file",
         [](const TempFolder&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         EEXIST},
        {"a link to a folder elsewhere", "folder",
         [](const TempFolder& root, const std::string& p) {
             ASSERT_EQ(::mkdir((root / "elsewhere").c_str(), 0700), 0);
             WriteFile(root / "elsewhere/kestrelSort.conf", "rule=recommended\n");
             ASSERT_EQ(::symlink((root / "elsewhere").c_str(), p.c_str()), 0);
         },
         ELOOP},
        {"another user's folder", "folder",
         [](const TempFolder&, const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
             WriteFile(p + "/kestrelSort.conf", "rule=recommended\n");
             ASSERT_EQ(::chown((p + "/kestrelSort.conf").c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         EPERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder root;
        const std::string home = root / "config";
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        const std::string folder = home + "/kestrelSort";
        if (std::string(c.at) == "file") {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        }
        const std::string planted =
            std::string(c.at) == "file" ? folder + "/kestrelSort.conf" : folder;
        c.plant(root, planted);
        const Names before = ListFolder(root.path());
        const Names inFolder = ListFolder(folder);
        const mode_t type = ModeOf(planted) & S_IFMT;

        EXPECT_EQ(WriteUserSettings(home, {{"rule", "window"}}), c.error);
        EXPECT_TRUE(ReadUserSettings(home).empty());
        EXPECT_EQ(ModeOf(planted) & S_IFMT, type);
        EXPECT_EQ(ListFolder(root.path()), before);
        EXPECT_EQ(ListFolder(folder), inFolder);  // no temporary left
        if (Exists(root / "elsewhere/kestrelSort.conf")) {
            EXPECT_EQ(ReadFile(root / "elsewhere/kestrelSort.conf"), "rule=recommended\n");
        }
        if (S_ISREG(type)) {
            EXPECT_EQ(ReadFile(planted), "rule=recommended\n");
        }
    }
}

// Folders are made only inside folders of this user: a program run by root
// with another user's HOME leaves nothing of its own there.
TEST(UserSettingsTest, NoFolderIsMadeInAnotherUsersFolder) {
    TempFolder root;
    const std::string home = root / "config";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    EXPECT_EQ(WriteUserSettings(home, {{"rule", "window"}}), EPERM);
    EXPECT_EQ(ListFolder(home), Names{});
}

}  // namespace
}  // namespace platform

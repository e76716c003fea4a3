// Contact sheets: what they show, and that a sheet never replaces a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli/ContactSheets.h"
#include "tests/cli/CliRun.h"
#include "tests/fixtures/ExfatMount.h"

namespace {

using namespace clirun;

// Contact sheets from the pictures the scan grabbed: a sheet a sample with
// a tile for each of its recordings, one for the unmatched, a full sheet
// going on in a second; the sheets decode, their size follows from the
// layout for the number of tiles, and a dry run changes nothing else.
TEST(CliTest, ContactSheetsShowWhatWentWhere) {
    using cli::SheetLayout;
    CliSet set(6, 150);  // each camera: 2 recordings and 50 more names of one
    const std::string sheets = set.root / "sheets";
    const auto before = Snapshot(set.root.path());
    // Two samples only: camera 2's recordings match none.
    const Outcome run =
        Finish(Start({"--sample", set.samples[0], "--sample", set.samples[1], "--scan", set.scan,
                      "--result", set.result, "--contact-sheet", sheets, "--dry-run"},
                     set.root.path()),
               set.root.path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto after = Snapshot(set.root.path());
    after.erase(set.root / ".out");
    after.erase(set.root / ".err");
    for (auto entry = after.begin(); entry != after.end();) {
        entry = entry->first.rfind(sheets, 0) == 0 ? after.erase(entry) : std::next(entry);
    }
    EXPECT_EQ(after, before);

    std::map<int, int> tilesOf;
    for (const auto& [name, camera] : set.cameraOf) ++tilesOf[camera];
    const int perPage = SheetLayout::kColumns * SheetLayout::kRowsPerPage;
    ASSERT_GT(tilesOf[0], perPage);
    struct Expected {
        std::string file;
        int header;
        int tiles;
    };
    std::vector<Expected> expected;
    for (int camera = 0; camera < 3; ++camera) {
        const std::string sheet = camera < 2 ? "样本-" + std::to_string(camera + 1) : "未匹配";
        const int header =
            camera < 2 ? SheetLayout::kSampleHeaderHeight : SheetLayout::kTitleHeaderHeight;
        for (int page = 0, left = tilesOf[camera]; left > 0; ++page, left -= perPage) {
            expected.push_back({sheet + (page == 0 ? "" : "-" + std::to_string(page + 1)) + ".png",
                                header, std::min(left, perPage)});
        }
    }
    Names files;
    for (const auto& sheet : expected) files.push_back(sheet.file);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(fixtures::ListFolder(sheets), files);
    for (const auto& sheet : expected) {
        SCOPED_TRACE(sheet.file);
        int width = 0;
        int height = 0;
        ASSERT_TRUE(DecodePng(sheets + "/" + sheet.file, &width, &height)) << "does not decode";
        EXPECT_EQ(width, SheetLayout::kWidth);
        EXPECT_EQ(height, SheetLayout::Height(sheet.header, sheet.tiles));
    }
}

// What lies at a sheet's name (a user's picture, a link planted to a
// recording elsewhere), also as a disk blind to case compares names, is
// refused before anything is made, dry run or not.
TEST(CliTest, ASheetFolderHoldingASheetsNameIsRefused) {
    const struct {
        const char* what;
        const char* name;  // taken in the sheet folder
        bool link;         // by a link to a recording, else by a file
    } takers[] = {
        {"a file", "未匹配.png", false},
        {"a link", "样本-1.png", true},
        {"a named camera's later page", "Gate-2.png", false},
        // One file with Gate.png where case is not told (exFAT, shares).
        {"a named camera's sheet in other letters' case", "GATE.PNG", false},
    };
    for (const bool dryRun : {false, true}) {
        for (const auto& taker : takers) {
            SCOPED_TRACE(std::string(dryRun ? "dry run, " : "") + taker.what);
            CliSet set(3);
            const std::string sheets = set.root / "sheets";
            ASSERT_EQ(::mkdir(sheets.c_str(), 0777), 0);
            const std::string victim = set.root / "victim.mp4";
            fixtures::WriteFile(victim, "a recording");
            const std::string taken = sheets + "/" + taker.name;
            if (taker.link) {
                ASSERT_EQ(::symlink(victim.c_str(), taken.c_str()), 0);
            } else {
                fixtures::WriteFile(taken, "a user's picture");
            }
            fixtures::WriteFile(set.root / "gate.mp4", fixtures::ReadFile(set.samples[0]));
            fixtures::WriteFile(set.root / "cameras.toml",
                                "[[camera]]\nname = \"Gate\"\nsample = \"gate.mp4\"\n");
            Names arguments = set.Arguments();
            arguments.insert(arguments.end(),
                             {"--contact-sheet", sheets, "--cameras", set.root / "cameras.toml"});
            if (dryRun) arguments.push_back("--dry-run");
            const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find("never replaces a file"), std::string::npos) << run.err;
            EXPECT_EQ(fixtures::ReadFile(victim), "a recording");
            EXPECT_EQ(fixtures::ListFolder(sheets).size(), 1u);
            EXPECT_FALSE(fixtures::Exists(set.result));
        }
    }
}

// On a disk that has neither links nor a rename that refuses to replace
// (exFAT on a share that renames only plainly) a sheet's name is claimed by
// a placeholder before the sheet is renamed onto it. A file that takes the
// name just before the claim keeps it, whole, and the sheet is said as not
// drawn. The run is stopped as it makes the placeholder.
TEST(CliTest, ASheetsNameTakenAsItIsClaimedKeepsItsFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs mounts";
    CliSet set(3);
    fixtures::ExfatMount disk(set.root / "disk", 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string sheets = set.root / "disk/sheets";
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--contact-sheet", sheets});
    const pid_t run = Start(
        arguments, set.root.path(), -1,
        {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_RENAME_PLAIN=1",
         "KESTREL_STOP_AT=openat:/sheets/样本-1.png", "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before placing its first sheet";
    bool claimed = false;
    for (const std::string& name : HiddenIn(sheets)) {
        claimed = claimed || name.rfind(".kestrelSort-name-", 0) == 0;
    }
    if (!claimed) ::kill(run, SIGKILL);
    ASSERT_TRUE(claimed) << "stopped elsewhere than at the claim of the name";
    const std::string taken = sheets + "/样本-1.png";
    fixtures::WriteFile(taken, "a user's picture");

    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_NE(ended.status, 0) << ended.err;
    EXPECT_NE(ended.err.find("exists and is left alone"), std::string::npos) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(taken) == "a user's picture") << "the sheet took its place";
    EXPECT_TRUE(HiddenIn(sheets).empty());
}

}  // namespace

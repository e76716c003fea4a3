// The cameras file as the options take it: what only the parsed options
// show (a watch's times, a re-reading of the file), which no single scan
// of the program does.
#include "cli/CamerasFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CamerasFileMerge.h"
#include "cli/OptionParser.h"
#include "cli/Options.h"
#include "tests/fixtures/TempFolder.h"

namespace cli {
namespace {

using Names = std::vector<std::string>;

TEST(CamerasFileTest, AFolderMadeFromANameKeepsEveryCharacterButSlashesAndControls) {
    const struct {
        const char* name;
        const char* folder;
    } cases[] = {
        {"Front door", "Front door"},
        {" ..Yard/west\t. ", "Yard-west-"},
        {"门口 (北)", "门口 (北)"},
        // The second set of control characters, in UTF-8, and letters whose
        // second byte lies in the same range.
        {"a\xc2\x85z", "a-z"},
        {"\xc3\x84pfel \xc4\x80", "\xc3\x84pfel \xc4\x80"},
        {"v1.2", "v1.2"},
        {" . .. ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderFromName(c.name), c.folder);
    }
}

// Folders that differ only in case are one folder on the disks results
// often go to (exFAT, shares, casefold ext4): two cameras there would share
// it, so the file is refused, whatever the letters' script and however the
// disk folds them (exFAT's final sigma, ext4's sharp s and accents).
TEST(CamerasFileTest, FoldersThatDifferOnlyInCaseAreOneFolder) {
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"Gate", "gate"},       {"Yard", "YARD"},           {"Ärztehaus", "ärztehaus"},
                 {"Ωmega", "ωmega"},     {"ΝΟΤΙΟΣ", "νοτιος"},       {"Straße", "STRASSE"},
                 {"Gate", "Ga\u200bte"}, {"Caf\u00e9", "Cafe\u0301"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.second);
        fixtures::TempFolder root;
        const std::string file = root / "cameras.toml";
        fixtures::WriteFile(file, std::string("[[camera]]\nname = \"") + test.first +
                                      "\"\nsample = \"/g.mp4\"\n[[camera]]\nname = \"" +
                                      test.second + "\"\nsample = \"/h.mp4\"\n");
        CamerasFile read;
        std::string error;
        EXPECT_FALSE(ReadCamerasFile(file, &read, &error));
        EXPECT_NE(error.find(":4: "), std::string::npos) << error;
        EXPECT_NE(error.find("of the camera on line 1"), std::string::npos) << error;
        EXPECT_NE(error.find("upper from lower case"), std::string::npos) << error;
    }
    // Other letters are other folders.
    fixtures::TempFolder root;
    const std::string file = root / "cameras.toml";
    fixtures::WriteFile(file,
                        "[[camera]]\nname = \"Gate 1\"\nsample = \"/g.mp4\"\n"
                        "[[camera]]\nname = \"Gate 2\"\nsample = \"/h.mp4\"\n");
    CamerasFile read;
    std::string error;
    EXPECT_TRUE(ReadCamerasFile(file, &read, &error)) << error;
}

// The file's settings stand where the command line gave none, the command
// line's where it did; relative paths are the file's folder's.
TEST(CamerasFileTest, TheFilesSettingsFillInWhatTheCommandLineLeftOut) {
    fixtures::TempFolder root;
    const std::string file = root / "cameras.toml";
    fixtures::WriteFile(file,
                        "scan-folder = \"in\"\n"
                        "result-folder = \"/srv/out\"\n"
                        "report = \"report.csv\"\n"
                        "rule = \"classic\"\n"
                        "settle = 5\n"
                        "rescan = 2.5\n"
                        "propose-every = 12\n"
                        "[[camera]]\n"
                        "name = \"Gate\"\n"
                        "sample = \"gate.mp4\"\n");
    Options fromFile;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--cameras", file}, &fromFile, &error)) << error;
    EXPECT_EQ(fromFile.scanFolder, root / "in");
    EXPECT_EQ(fromFile.resultFolder, "/srv/out");
    EXPECT_EQ(fromFile.reportPath, root / "report.csv");
    EXPECT_STREQ(fromFile.rule->Name(), "classic");
    EXPECT_EQ(fromFile.settleSeconds, 5);
    EXPECT_EQ(fromFile.rescanSeconds, 2.5);
    EXPECT_EQ(fromFile.proposeEveryHours, 12);
    EXPECT_EQ(fromFile.samples, Names{root / "gate.mp4"});

    Options given;
    ASSERT_TRUE(ParseOptions(
        {"--scan", "s", "--result", "r", "--report", "x.csv", "--match", "layout", "--watch",
         "--settle", "7", "--rescan", "9", "--propose-every", "0", "--cameras", file},
        &given, &error))
        << error;
    EXPECT_EQ(given.scanFolder, "s");
    EXPECT_EQ(given.resultFolder, "r");
    EXPECT_EQ(given.reportPath, "x.csv");
    EXPECT_STREQ(given.rule->Name(), "layout");
    EXPECT_EQ(given.settleSeconds, 7);
    EXPECT_EQ(given.rescanSeconds, 9);
    EXPECT_EQ(given.proposeEveryHours, 0);
}

// The file's cameras come first and --also stays with its --sample; a file
// read again replaces only its own cameras.
TEST(CamerasFileTest, TheFilesCamerasAreReplacedAndTheCommandLinesKept) {
    fixtures::TempFolder root;
    const std::string file = root / "cameras.toml";
    fixtures::WriteFile(file, "[[camera]]\nname = \"Gate\"\nsample = \"/g.mp4\"\n");
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--sample", "/s1.mp4", "--cameras", file, "--also", "/s1b.mp4",
                              "--sample", "/s2.mp4", "--scan", "s", "--result", "r"},
                             &options, &error))
        << error;
    EXPECT_EQ(options.samples, (Names{"/g.mp4", "/s1.mp4", "/s2.mp4"}));
    EXPECT_EQ(options.cameraFolders, (Names{"Gate", "", ""}));
    EXPECT_EQ(options.morePictures, (std::vector<Names>{{}, {"/s1b.mp4"}, {}}));
    EXPECT_EQ(SampleName(options, 0), "the sample of Gate");
    EXPECT_EQ(SampleName(options, 2), "sample 2");

    CamerasFile reread;
    reread.cameras = {{"Yard", "yard", "/y.mp4", {"/y2.mp4"}, 1},
                      {"Door", "door", "/d.mp4", {}, 5}};
    ASSERT_TRUE(ApplyCamerasFile(reread, &options, &error)) << error;
    EXPECT_EQ(options.samples, (Names{"/y.mp4", "/d.mp4", "/s1.mp4", "/s2.mp4"}));
    EXPECT_EQ(options.cameraFolders, (Names{"yard", "door", "", ""}));
    EXPECT_EQ(options.morePictures, (std::vector<Names>{{"/y2.mp4"}, {}, {"/s1b.mp4"}, {}}));

    // A file emptied of cameras with no --sample beside it leaves nothing to
    // sort by: refused, and the cameras stay.
    Options alone;
    ASSERT_TRUE(ParseOptions({"--cameras", file, "--scan", "s", "--result", "r"}, &alone, &error));
    EXPECT_FALSE(ApplyCamerasFile(CamerasFile(), &alone, &error));
    EXPECT_NE(error.find("no camera"), std::string::npos) << error;
    EXPECT_EQ(alone.samples, Names{"/g.mp4"});

    // --also belongs to a --sample, never to a camera of the file.
    Options stray;
    error.clear();
    EXPECT_FALSE(ParseOptions(
        {"--cameras", file, "--also", "/x.mp4", "--scan", "s", "--result", "r"}, &stray, &error));
    EXPECT_NE(error.find("needs a --sample before it"), std::string::npos) << error;
}

}  // namespace
}  // namespace cli

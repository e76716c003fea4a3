// --propose: what the cameras left in the scan folder, proposed as a new
// camera or a further picture of a camera, written into proposal folders;
// nothing moved, no cameras file changed, nothing planted followed or
// replaced, and a pasted proposal that loads and takes its recordings.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/fixtures/ExfatMount.h"
#include "tests/fixtures/Recordings.h"

namespace {

using namespace clirun;

// A scan folder and samples of the fixtures' cameras 0, 1 and 2.
struct ProposalSet {
    ProposalSet() {
        ::mkdir(scan.c_str(), 0777);
        ::mkdir(samples.c_str(), 0777);
    }
    // The sample of `camera`, by day or by a grainy infrared night.
    std::string Sample(int camera, bool night) {
        fixtures::RecordingPlan plan;
        plan.camera = camera;
        plan.moment = 100;
        plan.night = night;
        plan.grain = night ? 30 : 0;
        const std::string path =
            samples + "/camera" + std::to_string(camera) + (night ? "-night" : "") + ".mp4";
        fixtures::MustWriteRecording(path, plan);
        return path;
    }
    // `count` daytime recordings of `camera` in the scan folder.
    void Recordings(int camera, int count, int blackFrames = 0, int screenFrames = 0) {
        for (int moment = 1; moment <= count; ++moment) {
            fixtures::RecordingPlan plan;
            plan.camera = camera;
            plan.moment = moment;
            plan.frames = 3;
            plan.blackFrames = blackFrames;
            plan.screenFrames = screenFrames;
            fixtures::MustWriteRecording(
                scan + "/cam" + std::to_string(camera) + "-" + std::to_string(blackFrames) + "-" +
                    std::to_string(screenFrames) + "-m" + std::to_string(moment) + ".mp4",
                plan);
        }
    }
    // `names` (as written in the file, TOML escapes and all) stand for
    // "Camera N" where given.
    std::string Cameras(const std::vector<std::string>& paths, const Names& names = {}) {
        std::string text = "scan-folder = \"" + scan + "\"\nresult-folder = \"" + result + "\"\n";
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string name = i < names.size() ? names[i] : "Camera " + std::to_string(i);
            text += "\n[[camera]]\nname = \"" + name + "\"\nsample = \"" + paths[i] + "\"\n";
        }
        fixtures::WriteFile(camerasFile, text);
        return camerasFile;
    }
    Outcome Propose(Names extra = {}) {
        Names arguments{"--propose", "--cameras", camerasFile, "--proposals", proposals};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Finish(Start(arguments, root.path()), root.path());
    }

    fixtures::TempFolder root;
    std::string scan = root / "scan";
    std::string samples = root / "samples";
    std::string result = root / "result";
    std::string proposals = root / "proposals";
    std::string camerasFile = root / "cameras.toml";
};

// A camera without a sample, three or more of its recordings: proposed as a
// new camera with its most central recording copied as the sample. A
// camera whose view changed (sampled at night, seen by day now) just beyond
// its threshold: a new camera as well, pasted as it is, with the further
// picture of that camera offered in a comment for whoever sees on the sheet
// that it is the same camera. Either way nothing moves, the cameras file
// stays as it was, and the snippet pasted into it (the further picture
// taken out of its comment) loads and takes every recording of the group,
// also where the copy's path holds a quote and a backslash.
TEST(ProposalsTest, ANewCameraAndAChangedOneAreProposedAndTheirSnippetsTakeTheirRecordings) {
    const struct {
        const char* what;
        bool night;   // camera 1's sample is of its night view
        int unseen;   // whose recordings lie in the scan folder
        int cameras;  // how many cameras the file names, from 0
        const char* kind;
        const char* proposals;  // the proposals folder's name
    } cases[] = {
        {"camera 2 has no sample", false, 2, 2, "[[camera]]", "proposals"},
        {"camera 1 sampled at night, seen by day", true, 1, 3, "# also = [", "proposals"},
        {"camera 2 has no sample, proposals named with a quote and a backslash", false, 2, 2,
         "[[camera]]", "pro\"po\\sals"},
        {"camera 1 changed, proposals named with a quote and a backslash", true, 1, 3, "# also = [",
         "pro\"po\\sals"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProposalSet set;
        set.proposals = set.root / c.proposals;
        std::vector<std::string> samples;
        for (int camera = 0; camera < c.cameras; ++camera) {
            samples.push_back(set.Sample(camera, c.night && camera == 1));
        }
        set.Recordings(c.unseen, 4);
        set.Cameras(samples);
        const std::string camerasBefore = fixtures::ReadFile(set.camerasFile);
        const auto scanBefore = Snapshot(set.scan);

        const Outcome run = set.Propose();
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        EXPECT_NE(run.out.find("1 proposal waits"), std::string::npos) << run.out;
        EXPECT_EQ(Snapshot(set.scan), scanBefore);
        EXPECT_EQ(fixtures::ReadFile(set.camerasFile), camerasBefore);
        EXPECT_FALSE(fixtures::Exists(set.result));
        ASSERT_EQ(fixtures::ListFolder(set.proposals), Names{"proposal-1"});
        const std::string own = set.proposals + "/proposal-1";
        const Names files = fixtures::ListFolder(own);
        ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
        std::string sheet;
        for (const std::string& file : files) {
            if (file != "camera.toml" && file != "sample.mp4") sheet = file;
        }
        EXPECT_TRUE(fixtures::Exists(own + "/camera.toml"));
        EXPECT_TRUE(fixtures::Exists(own + "/sample.mp4"));
        int width = 0;
        int height = 0;
        EXPECT_TRUE(DecodePng(own + "/" + sheet, &width, &height)) << sheet;
        const std::string snippet = fixtures::ReadFile(own + "/camera.toml");
        EXPECT_NE(snippet.find(c.kind), std::string::npos) << snippet;
        // The copy is one of the group's recordings, byte for byte.
        bool copied = false;
        for (const std::string& name : fixtures::ListFolder(set.scan)) {
            copied = copied || fixtures::ReadFile(set.scan + "/" + name) ==
                                   fixtures::ReadFile(own + "/sample.mp4");
        }
        EXPECT_TRUE(copied);

        // Pasted: a new camera at the end; a further picture into the
        // changed camera's table, which is the second.
        std::string pasted = camerasBefore;
        if (c.unseen == 2) {
            pasted += "\n" + snippet;
        } else {
            EXPECT_NE(snippet.find("[[camera]]"), std::string::npos) << snippet;
            const std::size_t also = snippet.find("# also = [");
            const std::string line =
                snippet.substr(also + 2, snippet.find('\n', also) - also - 2) + "\n";
            const std::string table = "name = \"Camera 1\"\n";
            const std::size_t at = pasted.find(table);
            ASSERT_NE(at, std::string::npos);
            pasted.insert(pasted.find('\n', pasted.find("sample", at)) + 1, line);
        }
        fixtures::WriteFile(set.camerasFile, pasted);
        const Outcome sorted =
            Finish(Start({"--cameras", set.camerasFile}, set.root.path()), set.root.path());
        ASSERT_EQ(sorted.status, 0) << sorted.err << "\n" << pasted;
        EXPECT_EQ(fixtures::ListFolder(set.scan), Names{});
        const std::string folder = c.unseen == 2 ? "new camera proposal-1" : "Camera 1";
        EXPECT_EQ(fixtures::ListFolder(set.result + "/" + folder).size(), 4u)
            << ::testing::PrintToString(fixtures::ListFolder(set.result));
    }
}

// The recordings' names are anyone's: a newline followed by a table, quotes,
// an escape sequence, bytes that are not UTF-8, an ending that is none. The
// snippet names its copy by a plain name and the recording in a comment of
// one line, so that pasted it loads with the cameras file reader and takes
// every recording of the group.
TEST(ProposalsTest, RecordingsNamedAnyhowGiveASnippetThatLoadsAndTakesThem) {
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    const Names names{"a\n[[camera]]\nname = \"Planted\".mp4\n", "q\"\x1b[31m\\.\xe9",
                      "\xff\xfe.mp4", ".mp4"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        fixtures::RecordingPlan plan;
        plan.camera = 2;
        plan.moment = static_cast<int>(i) + 1;
        plan.frames = 3;
        fixtures::MustWriteRecording(set.scan + "/" + names[i], plan);
    }
    const Outcome run = set.Propose();
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const std::string snippet = fixtures::ReadFile(set.proposals + "/proposal-1/camera.toml");
    Names keys;
    for (const std::string& line : Lines(snippet)) {
        if (line.empty() || line[0] == '#') continue;
        keys.push_back(line.substr(0, line.find_first_of(" =")));
    }
    EXPECT_EQ(keys, (Names{"[[camera]]", "name", "sample"})) << snippet;

    fixtures::WriteFile(set.camerasFile, fixtures::ReadFile(set.camerasFile) + "\n" + snippet);
    const Outcome sorted =
        Finish(Start({"--cameras", set.camerasFile}, set.root.path()), set.root.path());
    ASSERT_EQ(sorted.status, 0) << sorted.err << "\n" << snippet;
    EXPECT_EQ(fixtures::ListFolder(set.scan), Names{});
    Names filed = fixtures::ListFolder(set.result + "/new camera proposal-1");
    Names expected = names;
    std::sort(filed.begin(), filed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filed, expected);
}

// One or two recordings of a camera, recordings whose pictures are all flat
// or a recorder's screen, and recordings a camera takes are no camera to
// propose: black ones and screens also under the window's rule, which
// compares a flat picture or a screen as any other, so that every black
// start-up picture is alike and so is every screen of one recorder.
TEST(ProposalsTest, FewRecordingsFlatOrScreenPicturesAndMatchesGiveNoProposal) {
    const struct {
        Names rule;
        bool screens;
    } cases[] = {{{}, true}, {{"--match", "classic"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rule));
        ProposalSet set;
        set.Cameras({set.Sample(0, false), set.Sample(1, false)});
        set.Recordings(0, 3);
        set.Recordings(2, 2);
        set.Recordings(3, 4, 3);                    // black throughout
        if (c.screens) set.Recordings(3, 4, 0, 3);  // the recorder's screen throughout
        const Outcome run = set.Propose(c.rule);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("no proposals"), std::string::npos) << run.out;
        EXPECT_FALSE(fixtures::Exists(set.proposals));
    }
}

// Names a proposal would take are held by a link to another folder and by
// a file: neither is followed nor replaced, and the proposal takes the
// next free name.
TEST(ProposalsTest, APlantedLinkOrFileAtAProposalsNameIsLeftAlone) {
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 3);
    const std::string elsewhere = set.root / "elsewhere";
    ::mkdir(elsewhere.c_str(), 0777);
    ::mkdir(set.proposals.c_str(), 0777);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (set.proposals + "/proposal-1").c_str()), 0);
    fixtures::WriteFile(set.proposals + "/proposal-2", "mine");
    const Outcome run = set.Propose();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixtures::ListFolder(elsewhere), Names{});
    EXPECT_EQ(fixtures::ReadFile(set.proposals + "/proposal-2"), "mine");
    struct stat info {};
    ASSERT_EQ(::lstat((set.proposals + "/proposal-1").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_TRUE(fixtures::Exists(set.proposals + "/proposal-3/camera.toml"));
    EXPECT_NE(run.out.find("proposal-3"), std::string::npos) << run.out;
}

// A camera's name is the administrator's text and may hold anything TOML
// lets a string hold: a newline followed by a table, quotes, backslashes.
// The snippet says the name in its comments; a name that broke out of its
// comment line would paste a table, or a key, that no proposal made.
TEST(ProposalsTest, ACamerasNameNeverBreaksOutOfTheSnippetsComments) {
    const std::string planted =
        "Yard\\n[[camera]]\\nname = \\\"Planted\\\"\\nsample = \\\"/etc/hostname\\\"\\r\\\\";
    const struct {
        const char* what;
        bool night;
        int unseen;
        int cameras;
    } cases[] = {
        {"the nearest camera of a new one", false, 2, 2},
        {"the camera that changed", true, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProposalSet set;
        std::vector<std::string> samples;
        for (int camera = 0; camera < c.cameras; ++camera) {
            samples.push_back(set.Sample(camera, c.night && camera == 1));
        }
        set.Recordings(c.unseen, 3);
        Names names;
        for (int camera = 0; camera < c.cameras; ++camera) {
            names.push_back(planted + std::to_string(camera));
        }
        set.Cameras(samples, names);
        const Outcome run = set.Propose();
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        const std::string snippet = fixtures::ReadFile(set.proposals + "/proposal-1/camera.toml");
        ASSERT_FALSE(snippet.empty());
        Names keys;
        for (const std::string& line : Lines(snippet)) {
            if (line.empty() || line[0] == '#') continue;
            keys.push_back(line.substr(0, line.find_first_of(" =")));
        }
        EXPECT_EQ(keys, (Names{"[[camera]]", "name", "sample"})) << snippet;
    }
}

// The snippet names the copy by its absolute path, and a cameras file is
// UTF-8: a proposals folder whose path is not is refused with the reason,
// never given a snippet that names some other path (or none that loads).
TEST(ProposalsTest, AProposalsFolderACamerasFileCannotNameIsRefused) {
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 3);
    set.proposals = set.root / "proposals-\xff\xfe";
    const Outcome run = set.Propose();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.err.find("UTF-8"), std::string::npos) << run.err;
    EXPECT_FALSE(fixtures::Exists(set.proposals + "/proposal-1"));
}

// Killed as it names a proposal's sheet: the sample copy is in place, but
// no snippet, since the snippet is what an administrator acts on and it
// is written last, once all it speaks of is whole. The next run leaves
// that folder as it is and takes the next number.
TEST(ProposalsTest, AProposalCutShortHasNoSnippet) {
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 3);
    const Outcome killed =
        Finish(Start({"--propose", "--cameras", set.camerasFile, "--proposals", set.proposals},
                     set.root.path(), -1,
                     {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=linkat:.png",
                      "ASAN_OPTIONS=verify_asan_link_order=0"}),
               set.root.path());
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    const std::string own = set.proposals + "/proposal-1";
    EXPECT_TRUE(fixtures::Exists(own + "/sample.mp4"));
    EXPECT_FALSE(fixtures::Exists(own + "/camera.toml"));

    const Outcome again = set.Propose();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fixtures::Exists(own + "/sample.mp4"));
    EXPECT_TRUE(fixtures::Exists(set.proposals + "/proposal-2/camera.toml"));
    EXPECT_EQ(HiddenIn(own), Names{});
}

// A disk that fills up under a proposal, or one that is read-only, leaves
// no proposal that looks whole (the snippet is written last) and nothing of
// the program's own hidden in it; the run ends with 11 and the system's
// reason (naming the file it could not write as it is named), and the scan
// folder stays as it was.
TEST(ProposalsTest, AFullOrReadOnlyDiskLeavesNoProposalThatLooksWhole) {
    const struct {
        const char* what;
        long long left;   // bytes left free, or -1: the disk is read-only
        bool folderMade;  // the proposals folder is there before
        const char* reason;
    } cases[] = {
        {"full", 0, false, "No space left on device"},
        {"room for the copy, not the sheet", 64 * 1024, false, "No space left on device"},
        {"read-only", -1, false, "Read-only file system"},
        {"read-only, the proposals folder made before", -1, true, "Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProposalSet set;
        set.Cameras({set.Sample(0, false), set.Sample(1, false)});
        set.Recordings(2, 3);
        const std::string disk = set.root / "disk";
        fixtures::TmpfsMount mount(disk, "size=1m");
        if (!mount.mounted()) {
            GTEST_SKIP() << mount.why();
        }
        set.proposals = disk + "/proposals";
        if (c.folderMade) {
            ASSERT_EQ(::mkdir(set.proposals.c_str(), 0755), 0);
        }
        if (c.left >= 0) {
            struct statvfs free {};
            ASSERT_EQ(::statvfs(disk.c_str(), &free), 0);
            const long long room = static_cast<long long>(free.f_bavail) * free.f_frsize;
            fixtures::WriteFile(disk + "/filler",
                                std::string(static_cast<std::size_t>(room - c.left), 'x'));
        } else {
            ASSERT_TRUE(mount.Remount(true));
        }
        const auto scanBefore = Snapshot(set.scan);
        const Outcome run = set.Propose();
        EXPECT_EQ(run.status, 11) << run.err << run.out;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("/./"), std::string::npos) << run.err;
        EXPECT_EQ(Snapshot(set.scan), scanBefore);
        if (!fixtures::Exists(set.proposals)) continue;
        for (const std::string& own : fixtures::ListFolder(set.proposals)) {
            EXPECT_FALSE(fixtures::Exists(set.proposals + "/" + own + "/camera.toml")) << own;
            EXPECT_EQ(HiddenIn(set.proposals + "/" + own), Names{}) << own;
        }
    }
}

// A stop (Ctrl-C, SIGTERM) while proposals are written starts no other
// proposal: the one under way is whole or has no snippet, and the run ends
// as a stopped scan does, having said so. Each moment of the first of two
// proposals is forced by raising the signal on the writing thread itself.
TEST(ProposalsTest, AStopWhileProposalsAreWrittenStartsNoOtherProposal) {
    const struct {
        const char* at;
        int signal;
    } cases[] = {
        {"mkdir:/proposal-1", SIGINT},
        {"linkat:proposal-1/sample.mp4", SIGTERM},
        {"linkat:proposal-1/new camera proposal-1.png", SIGINT},
        {"linkat:proposal-1/camera.toml", SIGINT},
    };
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 3);
    set.Recordings(10, 3);
    const auto scanBefore = Snapshot(set.scan);
    set.proposals = set.root / "unstopped";
    const Outcome plain = set.Propose();
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.out.find("2 proposals wait"), std::string::npos) << plain.out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        set.proposals = set.root / ("proposals-" + std::to_string(&c - cases));
        const Outcome stopped = Finish(
            Start({"--propose", "--cameras", set.camerasFile, "--proposals", set.proposals},
                  set.root.path(), -1,
                  {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, std::string("KESTREL_INTERRUPT_AT=") + c.at,
                   "KESTREL_INTERRUPT_WITH=" + std::to_string(c.signal),
                   "ASAN_OPTIONS=verify_asan_link_order=0"}),
            set.root.path());
        EXPECT_EQ(stopped.status, 130) << stopped.err << stopped.out;
        EXPECT_NE(stopped.out.find("stopped"), std::string::npos) << stopped.out;
        EXPECT_EQ(fixtures::ListFolder(set.proposals), Names{"proposal-1"});
        const std::string own = set.proposals + "/proposal-1";
        if (fixtures::Exists(own + "/camera.toml")) {
            EXPECT_EQ(fixtures::ListFolder(own).size(), 3u)
                << ::testing::PrintToString(fixtures::ListFolder(own));
        }
        EXPECT_EQ(HiddenIn(own), Names{});
        EXPECT_EQ(Snapshot(set.scan), scanBefore);
    }
}

// A run that proposes holds its folders as any scan does, until its last
// proposal is written (a sort meanwhile could take the recording it is
// about to copy): a sort, a watch or another proposing run on the same
// folders is refused with the reason and does nothing, and so is a
// proposing run beside a sort under way.
TEST(ProposalsTest, AProposingRunAndAnotherScanOfItsFoldersAreNeverAtOnce) {
    const struct {
        bool heldProposes;  // else the held run sorts
        const char* heldAt;
        Names second;  // the run started meanwhile, after --cameras FILE
    } cases[] = {
        {true, "mkdir:/proposal-1", {}},
        {true, "mkdir:/proposal-1", {"--propose", "--proposals"}},
        {true, "mkdir:/proposal-1", {"--watch"}},
        {false, "open:/scan/", {"--propose", "--proposals"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.heldAt) + " " + ::testing::PrintToString(c.second));
        ProposalSet set;
        set.Cameras({set.Sample(0, false), set.Sample(1, false)});
        set.Recordings(2, 3);
        const auto scanBefore = Snapshot(set.scan);
        Names held{"--cameras", set.camerasFile};
        if (c.heldProposes) held.insert(held.end(), {"--propose", "--proposals", set.proposals});
        const pid_t run =
            Start(held, set.root.path(), -1,
                  {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, std::string("KESTREL_STOP_AT=") + c.heldAt,
                   "ASAN_OPTIONS=verify_asan_link_order=0"});
        int status = 0;
        ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before it was held";
        const fixtures::TempFolder other;
        const std::string otherProposals = other / "proposals";
        Names second{"--cameras", set.camerasFile};
        second.insert(second.end(), c.second.begin(), c.second.end());
        if (second.back() == "--proposals") second.push_back(otherProposals);
        const Outcome refused = Finish(Start(second, other.path()), other.path());
        EXPECT_EQ(refused.status, 10) << refused.err << refused.out;
        EXPECT_NE(refused.err.find("another scan is using"), std::string::npos) << refused.err;
        EXPECT_FALSE(fixtures::Exists(otherProposals));
        EXPECT_EQ(Snapshot(set.scan), scanBefore);
        ::kill(run, SIGCONT);
        const Outcome first = Finish(run, set.root.path());
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(fixtures::Exists(set.proposals + "/proposal-1/camera.toml"), c.heldProposes);
    }
}

// On exFAT (a recorder's disk or a card: no unnamed files, no hard links,
// no no-replace rename) each file of a proposal has a hidden name of the
// program's own until it is placed: killed as the snippet is named, the
// proposal has no snippet, and the next run proves that hidden file its own
// and removes it, leaving the copy and the sheet, and writes its proposal
// whole under the next number.
TEST(ProposalsTest, OnExfatAProposalCutShortHasNoSnippetAndItsHiddenFileGoes) {
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 3);
    fixtures::ExfatMount disk(set.root / "exfat", 8, "umask=022");
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why();
    }
    set.proposals = set.root / "exfat/proposals";
    const Outcome killed =
        Finish(Start({"--propose", "--cameras", set.camerasFile, "--proposals", set.proposals},
                     set.root.path(), -1,
                     {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=linkat:camera.toml",
                      "ASAN_OPTIONS=verify_asan_link_order=0"}),
               set.root.path());
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    const std::string own = set.proposals + "/proposal-1";
    EXPECT_FALSE(fixtures::Exists(own + "/camera.toml"));
    EXPECT_NE(HiddenIn(own), Names{});

    const Outcome again = set.Propose();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(HiddenIn(own), Names{});
    EXPECT_FALSE(fixtures::Exists(own + "/camera.toml"));
    EXPECT_TRUE(fixtures::Exists(own + "/sample.mp4"));
    EXPECT_EQ(fixtures::ListFolder(set.proposals + "/proposal-2").size(), 3u);
    EXPECT_NE(fixtures::ReadFile(set.proposals + "/proposal-2/camera.toml")
                  .find(set.proposals + "/proposal-2/sample.mp4"),
              std::string::npos);
}

// The proposals folder is looked at before the scan and written after it:
// a link put in its place meanwhile (held at the scan's first recording to
// make that moment certain) is not followed, and nothing is written where
// it leads.
TEST(ProposalsTest, ALinkSwappedInForTheProposalsFolderDuringTheScanIsNotFollowed) {
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 3);
    ::mkdir(set.proposals.c_str(), 0777);
    const std::string elsewhere = set.root / "elsewhere";
    ::mkdir(elsewhere.c_str(), 0777);
    const pid_t run =
        Start({"--propose", "--cameras", set.camerasFile, "--proposals", set.proposals},
              set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=open:/scan/",
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before it was held";
    ASSERT_EQ(::rename(set.proposals.c_str(), (set.root / "was-proposals").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), set.proposals.c_str()), 0);
    ::kill(run, SIGCONT);
    const Outcome outcome = Finish(run, set.root.path());
    EXPECT_EQ(fixtures::ListFolder(elsewhere), Names{});
    EXPECT_NE(outcome.status, 0) << outcome.out;
    EXPECT_NE(outcome.err.find(set.proposals), std::string::npos) << outcome.err;
}

// Another camera the samples lack, whose view lies just beyond a sampled
// camera's threshold, is no change of that camera: proposed as a further
// picture of it and pasted, it would file the other camera's recordings
// into it (a merge). The fixtures' scene 9 by day lies at 1.010 times the
// threshold of camera 0 by day, nearer than camera 1's own day view to its
// night sample (1.035): distance alone does not tell them apart, so what
// is pasted as it is never is a further picture.
TEST(ProposalsTest, AnotherCameraIsNeverProposedAsAFurtherPictureOfACamera) {
    const struct {
        int scene;
        bool nightSamples;
    } cases[] = {{9, false}, {4, true}, {6, true}, {13, true}, {14, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("scene " + std::to_string(c.scene) +
                     (c.nightSamples ? ", samples at night" : ""));
        ProposalSet set;
        std::vector<std::string> samples;
        for (int camera = 0; camera < fixtures::kCameraCount; ++camera) {
            samples.push_back(set.Sample(camera, c.nightSamples));
        }
        for (int moment = 1; moment <= 3; ++moment) {
            fixtures::RecordingPlan plan;
            plan.camera = c.scene;
            plan.moment = moment;
            fixtures::MustWriteRecording(set.scan + "/scene-m" + std::to_string(moment) + ".mp4",
                                         plan);
        }
        set.Cameras(samples);
        const Outcome run = set.Propose();
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string snippet = fixtures::ReadFile(set.proposals + "/proposal-1/camera.toml");
        ASSERT_FALSE(snippet.empty());
        for (const std::string& line : Lines(snippet)) {
            EXPECT_TRUE(line.empty() || line[0] == '#' || line.rfind("also", 0) != 0) << snippet;
        }
    }
}

// The recording proposed is copied after the scan, by name in the scan
// folder: a link put in its place meanwhile (held as the proposal's folder
// is made) is not followed, so the copy never holds a file the scan did not
// examine, such as one only root may read.
TEST(ProposalsTest, ALinkSwappedInForTheProposedRecordingIsNotCopied) {
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 3);
    const std::string secret = set.root / "secret";
    fixtures::WriteFile(secret, "not a recording");
    const pid_t run =
        Start({"--propose", "--cameras", set.camerasFile, "--proposals", set.proposals},
              set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=mkdir:proposal-1",
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before it was held";
    for (const std::string& name : fixtures::ListFolder(set.scan)) {
        const std::string path = set.scan + "/" + name;
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::symlink(secret.c_str(), path.c_str()), 0);
    }
    ::kill(run, SIGCONT);
    const Outcome outcome = Finish(run, set.root.path());
    EXPECT_NE(outcome.status, 0) << outcome.out;
    EXPECT_NE(outcome.err.find("not whole"), std::string::npos) << outcome.err;
    const std::string copy = set.proposals + "/proposal-1/sample.mp4";
    EXPECT_FALSE(fixtures::Exists(copy)) << fixtures::ReadFile(copy);
}

}  // namespace

namespace {

// Each leftover keeps its picture for the sheets, so ten thousand of them
// would hold more than half a GiB: a run groups the first thousand by name
// and says how many more wait, so that its memory stays the same however
// many recordings no camera took. (Hard links of four recordings make the
// many names.)
TEST(ProposalsTest, LeftoversBeyondAThousandAreCountedAndSaidNotKept) {
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 4);
    const Names made = fixtures::ListFolder(set.scan);
    for (int copy = 0; copy < 1010 - 4; ++copy) {
        char name[32];
        std::snprintf(name, sizeof name, "/link%04d.mp4", copy);
        ASSERT_EQ(::link((set.scan + "/" + made[copy % 4]).c_str(), (set.scan + name).c_str()), 0);
    }
    const Outcome run = set.Propose();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("10 more recordings that matched no camera wait for a later run"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(", 1000 recordings)"), std::string::npos) << run.out;
    // The first thousand by name: the four recordings themselves after the
    // links, so the last six links and only they are left out.
    const std::string sheet = fixtures::ReadFile(set.proposals + "/proposal-1/camera.toml");
    EXPECT_NE(sheet.find("1000 recordings"), std::string::npos) << sheet;
}

// A snippet names its sample by path, and what is pasted is what that path
// holds then: a proposals folder (or one above it) that another user owns,
// or where others may write without the sticky bit that keeps them from
// renaming what is not theirs, is refused with the reason. In a sticky
// shared folder the proposal's own folder is writable by its owner alone
// whatever the umask, so that nobody else plants a file at a name it makes.
TEST(ProposalsTest, AProposalsFolderOthersMayChangeIsRefusedAndAProposalsOwnIsItsOwners) {
    constexpr uid_t kNobody = 65534;
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool refused;
    } cases[] = {
        {"others may write in it", 0777, 0, true},
        {"its group may write in it", 0775, 0, true},
        {"another user's", 0755, kNobody, true},
        {"shared, sticky", 01777, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProposalSet set;
        set.Cameras({set.Sample(0, false), set.Sample(1, false)});
        set.Recordings(2, 3);
        ASSERT_EQ(::mkdir(set.proposals.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(set.proposals.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(set.proposals.c_str(), c.owner, c.owner), 0);
        const mode_t was = ::umask(0);
        const Outcome run = set.Propose();
        ::umask(was);
        if (c.refused) {
            EXPECT_NE(run.status, 0) << run.out;
            EXPECT_NE(run.err.find(set.proposals), std::string::npos) << run.err;
            EXPECT_EQ(fixtures::ListFolder(set.proposals), Names{});
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat info {};
        ASSERT_EQ(::stat((set.proposals + "/proposal-1").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u) << std::oct << info.st_mode;
        EXPECT_TRUE(fixtures::Exists(set.proposals + "/proposal-1/camera.toml"));
    }
}

// In a sticky shared proposals folder, a proposal's own folder is never
// open to others, not even in the moment between making it and opening it
// (held there): another user who put a file at the name of its snippet
// then would make the proposal fail, or stand in it as its own.
TEST(ProposalsTest, AnotherUserCannotPlantInAProposalsFolderAsItIsMade) {
    constexpr uid_t kNobody = 65534;
    ProposalSet set;
    set.Cameras({set.Sample(0, false), set.Sample(1, false)});
    set.Recordings(2, 3);
    ASSERT_EQ(::chmod(set.root.path().c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(set.proposals.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(set.proposals.c_str(), 01777), 0);
    const mode_t was = ::umask(0);
    const pid_t run =
        Start({"--propose", "--cameras", set.camerasFile, "--proposals", set.proposals},
              set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=openat:/proposal-1",
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    ::umask(was);
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before it was held";
    const std::string planted = set.proposals + "/proposal-1/camera.toml";
    const pid_t other = ::fork();
    if (other == 0) {
        const bool made = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 &&
                          ::setuid(kNobody) == 0 &&
                          ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0;
        ::_exit(made ? 0 : 1);
    }
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_NE(WEXITSTATUS(status), 0) << "another user planted " << planted;
    ::kill(run, SIGCONT);
    const Outcome outcome = Finish(run, set.root.path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    struct stat info {};
    ASSERT_EQ(::stat(planted.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_NE(fixtures::ReadFile(planted).find("[[camera]]"), std::string::npos);
}

}  // namespace

namespace {

// Sets the modification time of `path` itself (a link's own, not its
// target's) to `at`.
void Modified(const std::string& path, std::int64_t at) {
    const struct timespec times[2] = {{static_cast<time_t>(at), 0}, {static_cast<time_t>(at), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A camera the samples lack whose recordings begin the morning after
// camera 0's last recording was filed, and none of camera 0 since: the
// snippet names camera 0 as perhaps re-aimed or replaced, and offers in a
// comment the line that makes the copy its sample, which, put in its place,
// takes the new view's recordings into camera 0's folder. The cameras' last
// matches are read from the result folder without following a link (a
// camera's folder that is a link is unknown; a link in it is no recording
// of it), and where one camera's cannot be told, or two stopped, none is
// named: either might be the one.
TEST(ProposalsTest, ACameraWhoseRecordingsStoppedAsANewViewBeganIsNamedAsPerhapsReAimed) {
    constexpr std::int64_t kDay = 86400;
    constexpr std::int64_t kLastOfCamera0 = 1710072000;  // an evening
    constexpr std::int64_t kNewViewBegins = kLastOfCamera0 + 10 * 3600;
    enum class Camera1 { WeekOld, DayOld, Missing, LinkToWeekOld };
    const struct {
        const char* what;
        Camera1 camera1;
        bool linkToNewerInCamera0;  // camera 0's folder holds a link to a newer file
        // It holds the hidden file of a copy into it under way, newer: what
        // is not filed yet is no match of the camera.
        bool copyUnderWayInCamera0;
        bool named;
    } cases[] = {
        {"camera 1's last recording a week old", Camera1::WeekOld, false, false, true},
        {"camera 0's folder holds a link to a file newer than the new view", Camera1::WeekOld, true,
         false, true},
        {"camera 0's folder holds a newer copy under way", Camera1::WeekOld, false, true, true},
        {"camera 1 stopped the evening before too", Camera1::DayOld, false, false, false},
        {"camera 1's folder missing", Camera1::Missing, false, false, false},
        {"camera 1's folder a link to a week-old one", Camera1::LinkToWeekOld, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProposalSet set;
        set.Cameras({set.Sample(0, false), set.Sample(1, false)});
        set.Recordings(2, 4);
        int hour = 0;
        for (const std::string& name : fixtures::ListFolder(set.scan)) {
            Modified(set.scan + "/" + name, kNewViewBegins + 3600 * hour++);
        }
        ASSERT_EQ(::mkdir(set.result.c_str(), 0755), 0);
        const std::string camera0 = set.result + "/Camera 0";
        ASSERT_EQ(::mkdir(camera0.c_str(), 0755), 0);
        fixtures::WriteFile(camera0 + "/older.mp4", "filed");
        Modified(camera0 + "/older.mp4", kLastOfCamera0 - kDay);
        fixtures::WriteFile(camera0 + "/last.mp4", "filed");
        Modified(camera0 + "/last.mp4", kLastOfCamera0);
        const std::string elsewhere = set.root / "elsewhere";
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
        fixtures::WriteFile(elsewhere + "/newer.mp4", "not filed");
        Modified(elsewhere + "/newer.mp4", kNewViewBegins + kDay);
        if (c.linkToNewerInCamera0) {
            const std::string link = camera0 + "/link.mp4";
            ASSERT_EQ(::symlink((elsewhere + "/newer.mp4").c_str(), link.c_str()), 0);
            Modified(link, kNewViewBegins + kDay);
        }
        if (c.copyUnderWayInCamera0) {
            const std::string copy = camera0 + "/.kestrelSort-move-Xq3z9a";
            fixtures::WriteFile(copy, "half a copy");
            Modified(copy, kNewViewBegins + kDay);
        }
        const std::string camera1 = set.result + "/Camera 1";
        const std::string weekOld = set.root / "week-old";
        ASSERT_EQ(::mkdir(weekOld.c_str(), 0755), 0);
        fixtures::WriteFile(weekOld + "/last.mp4", "filed");
        Modified(weekOld + "/last.mp4", kLastOfCamera0 - 7 * kDay);
        switch (c.camera1) {
            case Camera1::WeekOld:
                ASSERT_EQ(::rename(weekOld.c_str(), camera1.c_str()), 0);
                break;
            case Camera1::DayOld:
                ASSERT_EQ(::rename(weekOld.c_str(), camera1.c_str()), 0);
                Modified(camera1 + "/last.mp4", kLastOfCamera0 - 3600);
                break;
            case Camera1::Missing:
                break;
            case Camera1::LinkToWeekOld:
                ASSERT_EQ(::symlink(weekOld.c_str(), camera1.c_str()), 0);
                break;
        }

        const Outcome run = set.Propose();
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        const std::string own = set.proposals + "/proposal-1";
        const std::string snippet = fixtures::ReadFile(own + "/camera.toml");
        ASSERT_NE(snippet.find("[[camera]]"), std::string::npos) << snippet;
        const std::size_t offered = snippet.find("# sample = ");
        if (!c.named) {
            EXPECT_EQ(snippet.find("re-aimed or replaced"), std::string::npos) << snippet;
            EXPECT_EQ(offered, std::string::npos) << snippet;
            EXPECT_EQ(run.out.find("re-aimed or replaced"), std::string::npos) << run.out;
            continue;
        }
        EXPECT_NE(snippet.find("# Perhaps Camera 0 was re-aimed or replaced"), std::string::npos)
            << snippet;
        EXPECT_NE(run.out.find("a new camera, or Camera 0 re-aimed or replaced"), std::string::npos)
            << run.out;
        ASSERT_NE(offered, std::string::npos) << snippet;

        // Camera 0's sample replaced by the line offered: the new view's
        // recordings are camera 0's.
        const std::string line =
            snippet.substr(offered + 2, snippet.find('\n', offered) - offered - 2);
        std::string pasted = fixtures::ReadFile(set.camerasFile);
        const std::size_t table = pasted.find("name = \"Camera 0\"\n");
        ASSERT_NE(table, std::string::npos);
        const std::size_t sample = pasted.find("sample = ", table);
        pasted.replace(sample, pasted.find('\n', sample) - sample, line);
        fixtures::WriteFile(set.camerasFile, pasted);
        const Outcome sorted =
            Finish(Start({"--cameras", set.camerasFile}, set.root.path()), set.root.path());
        ASSERT_EQ(sorted.status, 0) << sorted.err << "\n" << pasted;
        EXPECT_EQ(fixtures::ListFolder(set.scan), Names{});
        EXPECT_EQ(fixtures::ListFolder(camera0).size(),
                  4u + 2u + (c.linkToNewerInCamera0 ? 1 : 0) + (c.copyUnderWayInCamera0 ? 1 : 0))
            << ::testing::PrintToString(fixtures::ListFolder(camera0));
    }
}

}  // namespace

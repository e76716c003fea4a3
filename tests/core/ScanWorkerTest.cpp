// Whole scans with our real player library on generated recordings, and a
// fake main window on the test's own thread that records every message.
#include "app/ScanWorker.h"
#include "app/WindowScanReport.h"
#include "core/Scan.h"
#include "core/ScanTexts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "capture/PlayerLibrary.h"
#include "platform/FolderHold.h"
#include "tests/core/ScanFixture.h"
#include "tests/fixtures/FileWatch.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace core {
namespace {

using core::SummaryText;
using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::RecordingPlan;
using fixtures::TempFolder;
using Names = std::vector<std::string>;

class ScanWorkerTest : public ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        ::mkdir(samples().c_str(), 0777);
    }
    std::string samples() const { return root_ / "samples"; }

    static std::string Record(const std::string& path, int camera, int moment = 0) {
        RecordingPlan plan;
        plan.camera = camera;
        plan.moment = moment;
        fixtures::MustWriteRecording(path, plan);
        return path;
    }
    void AddSample(int camera) {
        context_.samples.AddSample(
            Record(samples() + "/camera" + std::to_string(camera) + ".mp4", camera, 50));
    }

    ScanSummary Scan(FrameBufferSource source = nullptr) {
        summary_ = ScanFixture::Scan(source);
        return summary_;
    }
    // The last scan counted these, and its summary box says what it counted.
    void ExpectSummary(int total, int processed, int moved) const {
        EXPECT_EQ(summary_.total, total);
        EXPECT_EQ(summary_.processed, processed);
        EXPECT_EQ(summary_.moved, moved);
        EXPECT_EQ(window_.boxText, SummaryText(summary_));
    }

    ScanSummary summary_;
};

TEST_F(ScanWorkerTest, TwoCamerasFiveRecordings) {
    AddSample(0);
    AddSample(1);
    for (int i = 0; i < 3; ++i) Record(scan() + "/a" + std::to_string(i) + ".mp4", 0, i);
    for (int i = 0; i < 2; ++i) Record(scan() + "/b" + std::to_string(i) + ".mkv", 1, i);
    Scan();

    ExpectSummary(7, 7, 5);
    EXPECT_EQ(window_.boxCaption, "kestrelSort");
    EXPECT_EQ(window_.boxType, platform::MB_OK);
    EXPECT_EQ(ListFolder(result() + "/样本-1"), (Names{"a0.mp4", "a1.mp4", "a2.mp4"}));
    EXPECT_EQ(ListFolder(result() + "/样本-2"), (Names{"b0.mkv", "b1.mkv"}));
    EXPECT_TRUE(ListFolder(scan()).empty());

    ASSERT_GE(window_.events.size(), 3u);
    EXPECT_EQ(window_.events.front(), "range 0 7");
    EXPECT_EQ(window_.events[window_.events.size() - 2], "done");
    EXPECT_EQ(window_.events.back(), "box");
    EXPECT_EQ(window_.positions.size(), 5u);
    EXPECT_TRUE(std::is_sorted(window_.positions.begin(), window_.positions.end()));
    EXPECT_LE(window_.positions.back(), 7);
}

// What a scan said of each entry: its distances and its verdict.
class EntryDistances : public ScanObserver {
public:
    void OnEntry(const EntryOutcome& outcome) override {
        if (outcome.hasFrame()) entries[outcome.name] = {outcome.distances, outcome.match};
    }
    std::map<std::string, std::pair<std::vector<double>, int>> entries;
};

// One picture, one distance: under every rule, the window's scan (its
// picture shown, the player's notifications waited for) gives each entry the
// very distances and verdict the command line's scan gives (grabs of its
// own, on one worker or several), in every format the player reads and for
// a picture scaled down to fit. Under a rule of grey levels the window
// compared the grey of the colours it was handed, the command line the
// player's luma; a level apart here and there put the same recording on
// either side of the threshold.
TEST_F(ScanWorkerTest, TheWindowsScanGivesTheCommandLinesDistances) {
    fixtures::WriteThreeCameraScan(scan(), samples(), 12, 0);
    RecordingPlan large;
    large.camera = 1;
    large.moment = 5;
    large.width = 1920;
    large.height = 1080;
    fixtures::MustWriteRecording(scan() + "/large.mp4", large);
    for (int camera = 0; camera < 3; ++camera) {
        context_.samples.AddSample(samples() + "/camera" + std::to_string(camera) + ".mp4");
    }
    const struct {
        const char* way;
        bool showsPictures;
        int workers;
    } ways[] = {{"window", true, 1}, {"alone", false, 1}, {"workers", false, 2}};
    for (const MatchingRule* rule : MatchingRules()) {
        SCOPED_TRACE(rule->Name());
        std::map<std::string, std::pair<std::vector<double>, int>> window;
        for (const auto& way : ways) {
            SCOPED_TRACE(way.way);
            ScanOptions options;
            options.rule = rule;
            options.movesFiles = false;
            options.showsPictures = way.showsPictures;
            options.workers = way.workers;
            EntryDistances heard;
            context_.running = 1;
            RunScanOnThread(context_, options, heard, &AllocateFrameBuffer, window_);
            EXPECT_FALSE(heard.entries.empty());
            if (way.showsPictures) {
                window = heard.entries;
                continue;
            }
            for (const auto& [name, heardOf] : heard.entries) {
                SCOPED_TRACE(name);
                ASSERT_EQ(window.count(name), 1u);
                EXPECT_EQ(heardOf.first, window[name].first);  // to the bit
                EXPECT_EQ(heardOf.second, window[name].second);
            }
            EXPECT_EQ(heard.entries.size(), window.size());
        }
    }
}

// The labels cannot change while a scan runs: it reads them at its start,
// not again for every recording it sorts.
TEST_F(ScanWorkerTest, LabelsAreReadAtTheStartNotForEachRecording) {
    AddSample(0);
    AddSample(1);
    std::vector<int> reads;
    for (const int recordings : {2, 8}) {
        SCOPED_TRACE(recordings);
        for (int i = 0; i < recordings; ++i) {
            Record(scan() + "/of" + std::to_string(recordings) + "-" + std::to_string(i) + ".mp4",
                   i % 2, i);
        }
        labels_.reads = 0;
        Scan();
        ExpectSummary(recordings + 2, recordings + 2, recordings);
        reads.push_back(labels_.reads.load());
    }
    EXPECT_EQ(reads[0], reads[1]);
}

TEST_F(ScanWorkerTest, EmptyAndMissingScanFolders) {
    AddSample(0);
    Scan();
    ExpectSummary(2, 2, 0);
    EXPECT_EQ(window_.events, (Names{"range 0 2", "done", "box"}));

    window_.events.clear();
    window_.captures = 0;
    // A folder that is missing, or that cannot be read, is said to be so
    // before anything else: no sample is grabbed (a sample without a
    // picture would be asked about first) and no result folder is made.
    const std::string unreadable = root_ / "locked";
    ::mkdir(unreadable.c_str(), 0777);
    fixtures::WriteFile(samples() + "/note.txt", "a sample without a picture");
    context_.samples.AddSample(samples() + "/note.txt");
    for (const std::string& folder : {root_ / "missing", unreadable}) {
        SCOPED_TRACE(folder);
        ::rmdir((result() + "/样本-1").c_str());
        window_.events.clear();
        window_.captures = 0;
        context_.scanFolder = folder;
        if (folder == unreadable) {
            // Root reads any folder: make it one that cannot be listed at all.
            ::rmdir(unreadable.c_str());
            fixtures::WriteFile(unreadable, "a file where a folder was expected");
        }
        Scan();
        EXPECT_EQ(window_.boxText,
                  "无法读取扫描目录：" + folder + "\n请确认该目录存在并且可以读取。");
        EXPECT_EQ(window_.events, (Names{"range 0 0", "done", "box"}));
        EXPECT_EQ(window_.captures, 0);
        EXPECT_FALSE(Exists(result() + "/样本-1"));
    }
}

TEST_F(ScanWorkerTest, ScanFolderOfAnyLength) {
    AddSample(0);
    std::string folder = scan();
    std::string chinese;
    for (int i = 0; i < 80; ++i) chinese += "录";
    for (int level = 0; level < 3; ++level) {
        folder += "/" + chinese;
        ::mkdir(folder.c_str(), 0777);
    }
    ASSERT_GT(folder.size(), 258u);
    Record(folder + "/a.mp4", 0, 3);
    context_.scanFolder = folder;
    Scan();
    ExpectSummary(3, 3, 1);
    EXPECT_EQ(ListFolder(result() + "/样本-1"), Names{"a.mp4"});
}

TEST_F(ScanWorkerTest, OfEquallyNearSamplesTheFirstWins) {
    AddSample(0);
    AddSample(0);
    Record(scan() + "/a.mp4", 0, 3);
    Scan();
    EXPECT_EQ(ListFolder(result() + "/样本-1"), Names{"a.mp4"});
    EXPECT_TRUE(ListFolder(result() + "/样本-2").empty());
}

// A sample that gives no picture is said before anything is sorted: going
// on leaves its camera's recordings where they are, No ends the scan at once
// with nothing moved and no summary.
TEST_F(ScanWorkerTest, SampleWithoutFrameIsAskedAboutBeforeAnythingIsSorted) {
    fixtures::WriteFile(samples() + "/notes.txt", "not a recording");
    context_.samples.AddSample(samples() + "/notes.txt");
    AddSample(1);
    Record(scan() + "/a.mp4", 0);
    Record(scan() + "/b.mp4", 1);
    const std::string question = "样本-1 无法取得图像（不是录像文件）：" + samples() +
                                 "/notes.txt\n该样本对应的录像将留在扫描目录中。\n是否继续扫描？";
    for (const int answer : {platform::IDNO, platform::IDYES}) {
        SCOPED_TRACE(answer);
        window_.events.clear();
        window_.boxTexts.clear();
        window_.yesNoAnswer = answer;
        Scan();
        ASSERT_FALSE(window_.boxTexts.empty());
        EXPECT_EQ(window_.boxTexts[0], question);
        EXPECT_EQ(window_.boxType, answer == platform::IDNO
                                       ? platform::MB_YESNO | platform::MB_ICONQUESTION
                                       : platform::MB_OK);
        EXPECT_TRUE(Exists(result() + "/样本-1"));
        EXPECT_TRUE(ListFolder(result() + "/样本-1").empty());
        if (answer == platform::IDNO) {
            EXPECT_EQ(window_.events, (Names{"range 0 4", "box", "done"}));
            EXPECT_EQ(ListFolder(scan()), (Names{"a.mp4", "b.mp4"}));
        } else {
            EXPECT_EQ(window_.events.front(), "range 0 4");
            EXPECT_EQ(window_.events[1], "box");
            EXPECT_EQ(ListFolder(result() + "/样本-2"), Names{"b.mp4"});
            EXPECT_EQ(ListFolder(scan()), Names{"a.mp4"});
            ExpectSummary(4, 4, 1);
        }
    }
}

// A result folder chosen and then deleted is made again, with the folders
// above it; one that cannot be made ends the scan with a box that says so
// before anything is examined.
TEST_F(ScanWorkerTest, AMissingResultFolderIsMadeAndOneThatCannotBeIsSaid) {
    AddSample(0);
    Record(scan() + "/a.mp4", 0, 3);
    fixtures::WriteFile(root_ / "file", "a file where a folder is expected");
    const std::string cannot = root_ / "file/result";
    window_.captures = 0;
    context_.resultFolder = cannot;
    Scan();
    EXPECT_EQ(window_.boxText,
              "无法创建结果目录：" + cannot + "\n请确认该目录的上级目录存在并且可以写入。");
    EXPECT_EQ(window_.events, (Names{"range 0 3", "done", "box"}));
    EXPECT_EQ(window_.captures, 0);
    EXPECT_EQ(ListFolder(scan()), Names{"a.mp4"});

    context_.resultFolder = root_ / "gone/again";
    Scan();
    EXPECT_EQ(ListFolder(root_ / "gone/again/样本-1"), Names{"a.mp4"});
    ExpectSummary(3, 3, 1);
}

// A folder another scan holds (the hold such a scan takes, kept here by the
// test) ends this scan before anything in either folder is examined or
// made: no camera's folder appears, and the box names the folder.
TEST_F(ScanWorkerTest, AFolderAnotherScanHoldsIsSaidAndNothingIsMade) {
    AddSample(0);
    AddSample(1);
    Record(scan() + "/a.mp4", 0, 3);
    for (const std::string& held : {scan(), result()}) {
        SCOPED_TRACE(held);
        {
            const platform::FolderHold other(held);
            ASSERT_EQ(other.state(), platform::FolderHold::State::Held);
            window_.captures = 0;
            Scan();
        }
        EXPECT_EQ(window_.boxText, core::BusyFolderText(held));
        EXPECT_EQ(window_.captures, 0);
        EXPECT_EQ(ListFolder(scan()), Names{"a.mp4"});
        EXPECT_EQ(ListFolder(result()), Names{});
    }
}

TEST_F(ScanWorkerTest, NoSampleWithAFrameStillReportsEveryRecording) {
    context_.samples.AddSample(samples() + "/missing.mp4");
    Record(scan() + "/a.mp4", 0);
    Record(scan() + "/b.mp4", 1);
    Scan();
    EXPECT_EQ(window_.positions.size(), 2u);
    EXPECT_EQ(ListFolder(scan()), (Names{"a.mp4", "b.mp4"}));
    ExpectSummary(4, 4, 0);
}

TEST_F(ScanWorkerTest, StopDuringTheSamplePhase) {
    AddSample(0);
    AddSample(1);
    Record(scan() + "/a.mp4", 0);
    // The stop is confirmed while the first sample is being grabbed.
    window_.onCapture = [&](int captures) {
        if (captures == 1) context_.running = 0;
    };
    Scan();
    EXPECT_EQ(window_.captures, 1);
    ExpectSummary(3, 0, 0);
    EXPECT_EQ(window_.events, (Names{"range 0 3", "done", "box"}));
    EXPECT_EQ(ListFolder(scan()), Names{"a.mp4"});
}

TEST_F(ScanWorkerTest, StopDuringTheFilePhaseFinishesTheCurrentEntry) {
    AddSample(0);
    for (int i = 0; i < 4; ++i) Record(scan() + "/a" + std::to_string(i) + ".mp4", 0, i);
    window_.onProgress = [&](platform::WParam code) {
        if (code == SCAN_PROGRESS_POS) context_.running = 0;
    };
    Scan();
    ASSERT_EQ(window_.positions.size(), 1u);
    EXPECT_EQ(ListFolder(result() + "/样本-1").size(), 1u);
    EXPECT_EQ(ListFolder(scan()).size(), 3u);
    const int processed = window_.positions[0];
    ExpectSummary(6, processed, 1);
    EXPECT_EQ(window_.events.back(), "box");
}

// A stop while an entry is examined: no move starts after it, and that entry
// stays where it is, unreported and not counted as scanned.
TEST_F(ScanWorkerTest, NoMoveStartsAfterAStop) {
    AddSample(0);
    for (int i = 0; i < 4; ++i) Record(scan() + "/a" + std::to_string(i) + ".mp4", 0, i);
    // The sample's capture, the first entry's, then the second entry's.
    window_.onCapture = [&](int captures) {
        if (captures == 3) context_.running = 0;
    };
    const ScanSummary summary = Scan();
    EXPECT_EQ(ListFolder(result() + "/样本-1").size(), 1u);
    EXPECT_EQ(ListFolder(scan()).size(), 3u);
    ASSERT_EQ(window_.positions.size(), 1u);
    EXPECT_EQ(summary.moved, 1);
    // Up to the first entry, and "." and ".." when they came before the
    // second.
    EXPECT_GE(summary.processed, window_.positions[0]);
    EXPECT_LE(summary.processed, window_.positions[0] + 2);
    ExpectSummary(6, summary.processed, 1);
}

// The window sorting under the recommended rule: a recording whose first
// picture is black is decided by a later one, unless the stop was confirmed
// while its first picture was grabbed. Then no decode of the later picture
// begins: the recording is not opened again, and it stays.
TEST_F(ScanWorkerTest, AStopBeginsNoDecodeOfALaterPicture) {
    AddSample(0);
    RecordingPlan plan;
    plan.camera = 0;
    plan.frames = 40;
    plan.blackFrames = 30;
    const std::string recording = scan() + "/starts-black.mp4";
    fixtures::MustWriteRecording(recording, plan);
    ScanOptions options;
    options.rule = &RecommendedRule();
    ASSERT_TRUE(options.rule->LooksPast());
    const auto scanUnderTheRule = [&] {
        context_.running = 1;
        WindowScanReport report(context_);
        RunScanOnThread(context_, options, report, &AllocateFrameBuffer, window_);
    };

    fixtures::FileWatch watch(recording);
    int opensAtTheStop = -1;
    // The sample's capture, then the recording's first picture's.
    window_.onCapture = [&](int captures) {
        if (captures != 2) return;
        context_.running = 0;
        opensAtTheStop = watch.Opens();
    };
    scanUnderTheRule();
    EXPECT_EQ(window_.captures, 2);
    EXPECT_GE(opensAtTheStop, 1);
    EXPECT_EQ(watch.Opens(), opensAtTheStop);
    EXPECT_EQ(ListFolder(scan()), Names{"starts-black.mp4"});

    // Not stopped, its later picture files it with its camera.
    window_.onCapture = nullptr;
    scanUnderTheRule();
    EXPECT_GT(watch.Opens(), opensAtTheStop);
    EXPECT_EQ(ListFolder(scan()), Names{});
    EXPECT_TRUE(Exists(result() + "/样本-1/starts-black.mp4"));
}

TEST_F(ScanWorkerTest, DecoysStayAndAreNeverLost) {
    AddSample(0);
    const std::string good = Record(scan() + "/good.mp4", 0);
    ::mkdir((scan() + "/sub").c_str(), 0777);
    Record(scan() + "/sub/inside.mp4", 0);
    fixtures::WriteFile(scan() + "/notes.txt", "text");
    fixtures::WriteFile(scan() + "/empty.mp4", "");
    fixtures::CopyPrefix(good, scan() + "/truncated.mp4", 700);
    fixtures::WriteFile(scan() + "/garbage.mp4", std::string(5000, '\x47'));
    ASSERT_EQ(::mkfifo((scan() + "/pipe.mp4").c_str(), 0666), 0);
    Scan();
    EXPECT_EQ(ListFolder(result() + "/样本-1"), Names{"good.mp4"});
    EXPECT_EQ(ListFolder(scan()),
              (Names{"empty.mp4", "garbage.mp4", "notes.txt", "pipe.mp4", "sub", "truncated.mp4"}));
    EXPECT_EQ(ListFolder(scan() + "/sub"), Names{"inside.mp4"});
    ExpectSummary(9, 9, 1);
}

TEST_F(ScanWorkerTest, TakenNameLosesNeitherFile) {
    AddSample(0);
    Record(scan() + "/a.mp4", 0);
    const std::string before = ReadFile(scan() + "/a.mp4");
    ::mkdir((result() + "/样本-1").c_str(), 0777);
    fixtures::WriteFile(result() + "/样本-1/a.mp4", "older file of the same name");
    Scan();
    EXPECT_EQ(ReadFile(scan() + "/a.mp4"), before);
    EXPECT_EQ(ReadFile(result() + "/样本-1/a.mp4"), "older file of the same name");
    // The summary says why nothing moved.
    ExpectSummary(3, 3, 0);
    const std::string& text = window_.boxText;
    const std::string said = "\n1个文件与样本匹配但未能移动：结果目录中已有同名文件";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), said.size())), said);
    EXPECT_EQ(window_.positions.size(), 1u);
}

TEST_F(ScanWorkerTest, MoveAcrossFileSystems) {
    struct stat scanInfo;
    struct stat shmInfo;
    if (::stat(scan().c_str(), &scanInfo) != 0 || ::stat("/dev/shm", &shmInfo) != 0 ||
        scanInfo.st_dev == shmInfo.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "needs /dev/shm writable and on another file system than " << scan();
    }
    char pattern[] = "/dev/shm/kestrel-result-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    context_.resultFolder = other;
    AddSample(0);
    const std::string contents = ReadFile(Record(scan() + "/a.mp4", 0));
    Scan();
    EXPECT_EQ(ReadFile(other + "/样本-1/a.mp4"), contents);
    EXPECT_FALSE(Exists(scan() + "/a.mp4"));
    EXPECT_EQ(ListFolder(other + "/样本-1"), Names{"a.mp4"});  // no temporary left
    ExpectSummary(3, 3, 1);
    std::system(("rm -rf '" + other + "'").c_str());
}

TEST_F(ScanWorkerTest, SampleInsideTheScanFolderMovesToItsOwnFolder) {
    context_.samples.AddSample(Record(scan() + "/sample.mp4", 1, 50));
    Record(scan() + "/b.mp4", 1, 2);
    Scan();
    EXPECT_EQ(ListFolder(result() + "/样本-1"), (Names{"b.mp4", "sample.mp4"}));
    // The sample follows its file, so a second scan still has it.
    EXPECT_EQ(context_.samples.Paths()[0], result() + "/样本-1/sample.mp4");
    Record(scan() + "/c.mp4", 1, 3);
    window_.boxTexts.clear();
    Scan();
    EXPECT_EQ(ListFolder(result() + "/样本-1"), (Names{"b.mp4", "c.mp4", "sample.mp4"}));
    EXPECT_EQ(window_.boxTexts.size(), 1u) << "only the summary";
}

// Links in the scan folder that lead to a recording there keep leading to
// it wherever the scan puts either: moved along with it (a link to a match
// matches), or left in place when their own name is taken.
TEST_F(ScanWorkerTest, LinksToARecordingFollowItWhereverBothEndUp) {
    AddSample(0);
    Record(scan() + "/a.mp4", 0, 1);
    fixtures::WriteFile(scan() + "/notes.txt", "not a recording");
    const std::string bytes = ReadFile(scan() + "/a.mp4");
    const struct {
        const char* name;
        std::string target;
    } links[] = {
        {"relative.mp4", "a.mp4"},
        {"dotted.mp4", "./a.mp4"},
        {"roundabout.mp4", "../scan/a.mp4"},
        {"absolute.mp4", scan() + "/a.mp4"},
        {"stays.mp4", "a.mp4"},
        {"to-notes.txt", "notes.txt"},
    };
    for (const auto& link : links) {
        ASSERT_EQ(::symlink(link.target.c_str(), (scan() + "/" + link.name).c_str()), 0);
    }
    ::mkdir((result() + "/样本-1").c_str(), 0777);
    fixtures::WriteFile(result() + "/样本-1/stays.mp4", "another recording of that name");
    Scan();

    const std::string moved = result() + "/样本-1";
    EXPECT_EQ(ListFolder(scan()), (Names{"notes.txt", "stays.mp4", "to-notes.txt"}));
    EXPECT_EQ(ListFolder(moved), (Names{"a.mp4", "absolute.mp4", "dotted.mp4", "relative.mp4",
                                        "roundabout.mp4", "stays.mp4"}));
    for (const std::string& link :
         {moved + "/relative.mp4", moved + "/dotted.mp4", moved + "/roundabout.mp4",
          moved + "/absolute.mp4", scan() + "/stays.mp4"}) {
        SCOPED_TRACE(link);
        struct stat info;
        ASSERT_EQ(::lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(ReadFile(link), bytes);
    }
    EXPECT_EQ(ReadFile(scan() + "/to-notes.txt"), "not a recording");
}

std::unique_ptr<std::uint8_t[]> NoBuffer() { return nullptr; }

TEST_F(ScanWorkerTest, NoFrameBufferEndsTheScanTheUsualWay) {
    AddSample(0);
    Record(scan() + "/a.mp4", 0);
    const ScanSummary summary = Scan(&NoBuffer);
    EXPECT_EQ(summary.processed, 0);
    EXPECT_EQ(window_.events, (Names{"range 0 3", "done", "box"}));
    ExpectSummary(3, 0, 0);
    EXPECT_EQ(ListFolder(scan()), Names{"a.mp4"});
}

ScanSummary Figures(std::int32_t total, std::int32_t processed, std::int32_t moved,
                    std::int32_t seconds, std::int32_t unmoved = 0,
                    platform::MoveOutcome first = {}, std::int32_t links = 0, int linkError = 0) {
    ScanSummary summary;
    summary.total = total;
    summary.processed = processed;
    summary.moved = moved;
    summary.seconds = seconds;
    summary.unmoved = unmoved;
    summary.firstFailure = first;
    summary.linksNotRepointed = links;
    summary.firstLinkError = linkError;
    return summary;
}

TEST(ScanSummaryTest, Text) {
    using platform::MoveResult;
    const struct {
        ScanSummary summary;
        const char* text;
    } cases[] = {
        {Figures(7, 7, 5, 0), "扫描目录下共7个文件, 已扫描7个文件\n分离出5个文件, 用时: 0 s"},
        {Figures(-1, 0, 0, 12), "扫描目录下共-1个文件, 已扫描0个文件\n分离出0个文件, 用时: 12 s"},
        {Figures(14, 14, 0, 1, 12, {MoveResult::DestinationExists, EEXIST}),
         "扫描目录下共14个文件, 已扫描14个文件\n分离出0个文件, 用时: 1 s\n"
         "12个文件与样本匹配但未能移动：结果目录中已有同名文件"},
        {Figures(5, 5, 1, 0, 2, {MoveResult::Failed, EROFS}),
         "扫描目录下共5个文件, 已扫描5个文件\n分离出1个文件, 用时: 0 s\n"
         "2个文件与样本匹配但未能移动：文件系统是只读的"},
        {Figures(5, 5, 1, 0, 1, {MoveResult::Failed, EACCES}),
         "扫描目录下共5个文件, 已扫描5个文件\n分离出1个文件, 用时: 0 s\n"
         "1个文件与样本匹配但未能移动：没有权限"},
        {Figures(4, 4, 0, 0, 1, {MoveResult::WriterUnknown, 0}),
         "扫描目录下共4个文件, 已扫描4个文件\n分离出0个文件, 用时: 0 s\n"
         "1个文件与样本匹配但未能移动：无法确定是否仍有程序在写入该录像，录像留在原处"},
        {Figures(9, 9, 1, 0, 0, {}, 3, EPERM),
         "扫描目录下共9个文件, 已扫描9个文件\n分离出1个文件, 用时: 0 s\n"
         "3个链接未能指向移动后的录像：没有权限"},
        {Figures(9, 9, 1, 0, 2, {MoveResult::DestinationExists, EEXIST}, 1, EROFS),
         "扫描目录下共9个文件, 已扫描9个文件\n分离出1个文件, 用时: 0 s\n"
         "2个文件与样本匹配但未能移动：结果目录中已有同名文件\n"
         "1个链接未能指向移动后的录像：文件系统是只读的"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SummaryText(c.summary), c.text);
    }
}

}  // namespace
}  // namespace core

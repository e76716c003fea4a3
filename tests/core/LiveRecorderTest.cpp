// Scans over recordings that a recorder is still writing, and two scans into
// one result folder at once: every byte ends up in exactly one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/ScanFixture.h"
#include "tests/fixtures/Appender.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/TmpfsMount.h"

namespace core {
namespace {

using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::RecordingPlan;
using fixtures::TemporarySize;
using Names = std::vector<std::string>;

// A recording of camera 0, padded at its end the way a long export is long:
// the picture is at its start, the copy of the rest takes a while.
std::string LongRecording(const std::string& path, int moment) {
    RecordingPlan plan;
    plan.muxer = "mpegts";
    plan.moment = moment;
    fixtures::MustWriteRecording(path, plan);
    std::string data = ReadFile(path);
    data.append(static_cast<std::size_t>(48) << 20, '\x47');
    fixtures::WriteFile(path, data);
    return data;
}

using LiveRecorderTest = OneSampleScanFixture;

TEST_F(LiveRecorderTest, ARecordingWrittenToWhileTheScanCopiesItStays) {
    // The recorder's disk is another file system than the result folder's.
    fixtures::TmpfsMount recorder(scan(), "size=256m");
    if (!recorder.mounted()) GTEST_SKIP() << recorder.why();
    const struct {
        const char* name;
        bool afterTheCopy;
    } cases[] = {{"appends while the data is copied", false},
                 {"appends once the data has been copied", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool caught = false;
        // The recorder may come too late for a move that is already done:
        // then it wrote nothing and the move is whole. Try until in time.
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            const std::string path = scan() + "/live.ts";
            const std::string data = LongRecording(path, 3);
            const long long full = static_cast<long long>(data.size());
            fixtures::Appender writer(
                path, [&] { return TemporarySize(sorted()) >= (c.afterTheCopy ? full : 0); });
            Scan();
            const std::string tail = writer.Stop();
            if (tail.empty()) {
                EXPECT_EQ(ReadFile(sorted() + "/live.ts"), data);
                ::unlink((sorted() + "/live.ts").c_str());
                continue;
            }
            caught = true;
            EXPECT_EQ(ReadFile(path), data + tail);
            EXPECT_TRUE(ListFolder(sorted()).empty());
            EXPECT_NE(window_.boxText.find("分离出0个文件"), std::string::npos) << window_.boxText;
            ::unlink(path.c_str());
        }
        EXPECT_TRUE(caught);
    }
}

TEST_F(LiveRecorderTest, OnOneFileSystemTheRecorderFollowsTheMovedFile) {
    const std::string path = scan() + "/live.ts";
    const std::string data = LongRecording(path, 3);
    std::atomic<bool> go{true};
    fixtures::Appender writer(path, [&] { return go.load(); });
    Scan();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string tail = writer.Stop();
    EXPECT_EQ(ListFolder(scan()), Names{});
    EXPECT_EQ(ReadFile(sorted() + "/live.ts"), data + tail);
}

TEST_F(LiveRecorderTest, TwoScansIntoOneResultFolderLoseNothing) {
    // Two instances of the program, each with its own scan folder holding the
    // same names, sort into one result folder at the same moment.
    const Names names = {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4", "f.mp4"};
    const std::string scans[2] = {root_ / "scan1", root_ / "scan2"};
    for (int i = 0; i < 2; ++i) {
        ::mkdir(scans[i].c_str(), 0777);
        for (std::size_t n = 0; n < names.size(); ++n) {
            RecordingPlan plan;
            plan.moment = static_cast<int>(n) + 10 * i;
            fixtures::MustWriteRecording(scans[i] + "/" + names[n], plan);
        }
    }
    Names before;
    for (const auto& folder : scans) {
        for (const auto& name : names) before.push_back(ReadFile(folder + "/" + name));
    }
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            FakeMainWindow window;
            LabelVector labels;
            ScanContext context(labels);
            context.scanFolder = scans[i];
            context.resultFolder = result();
            context.mainWindow = &window;
            context.samples.AddSample(root_ / "sample.mp4");
            ServeScan(context, window);
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Each name once in the result folder; its rival stays where it was.
    EXPECT_EQ(ListFolder(sorted()), names);
    Names after;
    for (const auto& name : names) after.push_back(ReadFile(sorted() + "/" + name));
    for (const auto& folder : scans) {
        for (const auto& name : ListFolder(folder)) after.push_back(ReadFile(folder + "/" + name));
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace core

// Scan folders as users have them: odd names, links, pipes, sockets,
// damaged and huge files, a file still being written. Each has a defined
// outcome, nothing is lost, and nothing stalls the scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "capture/PlayerLibrary.h"
#include "tests/core/ScanFixture.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace core {
namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::RecordingPlan;
using fixtures::TempFolder;
using Names = std::vector<std::string>;

class HostileFolderTest : public OneSampleScanFixture {
protected:
    // Writes a test recording at `path` through the fixtures, failing the test if it cannot be
    // written.
    static void Record(const std::string& path, int moment = 1, const char* muxer = "mp4") {
        RecordingPlan plan;
        plan.moment = moment;
        plan.muxer = muxer;
        fixtures::MustWriteRecording(path, plan);
    }
};

TEST_F(HostileFolderTest, OddNamesAreMovedUnderTheirOwnBytes) {
    // The names cover bytes that are not valid UTF-8, spaces, quotes, a newline, CJK text and a
    // leading dash. Each must arrive in the sorted folder with exactly the same bytes.
    const Names names = {"not-utf8-\xff\xfe.mp4", "with space.mp4",     "quote'\"s.mp4",
                         "new\nline.mp4",         "中文录像 通道1.mp4", "-dash.mp4"};
    for (const std::string& name : names) Record(scan() + "/" + name);
    Scan();
    // The listing is compared with the names in sorted order, and the scan folder must end up
    // empty.
    Names expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(sorted()), expected);
    EXPECT_TRUE(ListFolder(scan()).empty());
}

TEST_F(HostileFolderTest, EntriesThatAreNoRecordingsStay) {
    Record(root_ / "outside.mp4");
    const std::string outside = ReadFile(root_ / "outside.mp4");
    ASSERT_EQ(::symlink((root_ / "outside.mp4").c_str(), (scan() + "/link.mp4").c_str()), 0);
    ASSERT_EQ(::symlink(root_.path().c_str(), (scan() + "/folder-link").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere/at/all.mp4", (scan() + "/dangling.mp4").c_str()), 0);
    ASSERT_EQ(::mkfifo((scan() + "/pipe.mp4").c_str(), 0666), 0);
    // The socket stays bound until after Scan, so the scan meets a live socket file.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = scan() + "/socket.mp4";
    // strcpy below depends on the path fitting in sun_path with its terminating zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fixtures::WriteFile(scan() + "/unreadable.mp4", std::string(4096, '\x5a'));
    ::chmod((scan() + "/unreadable.mp4").c_str(), 0);
    // Two gigabytes of nothing: probing and reading are bounded.
    const int sparse = ::open((scan() + "/zeros.mp4").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(sparse, 0);
    // 2LL << 30 is 2,147,483,648 bytes. ftruncate makes the file that long without writing data.
    ASSERT_EQ(::ftruncate(sparse, 2LL << 30), 0);
    ::close(sparse);
    Record(scan() + "/real.mp4");

    Scan();
    ::close(sock);
    // The link matched: the link itself moves and still leads to its
    // recording, which stays where it is.
    EXPECT_EQ(ListFolder(sorted()), (Names{"link.mp4", "real.mp4"}));
    struct stat link;
    // lstat examines the moved entry itself, not the file it points to.
    ASSERT_EQ(::lstat((sorted() + "/link.mp4").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    // ReadFile follows the moved link, which must still reach the untouched outside recording.
    EXPECT_EQ(ReadFile(sorted() + "/link.mp4"), outside);
    EXPECT_EQ(ListFolder(scan()), (Names{"dangling.mp4", "folder-link", "pipe.mp4", "socket.mp4",
                                         "unreadable.mp4", "zeros.mp4"}));
    EXPECT_EQ(ReadFile(root_ / "outside.mp4"), outside);
    // Only the link and the real recording report a position. The other entries give none.
    EXPECT_EQ(window_.positions.size(), 2u);  // the link and the real recording had frames
    // The summary box must carry the totals line: ten found, ten scanned, two separated out.
    const std::string total = "共10个文件, 已扫描10个文件\n分离出2个文件";
    EXPECT_NE(window_.boxText.find(total), std::string::npos) << window_.boxText;
}

TEST_F(HostileFolderTest, RecordingCutInTheMiddleOfAGroupIsReadFromItsNextKeyPicture) {
    for (const bool hevc : {false, true}) {
        RecordingPlan plan;
        plan.moment = 4;
        plan.frames = 30;
        plan.muxer = hevc ? "hevc" : "h264";
        plan.codec = hevc ? "hevc" : "h264";
        const std::string whole = root_ / (hevc ? "whole.h265" : "whole.h264");
        fixtures::MustWriteRecording(whole, plan);
        // Dropping the first key picture makes the file start in the middle of a group. It is
        // still expected to be matched and moved.
        const std::string cut = fixtures::WithoutFirstKeyPicture(ReadFile(whole), hevc);
        ASSERT_LT(cut.size(), ReadFile(whole).size());
        fixtures::WriteFile(scan() + (hevc ? "/cut.h265" : "/cut.h264"), cut);
    }
    Scan();
    EXPECT_EQ(ListFolder(sorted()), (Names{"cut.h264", "cut.h265"}));
}

TEST_F(HostileFolderTest, FileGrowingDuringTheScan) {
    Record(scan() + "/real.mp4");
    std::atomic<bool> stop{false};
    const std::string growing = scan() + "/growing.ts";
    fixtures::WriteFile(growing, "");
    // Appends 188-byte chunks of 0x47 every 200 microseconds until told to stop, so the file keeps
    // growing throughout the scan.
    std::thread writer([&] {
        const int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND);
        std::string chunk(188, '\x47');
        while (!stop.load()) {
            // Leaves the loop if a write fails, so the thread can always be joined.
            if (::write(fd, chunk.data(), chunk.size()) < 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fd);
    });
    Scan();
    stop = true;
    writer.join();
    // Only the finished recording moves. The growing file stays where it is, and the scan must
    // still end.
    EXPECT_EQ(ListFolder(sorted()), Names{"real.mp4"});
    EXPECT_TRUE(Exists(growing));
}

TEST_F(HostileFolderTest, ThousandsOfEntries) {
    // A folder of a recorder's export size: tiny recordings between decoys.
    constexpr int kRecordings = 2500;
    constexpr int kDecoys = 2500;
    RecordingPlan tiny;
    tiny.width = 64;
    tiny.height = 48;
    tiny.frames = 1;
    const std::string first = root_ / "tiny0.mp4";
    const std::string second = root_ / "tiny1.mp4";
    fixtures::MustWriteRecording(first, tiny);
    tiny.camera = 1;
    fixtures::MustWriteRecording(second, tiny);
    for (int i = 0; i < kRecordings; ++i) {
        const std::string from = i % 2 == 0 ? first : second;
        // Hard links give 2500 entries from two written files, alternating: even numbers share
        // tiny0, odd numbers share tiny1.
        ASSERT_EQ(::link(from.c_str(), (scan() + "/r" + std::to_string(i) + ".mp4").c_str()), 0);
    }
    for (int i = 0; i < kDecoys; ++i) {
        fixtures::WriteFile(scan() + "/d" + std::to_string(i) + ".mp4", "decoy");
    }
    tiny.camera = 0;
    tiny.moment = 70;
    fixtures::MustWriteRecording(root_ / "sample.mp4", tiny);
    // The frame-buffer source allocates a fresh kFrameBufferSize buffer each time it is called.
    const ScanSummary summary = Scan([] {
        return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capture::kFrameBufferSize]);
    });
    EXPECT_EQ(summary.total, kRecordings + kDecoys + 2);
    EXPECT_EQ(summary.processed, summary.total);
    // Exactly half the recordings, 1250, must be moved; they are the even-numbered links.
    EXPECT_EQ(summary.moved, kRecordings / 2);
    EXPECT_EQ(ListFolder(sorted()).size(), static_cast<std::size_t>(kRecordings / 2));
    EXPECT_EQ(ListFolder(scan()).size(), static_cast<std::size_t>(kRecordings / 2 + kDecoys));
    EXPECT_EQ(window_.positions.size(), static_cast<std::size_t>(kRecordings));
    // One position per recording, 2500 in all, and the positions must never go backwards.
    EXPECT_TRUE(std::is_sorted(window_.positions.begin(), window_.positions.end()));
}

}  // namespace
}  // namespace core

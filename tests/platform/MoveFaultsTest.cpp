// Moves that fail: in every case the recording is whole at its old place or
// whole at its new one, and nothing else is left behind.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/FileDescriptor.h"
#include "platform/Folder.h"
#include "platform/Move.h"
#include "tests/fixtures/Appender.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/TmpfsMount.h"
#include "tests/platform/MoveByPath.h"

namespace platform {
namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::TemporarySize;
using fixtures::TmpfsMount;
using fixtures::WriteFile;
using Names = std::vector<std::string>;

std::string Recording(std::size_t bytes) {
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 31 + i / 7);
    return data;
}

#define REQUIRE_MOUNT(m) \
    if (!(m).mounted()) GTEST_SKIP() << (m).why()

// A destination that cannot take the recording: the move fails with the
// system's reason (which the summary turns into words), the recording stays
// whole, and nothing is left behind in the destination.
TEST(MoveFaultsTest, ADestinationThatCannotTakeTheRecordingSaysWhy) {
    const struct {
        const char* name;
        const char* options;
        bool readOnly;
        int error;
    } cases[] = {
        {"full", "size=64k", false, ENOSPC},
        {"read-only", "size=1m", true, EROFS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        TmpfsMount destination(root / "dest", c.options);
        REQUIRE_MOUNT(destination);
        if (c.readOnly) {
            ASSERT_TRUE(destination.Remount(true));
        }
        const std::string data = Recording(300 * 1024);
        WriteFile(root / "a.mp4", data);
        const MoveOutcome outcome = MoveByPath(root / "a.mp4", root / "dest/a.mp4");
        EXPECT_EQ(outcome.result, MoveResult::Failed);
        EXPECT_EQ(outcome.error, c.error) << std::strerror(outcome.error);
        EXPECT_EQ(ReadFile(root / "a.mp4"), data);
        EXPECT_TRUE(ListFolder(root / "dest").empty());  // no partial copy, no temporary
    }
}

TEST(MoveFaultsTest, SourceNotWritable) {
    TempFolder root;
    TmpfsMount source(root / "src", "size=1m");
    REQUIRE_MOUNT(source);
    WriteFile(root / "src/a.mp4", "recording");
    ::mkdir((root / "src/dest").c_str(), 0777);
    ASSERT_TRUE(source.Remount(true));
    // Across file systems: the copy is made, the source cannot go, so the
    // copy goes again.
    EXPECT_EQ(MoveByPath(root / "src/a.mp4", root / "a.mp4").result, MoveResult::Failed);
    EXPECT_FALSE(Exists(root / "a.mp4"));
    // Within the file system: the rename itself is refused.
    EXPECT_EQ(MoveByPath(root / "src/a.mp4", root / "src/dest/a.mp4").result, MoveResult::Failed);
    EXPECT_EQ(ReadFile(root / "src/a.mp4"), "recording");
    EXPECT_EQ(ListFolder(root.path()), (Names{"src"}));
}

TEST(MoveFaultsTest, DestinationAppearsDuringTheCopy) {
    TempFolder root;
    TmpfsMount other(root / "other", "size=64m");
    REQUIRE_MOUNT(other);
    const std::string data = Recording(16 * 1024 * 1024);
    // A rival (another instance of the program) creates the name while our
    // copy is under way; whoever comes second keeps its recording where it was.
    bool rivalWonOnce = false;
    for (int attempt = 0; attempt < 20 && !rivalWonOnce; ++attempt) {
        SCOPED_TRACE(attempt);
        WriteFile(root / "a.mp4", data);
        std::atomic<bool> rivalPlaced{false};
        std::thread rival([&] {
            while (TemporarySize(root / "other") < 0) std::this_thread::yield();
            const int fd =
                ::open((root / "other/a.mp4").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                rivalPlaced = ::write(fd, "rival", 5) == 5;
                ::close(fd);
            }
        });
        const MoveResult result = MoveByPath(root / "a.mp4", root / "other/a.mp4").result;
        rival.join();
        if (result == MoveResult::DestinationExists) {
            rivalWonOnce = true;
            EXPECT_TRUE(rivalPlaced.load());
            EXPECT_EQ(ReadFile(root / "other/a.mp4"), "rival");
            EXPECT_EQ(ReadFile(root / "a.mp4"), data);
        } else {
            ASSERT_EQ(result, MoveResult::Moved);
            EXPECT_FALSE(rivalPlaced.load());
            EXPECT_EQ(ReadFile(root / "other/a.mp4"), data);
        }
        EXPECT_EQ(ListFolder(root / "other"), Names{"a.mp4"});  // no temporary left
        ::unlink((root / "other/a.mp4").c_str());
    }
    EXPECT_TRUE(rivalWonOnce);
}

TEST(MoveFaultsTest, ARecordingWrittenToDuringTheMoveIsNeverCutShort) {
    TempFolder root;
    // The recorder writes into a tmpfs; the result folder is on the disk,
    // where flushing the copy takes long enough for a writer to come in
    // between the copy and the removal of the source.
    TmpfsMount recorder(root / "recorder", "size=256m");
    REQUIRE_MOUNT(recorder);
    ::mkdir((root / "result").c_str(), 0777);
    const std::string source = root / "recorder/a.mp4";
    const std::string destination = root / "result/a.mp4";
    const std::string data = Recording(48 * 1024 * 1024);
    const long long full = static_cast<long long>(data.size());
    const struct {
        const char* name;
        std::function<bool()> start;
    } writers[] = {
        {"appends while the data is copied", [&] { return TemporarySize(root / "result") >= 0; }},
        {"appends once the data has been copied",
         [&] { return TemporarySize(root / "result") >= full; }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        // The writer may come too late for a move that is already done: then
        // it wrote nothing and the move is whole. Try until it came in time.
        bool caught = false;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            WriteFile(source, data);
            fixtures::Appender writer(source, w.start);
            const MoveResult result = MoveByPath(source, destination).result;
            const std::string tail = writer.Stop();
            if (tail.empty()) {
                ASSERT_EQ(result, MoveResult::Moved);
                EXPECT_EQ(ReadFile(destination), data);
                ::unlink(destination.c_str());
                continue;
            }
            caught = true;
            // Every byte in exactly one file: the source stays, whole.
            EXPECT_EQ(result, MoveResult::SourceChanged);
            EXPECT_EQ(ReadFile(source), data + tail);
            EXPECT_TRUE(ListFolder(root / "result").empty());
        }
        EXPECT_TRUE(caught);
    }
}

// A recorder that opens the recording again while the move copies it to
// another disk waits on the move's lease, held from before the copy until
// the source's name is gone: the move sees it waiting, takes its copy back,
// and the recorder then writes into the recording where it lies.
TEST(MoveFaultsTest, ARecorderThatOpensTheRecordingDuringTheCopyFindsItWhereItWas) {
    TempFolder root;
    TmpfsMount recorder(root / "recorder", "size=256m");
    REQUIRE_MOUNT(recorder);
    ::mkdir((root / "result").c_str(), 0777);
    const std::string source = root / "recorder/a.mp4";
    const std::string destination = root / "result/a.mp4";
    const std::string data = Recording(48 * 1024 * 1024);
    // The recorder may come too late, once the move is done: then it finds
    // no recording to open. Try until it came in time.
    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
        SCOPED_TRACE(attempt);
        WriteFile(source, data);
        std::atomic<bool> done{false};
        bool wrote = false;
        std::thread reopening([&] {
            while (TemporarySize(root / "result") < 0 && !done) std::this_thread::yield();
            if (done) return;
            const int fd = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0) return;
            wrote = ::write(fd, "more", 4) == 4;
            ::close(fd);
        });
        const MoveResult result = MoveByPath(source, destination).result;
        done = true;
        reopening.join();
        if (!wrote) {
            ASSERT_EQ(result, MoveResult::Moved);
            EXPECT_TRUE(ReadFile(destination) == data);
            ::unlink(destination.c_str());
            continue;
        }
        caught = true;
        EXPECT_EQ(result, MoveResult::SourceChanged);
        EXPECT_TRUE(ReadFile(source) == data + "more") << "the recorder's bytes are not all there";
        EXPECT_TRUE(ListFolder(root / "result").empty());
    }
    EXPECT_TRUE(caught);
}

TEST(MoveFaultsTest, WithinAFileSystemTheWriterFollowsTheFile) {
    TempFolder root;
    ::mkdir((root / "dest").c_str(), 0777);
    const std::string data = Recording(1024 * 1024);
    WriteFile(root / "a.mp4", data);
    std::atomic<bool> go{false};
    fixtures::Appender writer(root / "a.mp4", [&] { return go.load(); });
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(MoveByPath(root / "a.mp4", root / "dest/a.mp4").result, MoveResult::Moved);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string tail = writer.Stop();
    EXPECT_EQ(ReadFile(root / "dest/a.mp4"), data + tail);
    EXPECT_FALSE(Exists(root / "a.mp4"));
}

TEST(MoveFaultsTest, HolesStayHolesAndALongCopyCanBeStopped) {
    TempFolder root;
    TmpfsMount other(root / "other", "size=64m");
    REQUIRE_MOUNT(other);
    // A recorder pre-allocates: 4 GiB that hold a few bytes.
    const off_t size = off_t{4} << 30;
    {
        const int fd = ::open((root / "big.mp4").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, size / 2), 6);
        ::close(fd);
    }
    EXPECT_EQ(MoveByPath(root / "big.mp4", root / "other/big.mp4").result, MoveResult::Moved);
    struct stat moved;
    ASSERT_EQ(::stat((root / "other/big.mp4").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_size, size);
    EXPECT_LT(moved.st_blocks * 512, 1 << 20);
    char middle[6] = {};
    const int fd = ::open((root / "other/big.mp4").c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, middle, 6, size / 2), 6);
    ::close(fd);
    EXPECT_EQ(std::string(middle, 6), "middle");

    // Stopped before it starts, and midway through a large copy.
    const std::string data = Recording(40 * 1024 * 1024);
    WriteFile(root / "a.mp4", data);
    std::atomic<std::int32_t> running{0};
    EXPECT_EQ(MoveByPath(root / "a.mp4", root / "other/a.mp4", &running).result,
              MoveResult::Stopped);
    running = 1;
    std::thread stopper([&] {
        while (TemporarySize(root / "other") <= 0) std::this_thread::yield();
        running = 0;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(MoveByPath(root / "a.mp4", root / "other/a.mp4", &running).result,
              MoveResult::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    stopper.join();
    EXPECT_EQ(ReadFile(root / "a.mp4"), data);
    EXPECT_EQ(ListFolder(root / "other"), Names{"big.mp4"});
}

TEST(MoveFaultsTest, AcrossFileSystemsKeepsDataModeAndTime) {
    TempFolder root;
    TmpfsMount other(root / "other", "size=4m");
    REQUIRE_MOUNT(other);
    const std::string data = Recording(1024 * 1024 + 17);
    WriteFile(root / "a.mp4", data);
    ::chmod((root / "a.mp4").c_str(), 0640);
    struct timespec times[2] = {{1600000000, 5}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.mp4").c_str(), times, 0), 0);
    EXPECT_EQ(MoveByPath(root / "a.mp4", root / "other/a.mp4").result, MoveResult::Moved);
    EXPECT_FALSE(Exists(root / "a.mp4"));
    EXPECT_EQ(ReadFile(root / "other/a.mp4"), data);
    struct stat moved;
    ASSERT_EQ(::stat((root / "other/a.mp4").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 07777, 0640u);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(moved.st_mtim.tv_nsec, 123456789);
}

TEST(MoveFaultsTest, LinksMoveAsLinksAndFoldersStay) {
    TempFolder root;
    WriteFile(root / "target.mp4", "recording");
    ASSERT_EQ(::symlink("target.mp4", (root / "link.mp4").c_str()), 0);
    ASSERT_EQ(::symlink("target.mp4", (root / "taken.mp4").c_str()), 0);
    ::mkdir((root / "folder").c_str(), 0777);
    ::mkdir((root / "dest").c_str(), 0777);
    WriteFile(root / "dest/taken.mp4", "other");
    // The link itself moves and still leads to the same recording, which
    // stays where it is.
    EXPECT_EQ(MoveByPath(root / "link.mp4", root / "dest/link.mp4").result, MoveResult::Moved);
    EXPECT_FALSE(Exists(root / "link.mp4"));
    struct stat st;
    ASSERT_EQ(::lstat((root / "dest/link.mp4").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(root / "dest/link.mp4"), "recording");
    EXPECT_EQ(ReadFile(root / "target.mp4"), "recording");
    // Never replacing anything.
    EXPECT_EQ(MoveByPath(root / "taken.mp4", root / "dest/taken.mp4").result,
              MoveResult::DestinationExists);
    EXPECT_EQ(ReadFile(root / "dest/taken.mp4"), "other");
    EXPECT_EQ(ReadFile(root / "taken.mp4"), "recording");

    EXPECT_EQ(MoveByPath(root / "folder", root / "dest/folder").result, MoveResult::NotAFile);
    EXPECT_EQ(MoveByPath(root / "missing", root / "dest/missing").result, MoveResult::Failed);
    EXPECT_EQ(ListFolder(root / "dest"), (Names{"link.mp4", "taken.mp4"}));
}

// What `mv` keeps, across file systems: owner and group, mode with setuid,
// both times, extended attributes. Only root can hand a file to its owner.
TEST(MoveFaultsTest, AcrossFileSystemsKeepsWhatMvKeeps) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can keep another user's ownership";
    TempFolder root;
    TmpfsMount recorder(root / "recorder", "size=4m");
    REQUIRE_MOUNT(recorder);
    ::mkdir((root / "result").c_str(), 0777);
    const std::string source = root / "recorder/a.mp4";
    WriteFile(source, Recording(300000));
    ASSERT_EQ(::chown(source.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(source.c_str(), 06755), 0);
    ASSERT_EQ(::setxattr(source.c_str(), "user.camera", "gate", 4, 0), 0);
    struct timespec times[2] = {{1500000000, 42}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    ASSERT_EQ(MoveByPath(source, root / "result/a.mp4").result, MoveResult::Moved);
    struct stat moved;
    ASSERT_EQ(::stat((root / "result/a.mp4").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_uid, 4321u);
    EXPECT_EQ(moved.st_gid, 4322u);
    EXPECT_EQ(moved.st_mode & 07777, 06755u);
    EXPECT_EQ(moved.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(moved.st_atim.tv_nsec, 42);
    EXPECT_EQ(moved.st_mtim.tv_nsec, 123456789);
    char value[16] = {};
    EXPECT_EQ(::getxattr((root / "result/a.mp4").c_str(), "user.camera", value, sizeof value), 4);
    EXPECT_STREQ(value, "gate");
}

// Keeps, of the calling process's capabilities, only the right to take a
// lease on any file.
bool KeepOnlyTheRightToLease() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    data[CAP_TO_INDEX(CAP_LEASE)].effective = CAP_TO_MASK(CAP_LEASE);
    data[CAP_TO_INDEX(CAP_LEASE)].permitted = CAP_TO_MASK(CAP_LEASE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A user who cannot give a file away gets the copy as their own, and then
// the setuid and setgid bits of its owner must not come with it. That takes
// the right to lease another user's file (as a watch given CAP_LEASE has):
// without it, whether a writer still holds the file open cannot be told,
// and across disks it is not moved, nor copied.
TEST(MoveFaultsTest, AnOwnerThatCannotBeKeptTakesSetuidAndSetgidAlong) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    for (const bool mayLease : {true, false}) {
        SCOPED_TRACE(mayLease ? "with the right to lease it" : "without");
        TempFolder root;
        ::chmod(root.path().c_str(), 0755);
        TmpfsMount recorder(root / "recorder", "size=4m,mode=0777");
        REQUIRE_MOUNT(recorder);
        ::mkdir((root / "result").c_str(), 0777);
        ::chmod((root / "result").c_str(), 0777);
        const std::string source = root / "recorder/a.mp4";
        const std::string data = Recording(4096);
        WriteFile(source, data);
        ASSERT_EQ(::chown(source.c_str(), 4321, 4321), 0);
        ASSERT_EQ(::chmod(source.c_str(), 06755), 0);

        const pid_t child = ::fork();
        if (child == 0) {
            // nobody, as a hostile or careless user would run it
            if ((mayLease && ::prctl(PR_SET_KEEPCAPS, 1) != 0) || ::setgroups(0, nullptr) != 0 ||
                ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
                (mayLease && !KeepOnlyTheRightToLease())) {
                ::_exit(100);
            }
            const MoveOutcome outcome = MoveByPath(source, root / "result/a.mp4");
            ::_exit(static_cast<int>(outcome.result));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (!mayLease) {
            EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(MoveResult::WriterUnknown));
            EXPECT_TRUE(ReadFile(source) == data);
            EXPECT_TRUE(ListFolder(root / "result").empty());
            continue;
        }
        ASSERT_EQ(WEXITSTATUS(status), static_cast<int>(MoveResult::Moved));
        struct stat moved;
        ASSERT_EQ(::stat((root / "result/a.mp4").c_str(), &moved), 0);
        EXPECT_EQ(moved.st_uid, 65534u);
        EXPECT_EQ(moved.st_mode & 07777, 0755u);
        EXPECT_FALSE(Exists(source));
    }
}

// A source that could not be removed after its copy: nothing is copied, and
// the reason comes back.
// A file server's lease to write a recording, taken after the recording
// was examined and before its move opens it (a client writes it once more):
// that open, which must not wait for the server, is held up by the lease,
// and the recording is a writer's. Nothing is copied or renamed, on one disk
// or across, and the server is told to give the lease up.
TEST(MoveFaultsTest, ALeaseToWriteHeldWhenTheMoveOpensTheRecordingIsAWriter) {
    for (const bool acrossDisks : {false, true}) {
        SCOPED_TRACE(acrossDisks ? "across disks" : "on one disk");
        TempFolder root;
        TmpfsMount other(root / "other", "size=16m");
        if (!other.mounted()) GTEST_SKIP() << other.why();
        if (!acrossDisks) {
            ASSERT_EQ(::mkdir((root / "camera").c_str(), 0755), 0);
        }
        const std::string camera = acrossDisks ? root / "other" : root / "camera";
        const std::string data = Recording(256 * 1024);
        // The break of the lease is told to this thread, which asks for it.
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        sigset_t before;
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &io, &before), 0);
        {
            const FileDescriptor server(
                ::open((root / "a.mp4").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            ASSERT_EQ(::write(server.get(), data.data(), data.size()),
                      static_cast<ssize_t>(data.size()));
            ASSERT_EQ(::fcntl(server.get(), F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
            const f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(::gettid())};
            ASSERT_EQ(::fcntl(server.get(), F_SETOWN_EX, &owner), 0);
            const MoveOutcome moved = MoveFile(Folder::Open(root.path()), "a.mp4",
                                               Folder::Open(camera), "a.mp4", nullptr, nullptr);
            EXPECT_EQ(moved.result, MoveResult::SourceChanged) << moved.error;
            const timespec none{0, 0};
            EXPECT_EQ(::sigtimedwait(&io, nullptr, &none), SIGIO);
            EXPECT_EQ(::fcntl(server.get(), F_SETLEASE, F_UNLCK), 0);
        }
        const timespec none{0, 0};
        while (::sigtimedwait(&io, nullptr, &none) == SIGIO) {
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        EXPECT_EQ(ReadFile(root / "a.mp4"), data);
        EXPECT_TRUE(ListFolder(camera).empty());
    }
}

TEST(MoveFaultsTest, ASourceThatCannotBeRemovedIsNotCopied) {
    const struct {
        const char* what;
        bool readOnly;  // else the recording is immutable
        int error;
    } cases[] = {{"read-only disk", true, EROFS}, {"immutable recording", false, EPERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder root;
        TmpfsMount recorder(root / "recorder", "size=4m");
        REQUIRE_MOUNT(recorder);
        ::mkdir((root / "result").c_str(), 0777);
        const std::string source = root / "recorder/a.mp4";
        WriteFile(source, Recording(100000));
        int flags = FS_IMMUTABLE_FL;
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (c.readOnly) {
            ASSERT_TRUE(recorder.Remount(true));
        } else if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
            ::close(fd);
            continue;  // not allowed to make it immutable here
        }
        const MoveOutcome outcome = MoveByPath(source, root / "result/a.mp4");
        EXPECT_EQ(outcome.result, MoveResult::Failed);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(ReadFile(source), Recording(100000));
        EXPECT_TRUE(ListFolder(root / "result").empty());
        flags = 0;
        if (!c.readOnly) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
        recorder.Remount(false);
    }
}

// A move killed after placing its copy leaves the recording under its name
// twice; the next move of it finishes the first, and only then.
TEST(MoveFaultsTest, ACompleteCopyLeftByACrashIsTakenAsPlaced) {
    TempFolder root;
    TmpfsMount recorder(root / "recorder", "size=4m");
    REQUIRE_MOUNT(recorder);
    ::mkdir((root / "result").c_str(), 0777);
    const std::string data = Recording(200000);
    std::string otherByte = data;
    otherByte[150000] ^= 1;
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 5}};
    const struct timespec later[2] = {{1600000000, 0}, {1600000001, 5}};
    const struct {
        const char* what;
        std::string placed;
        const struct timespec* placedTimes;
        MoveResult result;
    } cases[] = {
        {"the same recording", data, times, MoveResult::Moved},
        {"one byte differs", otherByte, times, MoveResult::DestinationExists},
        {"another time", data, later, MoveResult::DestinationExists},
        {"shorter", data.substr(0, 100000), times, MoveResult::DestinationExists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(root / "recorder/a.mp4", data);
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "recorder/a.mp4").c_str(), times, 0), 0);
        WriteFile(root / "result/a.mp4", c.placed);
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "result/a.mp4").c_str(), c.placedTimes, 0), 0);
        EXPECT_EQ(MoveByPath(root / "recorder/a.mp4", root / "result/a.mp4").result, c.result);
        EXPECT_EQ(Exists(root / "recorder/a.mp4"), c.result != MoveResult::Moved);
        EXPECT_EQ(ReadFile(root / "result/a.mp4"), c.placed);
        EXPECT_EQ(ListFolder(root / "result"), Names{"a.mp4"});
        ::unlink((root / "recorder/a.mp4").c_str());
        ::unlink((root / "result/a.mp4").c_str());
    }
}

}  // namespace
}  // namespace platform

// A recording that a writer may still hold: leases, writers that cannot be
// told, writers that open it again, and recordings that grew.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/FileDescriptor.h"
#include "tests/cli/CliRun.h"
#include "tests/fixtures/TmpfsMount.h"

namespace {

using namespace clirun;

// A run of `set`, stopped just after the copy of its camera-1 recording
// `name` has taken its name in the other disk's result folder; -1 when the
// run ended before.
pid_t StartStoppedOnceCopied(const CliSet& set, const std::string& name) {
    const pid_t run =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AFTER=linkat:/样本-1/" + name,
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    return ::waitpid(run, &status, WUNTRACED) == run && WIFSTOPPED(status) ? run : -1;
}

// Whether the process `pid` holds a lease on a file.
bool HoldsALease(pid_t pid) {
    std::istringstream locks(fixtures::ReadFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, state, type;
        pid_t holder = 0;
        if (fields >> number >> kind >> state >> type >> holder && kind == "LEASE" &&
            holder == pid) {
            return true;
        }
    }
    return false;
}

// A recorder that opens `path` while the run stands stopped at `stopAt`
// with its lease held: its open is held up (EWOULDBLOCK), and the run goes
// on. The run, or -1 (and the run ended) where it stopped elsewhere than
// with a lease.
pid_t KnockWhileLeased(const CliSet& set, const std::string& stopAt, const std::string& path) {
    const pid_t run = Start(set.Arguments(), set.root.path(), -1,
                            {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=" + stopAt,
                             "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    if (::waitpid(run, &status, WUNTRACED) != run || !WIFSTOPPED(status)) return -1;
    if (!HoldsALease(run)) {
        ::kill(run, SIGKILL);
        Finish(run, set.root.path());
        return -1;
    }
    const int opened = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    const platform::FileDescriptor writer(opened);
    EXPECT_TRUE(opened < 0 && error == EWOULDBLOCK);
    ::kill(run, SIGCONT);
    return run;
}

// A writer that opens a recording in the moment the program holds its
// read lease (its last look before removing the recording, once its copy
// is placed) breaks the lease, and the kernel tells the lease's holder by
// a signal whose default ends a process: the run would end there, a copy
// placed and the recording still in the scan folder. It goes on instead
// and finishes the move; the writer, whose open was held up, wrote
// nothing. The run is stopped just before it removes the recording, the
// lease held.
TEST(CliTest, AWriterThatBreaksTheProgramsLeaseEndsNothing) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const std::string name = RecordingOf(set, 0);
    const std::string path = set.scan + "/" + name;
    const std::string recording = fixtures::ReadFile(path);
    // The recorder opens it again, held up by the lease, which it breaks.
    const pid_t run = KnockWhileLeased(set, "unlink:/scan/" + name, path);
    ASSERT_GT(run, 0) << "the run did not stop with the lease held before removing " << name;
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(set.result + "/样本-1/" + name) == recording);
    EXPECT_FALSE(fixtures::Exists(path));
}

// A recording that is gone once its copy has been placed (another run
// finished the move, someone removed it) leaves the copy as the recording:
// it is kept, and the move counts as made. The run is stopped just after
// the copy has taken its name; the recording is removed meanwhile.
TEST(CliTest, ACopyWhoseRecordingIsGoneStaysTheRecording) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const std::string name = RecordingOf(set, 0);
    const std::string recording = fixtures::ReadFile(set.scan + "/" + name);
    const pid_t run = StartStoppedOnceCopied(set, name);
    ASSERT_GT(run, 0) << "the run ended before the copy of " << name << " was placed";
    ASSERT_EQ(::unlink((set.scan + "/" + name).c_str()), 0);
    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(set.result + "/样本-1/" + name) == recording)
        << "the recording was lost";
}

// Whether a writer holds a recording is asked before anything is copied:
// other users' recordings that a scan run by an ordinary user cannot tell
// about are said as such, never copied only for the copy to go again. On a
// result disk too small to take them, a copy would fail for want of room
// (a reason that is not theirs, and one a watch tries again at every
// listing, copying again each time).
TEST(CliTest, WhetherAWriterHoldsARecordingIsToldBeforeItIsCopied) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the scan as another user";
    constexpr int kNobody = 65534;
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    ASSERT_EQ(::chmod(set.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(set.scan.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(set.scan.c_str(), 0755), 0);
    // One page: room for the camera folders, none for a recording.
    fixtures::TmpfsMount result(set.result, "size=4k,mode=0777");
    if (!result.mounted()) GTEST_SKIP() << result.why();
    for (const auto& [name, camera] : set.cameraOf) {
        ASSERT_GT(std::filesystem::file_size(set.scan + "/" + name), 4096u) << name;
    }
    const Outcome run =
        Finish(Start(set.Arguments(), set.root.path(), -1, {}, "", kNobody), set.root.path());
    EXPECT_EQ(run.status, 8) << run.err;
    for (const auto& [name, camera] : set.cameraOf) {
        EXPECT_NE(run.err.find("could not move " + name + " into 样本-" +
                               std::to_string(camera + 1) + ": writer-unknown"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fixtures::Exists(set.scan + "/" + name)) << name;
    }
    EXPECT_EQ(run.err.find("No space left"), std::string::npos) << run.err;
}

// A recorder that opens a recording again once its copy is placed (to add
// to it) would go on writing into a file without a name if the recording
// were removed: the copy goes instead, and the recording stays whole where
// it is, with all that was added. The run is stopped just after the copy
// has taken its name; the writer opens the recording meanwhile.
TEST(CliTest, ARecordingAWriterHoldsOpenIsNotRemovedFromUnderIt) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const std::string name = RecordingOf(set, 0);
    const std::string path = set.scan + "/" + name;
    const std::string recording = fixtures::ReadFile(path);
    const pid_t run = StartStoppedOnceCopied(set, name);
    ASSERT_GT(run, 0) << "the run ended before the copy of " << name << " was placed";
    const platform::FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_GE(writer.get(), 0);
    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    const std::string more = "what the recorder added";
    ASSERT_EQ(::write(writer.get(), more.data(), more.size()), static_cast<ssize_t>(more.size()));
    EXPECT_EQ(ended.status, 8) << ended.err;
    EXPECT_NE(ended.err.find(name), std::string::npos) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(path) == recording + more) << "what was written was lost";
    EXPECT_FALSE(fixtures::Exists(set.result + "/样本-1/" + name)) << "the copy stayed";
}

// A recording that only grew between its examination and its move (a
// recorder still appending, its first bytes as they were) is the recording
// examined: it moves, whole with what was added.
TEST(CliTest, ARecordingThatOnlyGrewBeforeItsMoveIsMovedWhole) {
    CliSet set(3);
    const std::string name = RecordingOf(set, 0);
    const std::string path = set.scan + "/" + name;
    const pid_t child =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=fstatat:/result/样本-1",
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before it moved " << name;
    ASSERT_TRUE(fixtures::Exists(path));
    {
        const platform::FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_APPEND));
        ASSERT_GE(writer.get(), 0);
        ASSERT_EQ(::write(writer.get(), "more", 4), 4);
    }
    const std::string grown = fixtures::ReadFile(path);
    ::kill(child, SIGCONT);
    const Outcome run = Finish(child, set.root.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fixtures::ReadFile(set.result + "/样本-1/" + name) == grown) << run.err;
    EXPECT_FALSE(fixtures::Exists(path));
}

// On one disk a move is a rename, and the lease is held from the last look
// at the recording until the look after the rename: a recorder that opens
// the recording in the moment of the rename is held up and seen, and the
// recording is given its name again, where the recorder looks for it. The
// run is stopped just before it renames the recording.
TEST(CliTest, ARecorderThatOpensTheRecordingAsItIsRenamedFindsItWhereItWas) {
    CliSet set(3);
    const std::string name = RecordingOf(set, 0);
    const std::string path = set.scan + "/" + name;
    const std::string recording = fixtures::ReadFile(path);
    const pid_t run = KnockWhileLeased(set, "renameat2:/scan/" + name, path);
    ASSERT_GT(run, 0) << "no lease held as the recording is renamed";
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 8) << ended.err;
    EXPECT_NE(ended.err.find(name), std::string::npos) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(path) == recording);
    EXPECT_FALSE(fixtures::Exists(set.result + "/样本-1/" + name));
}

}  // namespace

// kestrelsort-cli --watch as a service runs it: the built binary in its own
// process, a notify socket the test listens on as the service manager does,
// recordings that arrive while it watches, signals, and the files on disk.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CamerasFile.h"
#include "core/CameraHistory.h"
#include "core/WatchMemory.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHold.h"
#include "tests/cli/CliRun.h"
#include "tests/fixtures/ExfatMount.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/TmpfsMount.h"

namespace {

using namespace clirun;
using Clock = std::chrono::steady_clock;

// Waits until `done` holds, looking again every few milliseconds; fails the
// test after a minute, the sign of a watch that never does it.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The service manager's end of the notify socket: what the watch tells it.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path)
        : path_(path), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    const std::string& Path() const { return path_; }
    // Every message so far, each on its own.
    const std::vector<std::string>& Messages() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (got < 0) break;
            messages_.emplace_back(buffer, static_cast<std::size_t>(got));
        }
        return messages_;
    }
    bool Told(const std::string& text) {
        for (const std::string& message : Messages()) {
            if (message.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::string path_;
    platform::FileDescriptor fd_;
    std::vector<std::string> messages_;
};

// Recordings of the three cameras that arrive while the watch runs: written
// beside the scan folder, named new-…, each with its camera.
struct Arrivals {
    Arrivals(const std::string& folder, int count) {
        std::filesystem::create_directories(folder + "/files");
        std::filesystem::create_directories(folder + "/samples");
        const std::map<std::string, int> written =
            fixtures::WriteThreeCameraScan(folder + "/files", folder + "/samples", count, 0);
        for (const auto& [name, camera] : written) {
            cameraOf["new-" + name] = camera;
            contents["new-" + name] = fixtures::ReadFile(folder + "/files/" + name);
        }
    }
    std::map<std::string, int> cameraOf;
    std::map<std::string, std::string> contents;
};

// One watch of `set` (of `folders`, a scan folder and a result folder, when
// given), told to the test's notify socket.
class Watch {
public:
    // Run as `user` when one is given.
    Watch(const CliSet& set, const Names& more = {}, const Names& environment = {},
          const Names& folders = {}, int user = -1)
        : set_(set), notify_(set.root / "notify") {
        Names arguments =
            folders.empty() ? set.Arguments() : set.Arguments(folders.at(0), folders.at(1));
        // Two workers whatever the machine, unless the test asks for
        // another number: the recordings they hold are settled before the
        // watch waits for more.
        arguments.insert(arguments.end(), "--watch");
        if (std::find(more.begin(), more.end(), "--jobs") == more.end()) {
            arguments.insert(arguments.end(), {"--jobs", "2"});
        }
        // Taken at once, unless the test asks for a settle time.
        if (std::find(more.begin(), more.end(), "--settle") == more.end()) {
            arguments.insert(arguments.end(), {"--settle", "0"});
        }
        // A listing only far apart, unless the test asks for another.
        if (std::find(more.begin(), more.end(), "--rescan") == more.end()) {
            arguments.insert(arguments.end(), {"--rescan", "600"});
        }
        arguments.insert(arguments.end(), more.begin(), more.end());
        Names settings = environment;
        settings.push_back("NOTIFY_SOCKET=" + notify_.Path());
        // The service manager's socket takes anyone's messages.
        if (user >= 0) ::chmod(notify_.Path().c_str(), 0777);
        child_ = Start(arguments, set.root.path(), -1, settings, "", user);
    }
    ~Watch() {
        if (child_ > 0) Stop(SIGKILL);
    }
    NotifySocket& Notify() { return notify_; }
    bool Ready() {
        return Eventually([&] { return notify_.Told("READY=1"); });
    }
    std::string Out() const { return fixtures::ReadFile(set_.root / ".out"); }
    // Whether the watch has said it sorted `name`.
    // The messages are taken meanwhile, as the service manager does.
    bool Sorted(const std::string& name) {
        notify_.Messages();
        return Out().find(name + " -> ") != std::string::npos;
    }
    Outcome Stop(int signal) {
        ::kill(child_, signal);
        const Outcome run = Finish(child_, set_.root.path());
        child_ = -1;
        return run;
    }
    pid_t Pid() const { return child_; }

private:
    const CliSet& set_;
    NotifySocket notify_;
    pid_t child_ = -1;
};

// The whole of `contents` at `path`, written a part at a time by a writer
// that keeps the file open between the parts, as a recorder streams a clip.
class SlowWriter {
public:
    SlowWriter(const std::string& path, const std::string& contents)
        : contents_(contents),
          fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {}
    void WriteUpTo(std::size_t size) {
        ASSERT_EQ(::write(fd_.get(), contents_.data() + written_, size - written_),
                  static_cast<ssize_t>(size - written_));
        written_ = size;
    }
    void Finish() {
        WriteUpTo(contents_.size());
        ASSERT_TRUE(fd_.Close());
    }

private:
    const std::string contents_;
    platform::FileDescriptor fd_;
    std::size_t written_ = 0;
};

// How often `part` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string CameraFolder(const CliSet& set, int camera) {
    return set.result + "/样本-" + std::to_string(camera + 1);
}

// Ready once what lay there complete is sorted: a recording closed just
// before the start, still within its settle time, is not waited for (nor,
// in the test above, one still open): the watch counts it as waiting.
TEST(WatchTest, ReadyDoesNotWaitForARecordingStillSettling) {
    CliSet set(3);
    // What lay there complete: unchanged for an hour, far past the settle
    // time.
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const std::string& name : fixtures::ListFolder(set.scan)) {
        ASSERT_EQ(::utimensat(AT_FDCWD, (set.scan + "/" + name).c_str(), anHourAgo, 0), 0);
    }
    const Arrivals arriving(set.root / "arriving", 1);
    const std::string fresh = arriving.cameraOf.begin()->first;
    fixtures::WriteFile(set.scan + "/" + fresh, arriving.contents.at(fresh));
    Watch watch(set, {"--settle", "600"});
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    for (const auto& [name, camera] : set.cameraOf) {
        EXPECT_TRUE(watch.Sorted(name)) << name << "\n" << watch.Out();
    }
    EXPECT_FALSE(watch.Sorted(fresh));
    EXPECT_TRUE(fixtures::Exists(set.scan + "/" + fresh));
    EXPECT_TRUE(watch.Notify().Told("1 waiting"));
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    EXPECT_TRUE(fixtures::Exists(set.scan + "/" + fresh));
}

// A recording still written to is left alone, however long its writer
// pauses, and moved whole once closed: on one disk and across disks, and
// when the writer had written it all and its closing is the only change.
TEST(WatchTest, ARecordingIsMovedOnlyOnceItsWriterHasClosedIt) {
    const struct {
        const char* what;
        bool acrossDisks;
        bool writtenWhole;  // before the watch looks: only the closing comes later
    } cases[] = {
        {"on one disk", false, false}, {"across disks", true, false}, {"only closed", false, true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        CliSet set(3, 0, test.acrossDisks);
        REQUIRE_RECORDER(set);
        const Arrivals arriving(set.root / "arriving", 3);
        const std::string slow = arriving.cameraOf.begin()->first;
        const std::string& whole = arriving.contents.at(slow);
        SlowWriter writer(set.scan + "/" + slow, whole);
        writer.WriteUpTo(test.writtenWhole ? whole.size() : whole.size() / 2);
        Watch watch(set);
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        // The recordings that lay there complete are sorted; the one still
        // open has been looked at with them and stays.
        for (const auto& [name, camera] : set.cameraOf) {
            ASSERT_TRUE(watch.Sorted(name)) << name << "\n" << watch.Out();
        }
        EXPECT_FALSE(watch.Sorted(slow));
        EXPECT_TRUE(watch.Notify().Told("1 waiting"));
        EXPECT_TRUE(fixtures::Exists(set.scan + "/" + slow));

        writer.Finish();
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(slow); })) << watch.Out();
        EXPECT_EQ(fixtures::ReadFile(CameraFolder(set, arriving.cameraOf.at(slow)) + "/" + slow),
                  whole);
        EXPECT_FALSE(fixtures::Exists(set.scan + "/" + slow));
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

// An upload of another user, sorted onto another disk by a watch or a scan
// that an ordinary user runs: only a file's owner may take a lease on it,
// so whether its writer still holds it open cannot be told. Removed, it
// would take all its writer writes next with it: it stays whole where it
// is, no copy is left, and the reason is said. The user's own uploads are
// sorted as ever.
TEST(WatchTest, AnotherUsersUploadIsNeverRemovedUnderItsWriter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    constexpr int kNobody = 65534;
    for (const bool watching : {true, false}) {
        SCOPED_TRACE(watching ? "a watch" : "a scan");
        // The scan folder on a tmpfs, the result on the test's own disk.
        CliSet set(3, 0, true);
        REQUIRE_RECORDER(set);
        ASSERT_EQ(::chmod(set.root.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(set.result.c_str(), 0755), 0);
        for (const std::string& folder : {set.scan, set.result}) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        }
        for (const auto& [name, camera] : set.cameraOf) {
            ASSERT_EQ(::chown((set.scan + "/" + name).c_str(), kNobody, kNobody), 0);
        }
        // A stream of the first camera, whose first half gives its picture,
        // root's, readable by all, and half written by a writer that holds
        // it open.
        fixtures::RecordingPlan plan;
        plan.muxer = "mpegts";
        plan.frames = 48;
        fixtures::MustWriteRecording(set.root / "upload.ts", plan);
        const std::string upload = "upload-ch0.ts";
        const std::string whole = fixtures::ReadFile(set.root / "upload.ts");
        const std::string folder = CameraFolder(set, 0);
        SlowWriter writer(set.scan + "/" + upload, whole);
        writer.WriteUpTo(whole.size() / 2);
        const std::string said = "could not move " + upload + " into " +
                                 folder.substr(folder.find_last_of('/') + 1) +
                                 ": writer-unknown (cannot tell whether a writer still holds it "
                                 "open: it stays whole where it is)\n";
        if (watching) {
            Watch watch(set, {}, {}, {}, kNobody);
            ASSERT_TRUE(watch.Ready()) << watch.Out();
            for (const auto& [name, camera] : set.cameraOf) {
                EXPECT_TRUE(watch.Sorted(name)) << name << "\n" << watch.Out();
            }
            // Looked at with what lay there, and settled before the watch
            // was ready: whatever it did, it did before the writer goes on.
            EXPECT_TRUE(watch.Sorted(upload) ||
                        fixtures::ReadFile(set.root / ".err").find(said) != std::string::npos)
                << fixtures::ReadFile(set.root / ".err");
            writer.Finish();
            const Outcome run = watch.Stop(SIGTERM);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        } else {
            const Outcome run = Finish(Start(set.Arguments(), set.root.path(), -1, {}, "", kNobody),
                                       set.root.path());
            writer.Finish();
            EXPECT_EQ(run.status, 8) << run.err;
            EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        }
        // Every byte, in one named file: where it was.
        EXPECT_TRUE(fixtures::ReadFile(set.scan + "/" + upload) == whole);
        EXPECT_FALSE(fixtures::Exists(folder + "/" + upload));
        for (const std::string& name : fixtures::ListFolder(folder)) {
            EXPECT_EQ(name.find("kestrel"), std::string::npos) << name << " was left";
        }
        for (const auto& [name, camera] : set.cameraOf) {
            EXPECT_TRUE(fixtures::Exists(CameraFolder(set, camera) + "/" + name)) << name;
        }
    }
}

// Writes `contents` at `path` as `user`, a new file of theirs (0644).
void WriteFileAs(int user, const std::string& path, const std::string& contents) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
            ::_exit(100);
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, contents.data(), contents.size()) ==
                                            static_cast<ssize_t>(contents.size());
        ::_exit(written && ::close(fd) == 0 ? 0 : 101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
}

// An upload whose writers cannot be told stays where it is and is said
// once: nothing a listing finds would let the kernel tell, so it is looked
// at again only once it changes, never at every listing (which would say it
// and add a row to the report every time). On a disk whose changes are
// never told, a later recording of the watch's own user, found only by a
// listing, shows that one was made meanwhile.
TEST(WatchTest, AnUploadWhoseWritersCannotBeToldIsSaidOnceNotAtEveryListing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    constexpr int kNobody = 65534;
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const Arrivals arriving(set.root / "arriving", 2);
    ASSERT_EQ(::chmod(set.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(set.result.c_str(), 0755), 0);
    for (const std::string& folder : {set.scan, set.result}) {
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    for (const auto& [name, camera] : set.cameraOf) {
        ASSERT_EQ(::chown((set.scan + "/" + name).c_str(), kNobody, kNobody), 0);
    }
    auto it = arriving.cameraOf.begin();
    const std::string upload = (it++)->first;
    const std::string own = it->first;
    // Root's, readable by all, and complete: the watch cannot tell that.
    const std::string uploadPath = set.scan + "/" + upload;
    fixtures::WriteFile(uploadPath, arriving.contents.at(upload));
    ASSERT_EQ(::chmod(uploadPath.c_str(), 0644), 0);
    const std::string folder = CameraFolder(set, arriving.cameraOf.at(upload));
    const std::string said = "could not move " + upload + " into " +
                             folder.substr(folder.find_last_of('/') + 1) + ": writer-unknown";
    const auto timesSaid = [&] {
        const std::string err = fixtures::ReadFile(set.root / ".err");
        int times = 0;
        for (auto at = err.find(said); at != std::string::npos; at = err.find(said, at + 1)) {
            ++times;
        }
        return times;
    };
    // The preloaded helper where the watch's user may read it.
    const std::string helper = set.root / "kill_at.so";
    std::filesystem::copy_file(KESTREL_KILL_AT_PATH, helper);
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    Watch watch(set, {"--rescan", "0.2"},
                {"LD_PRELOAD=" + helper, "KESTREL_CHANGES_UNTOLD=1",
                 "ASAN_OPTIONS=verify_asan_link_order=0"},
                {}, kNobody);
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    ASSERT_EQ(timesSaid(), 1) << fixtures::ReadFile(set.root / ".err");
    WriteFileAs(kNobody, set.scan + "/" + own, arriving.contents.at(own));
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(own); })) << watch.Out();
    // Stopped, so that all the listing before it handed over is said.
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    EXPECT_EQ(timesSaid(), 1) << fixtures::ReadFile(set.root / ".err");
    EXPECT_TRUE(fixtures::ReadFile(uploadPath) == arriving.contents.at(upload));
    EXPECT_FALSE(fixtures::Exists(folder + "/" + upload));
    EXPECT_TRUE(fixtures::ReadFile(CameraFolder(set, arriving.cameraOf.at(own)) + "/" + own) ==
                arriving.contents.at(own));
}

// A file server's hold on a file it writes for a client: it opens the
// file, takes a lease to write it, and is told by a signal when another
// process opens the file; it then gives the lease up and goes on writing.
class LeaseHolder {
public:
    // Writes `first` into the file `path`, made anew or, with `made` false,
    // the one there, at its end.
    LeaseHolder(const std::string& path, const std::string& first, bool made = true) {
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        EXPECT_EQ(::pthread_sigmask(SIG_BLOCK, &io, &before_), 0);
        fd_ = platform::FileDescriptor(
            ::open(path.c_str(), O_RDWR | O_CLOEXEC | (made ? O_CREAT | O_EXCL : O_APPEND), 0644));
        EXPECT_EQ(::write(fd_.get(), first.data(), first.size()),
                  static_cast<ssize_t>(first.size()));
        EXPECT_EQ(::fcntl(fd_.get(), F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
        // Told to this thread, which takes the signal when it asks for it.
        const f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(::gettid())};
        EXPECT_EQ(::fcntl(fd_.get(), F_SETOWN_EX, &owner), 0);
    }
    ~LeaseHolder() {
        fd_.Close();
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        const timespec none{0, 0};
        while (::sigtimedwait(&io, nullptr, &none) == SIGIO) {
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    // Waits until another process's open breaks the lease; false when none
    // did within a minute.
    bool AwaitBreak() {
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        const timespec minute{60, 0};
        return ::sigtimedwait(&io, nullptr, &minute) == SIGIO;
    }
    // Gives the lease up and writes `more`, holding the file open.
    void GiveUpAndWrite(const std::string& more) {
        ASSERT_EQ(::fcntl(fd_.get(), F_SETLEASE, F_UNLCK), 0);
        ASSERT_EQ(::write(fd_.get(), more.data(), more.size()), static_cast<ssize_t>(more.size()));
    }
    void Close() { ASSERT_TRUE(fd_.Close()); }

private:
    sigset_t before_{};
    platform::FileDescriptor fd_;
};

// Whether the process `child` has stopped, as KESTREL_STOP_AT stops it;
// once told, a stop is not told again.
bool HasStopped(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, WNOHANG | WUNTRACED) == child && WIFSTOPPED(status);
}

// A recording under a file server's lease to write it: the watch's look
// breaks the lease, the server gives it up at once and writes on, holding
// the file open. The watch takes it only once it is closed, whole: on one
// disk, where taking it would rename it under its writer, and across disks.
// The watch stops before it opens the recording to examine it, which comes
// after the server has given up its lease, whenever it comes.
TEST(WatchTest, AWriterUnderALeaseToWriteIsTakenOnlyOnceItHasClosed) {
    for (const bool acrossDisks : {false, true}) {
        SCOPED_TRACE(acrossDisks ? "across disks" : "on one disk");
        CliSet set(3, 0, acrossDisks);
        REQUIRE_RECORDER(set);
        const Arrivals arriving(set.root / "arriving", 1);
        const std::string name = arriving.cameraOf.begin()->first;
        const std::string& whole = arriving.contents.at(name);
        const std::string path = set.scan + "/" + name;
        const std::size_t half = whole.size() / 2;
        LeaseHolder server(path, whole.substr(0, half));
        Watch watch(set, {},
                    {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=open:" + path,
                     "ASAN_OPTIONS=verify_asan_link_order=0"});
        ASSERT_TRUE(server.AwaitBreak()) << "the watch never looked at " << name;
        server.GiveUpAndWrite(whole.substr(half));
        // Stopped before examining it, or ready without having done so.
        ASSERT_TRUE(Eventually([&] {
            if (HasStopped(watch.Pid())) ::kill(watch.Pid(), SIGCONT);
            return watch.Notify().Told("READY=1");
        })) << watch.Out();
        for (const auto& [sorted, camera] : set.cameraOf) {
            EXPECT_TRUE(watch.Sorted(sorted)) << sorted << "\n" << watch.Out();
        }
        EXPECT_FALSE(watch.Sorted(name)) << watch.Out();
        EXPECT_TRUE(watch.Notify().Told(", 1 waiting"));
        EXPECT_TRUE(fixtures::Exists(path));

        server.Close();
        ASSERT_TRUE(Eventually([&] {
            if (HasStopped(watch.Pid())) ::kill(watch.Pid(), SIGCONT);
            return watch.Sorted(name);
        })) << watch.Out();
        EXPECT_TRUE(fixtures::ReadFile(CameraFolder(set, arriving.cameraOf.at(name)) + "/" +
                                       name) == whole);
        EXPECT_FALSE(fixtures::Exists(path));
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
}

// A writer that opens a recording after the watch found it complete, and
// holds it when its copy onto another disk is done: the copy goes and the
// recording stays. The writer then closes it without writing, which no
// change tells: the next listing takes it all the same. The watch stops
// just after the examination has opened the recording, before its move
// opens it, while the writer comes.
TEST(WatchTest, ARecordingAWriterHeldWhenItWouldBeRemovedIsTakenOnceClosed) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const Arrivals arriving(set.root / "arriving", 1);
    const std::string name = arriving.cameraOf.begin()->first;
    const std::string& whole = arriving.contents.at(name);
    const std::string path = set.scan + "/" + name;
    const std::string folder = CameraFolder(set, arriving.cameraOf.at(name));
    Watch watch(set, {"--rescan", "0.2"},
                {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AFTER=open:" + path,
                 "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    fixtures::WriteFile(path, whole);
    int status = 0;
    ASSERT_EQ(::waitpid(watch.Pid(), &status, WUNTRACED), watch.Pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "the watch ended before copying " << name;
    platform::FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(writer.get(), 0);
    ::kill(watch.Pid(), SIGCONT);
    const std::string said = "could not move " + name + " into " +
                             folder.substr(folder.find_last_of('/') + 1) + ": changed-while-copied";
    ASSERT_TRUE(Eventually([&] {
        return fixtures::ReadFile(set.root / ".err").find(said) != std::string::npos;
    })) << watch.Out();
    EXPECT_TRUE(fixtures::ReadFile(path) == whole);
    EXPECT_FALSE(fixtures::Exists(folder + "/" + name));

    ASSERT_TRUE(writer.Close());
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << watch.Out();
    EXPECT_TRUE(fixtures::ReadFile(folder + "/" + name) == whole);
    EXPECT_FALSE(fixtures::Exists(path));
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
}

// A file server slow to give up its lease to write a recording (its client
// far away, or gone) holds nothing up: the watch's look is told at once
// that a writer holds it, and the watch goes on, the recording waiting.
// Had the look waited for the lease, the whole watch would stand still
// until the kernel took the lease away (lease-break-time, 45 s by default)
// at every such recording: the lease, still the server's when the watch is
// ready, shows it did not.
TEST(WatchTest, AWatchNeverWaitsForALeaseToWriteToBeGivenUp) {
    CliSet set(3);
    const Arrivals arriving(set.root / "arriving", 1);
    const std::string name = arriving.cameraOf.begin()->first;
    const std::string& whole = arriving.contents.at(name);
    const std::string path = set.scan + "/" + name;
    const std::size_t half = whole.size() / 2;
    LeaseHolder server(path, whole.substr(0, half));
    Watch watch(set);
    ASSERT_TRUE(server.AwaitBreak()) << "the watch never looked at " << name;
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    for (const auto& [sorted, camera] : set.cameraOf) {
        EXPECT_TRUE(watch.Sorted(sorted)) << sorted << "\n" << watch.Out();
    }
    EXPECT_TRUE(watch.Notify().Told(", 1 waiting"));
    // Not yet given up, nor taken away: an open for reading is still held
    // up by it.
    const int probe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    const platform::FileDescriptor probed(probe);
    EXPECT_TRUE(probe < 0 && error == EWOULDBLOCK)
        << "the lease was gone when the watch was ready: "
        << (probe >= 0 ? "the open went through" : std::strerror(error));

    server.GiveUpAndWrite(whole.substr(half));
    server.Close();
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << watch.Out();
    EXPECT_TRUE(fixtures::ReadFile(CameraFolder(set, arriving.cameraOf.at(name)) + "/" + name) ==
                whole);
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
}

// Whatever way a recording arrives, it is sorted: written and closed, moved
// in by a rename, linked in; and on a disk whose changes are never told
// (another machine's writes on a network disk) by the listing at the rescan.
TEST(WatchTest, EveryWayARecordingArrivesIsSorted) {
    const struct {
        const char* name;
        bool untold;
    } cases[] = {{"changes told", false}, {"changes never told", true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CliSet set(3);
        const Arrivals arriving(set.root / "arriving", 3);
        Names environment;
        Names more;
        if (test.untold) {
            environment = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_CHANGES_UNTOLD=1",
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
            more = {"--rescan", "0.2"};
        }
        Watch watch(set, more, environment);
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        auto it = arriving.cameraOf.begin();
        const std::string written = (it++)->first;
        const std::string renamed = (it++)->first;
        const std::string linked = (it++)->first;
        fixtures::WriteFile(set.scan + "/" + written, arriving.contents.at(written));
        fixtures::WriteFile(set.root / renamed, arriving.contents.at(renamed));
        ASSERT_EQ(::rename((set.root / renamed).c_str(), (set.scan + "/" + renamed).c_str()), 0);
        fixtures::WriteFile(set.root / linked, arriving.contents.at(linked));
        ASSERT_EQ(::link((set.root / linked).c_str(), (set.scan + "/" + linked).c_str()), 0);
        for (const std::string& name : {written, renamed, linked}) {
            ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << name << watch.Out();
            EXPECT_EQ(
                fixtures::ReadFile(CameraFolder(set, arriving.cameraOf.at(name)) + "/" + name),
                arriving.contents.at(name));
        }
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
}

// What was looked at is not looked at again at every listing, only once it
// changes: on a disk whose changes are never told, an unreadable file is
// said once however many listings find it, and again once it has grown.
// Each later recording is found only by a listing, which shows that one
// was made meanwhile.
TEST(WatchTest, AnEntryIsLookedAtAgainOnlyOnceItChanges) {
    CliSet set(3);
    const Arrivals arriving(set.root / "arriving", 2);
    auto it = arriving.cameraOf.begin();
    const std::string first = (it++)->first;
    const std::string second = it->first;
    Watch watch(set, {"--rescan", "0.2"},
                {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_CHANGES_UNTOLD=1",
                 "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    const std::string junk = set.scan + "/junk.mp4";
    const std::string said = "junk.mp4 stays: it gives no picture";
    const auto timesSaid = [&] {
        const std::string err = fixtures::ReadFile(set.root / ".err");
        int times = 0;
        for (auto at = err.find(said); at != std::string::npos; at = err.find(said, at + 1)) {
            ++times;
        }
        return times;
    };
    fixtures::WriteFile(junk, std::string(4096, 'x'));
    ASSERT_TRUE(Eventually([&] { return timesSaid() == 1; })) << watch.Out();
    fixtures::WriteFile(set.scan + "/" + first, arriving.contents.at(first));
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(first); })) << watch.Out();

    fixtures::WriteFile(junk, std::string(8192, 'y'));
    fixtures::WriteFile(set.scan + "/" + second, arriving.contents.at(second));
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(second); })) << watch.Out();
    // Stopped, so that all the listing before it handed over is said.
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    EXPECT_EQ(timesSaid(), 2) << fixtures::ReadFile(set.root / ".err");
    EXPECT_TRUE(fixtures::Exists(junk));
}

// An entry that changed since it was last looked at waits its settle time
// again, even when no change was told (a file cut or grown in place by
// truncate tells none): two recordings long still, one of them grown in
// the very moment the watch takes the other, only the other is taken.
TEST(WatchTest, AnEntryThatChangedUntoldWaitsItsSettleTimeAgain) {
    CliSet set(3);
    const Arrivals arriving(set.root / "arriving", 2);
    auto it = arriving.cameraOf.begin();
    const std::string taken = (it++)->first;
    const std::string grown = it->first;
    ASSERT_LT(taken, grown) << "the watch takes them in the order of their names";
    for (const std::string& name : {taken, grown}) {
        const std::string path = set.scan + "/" + name;
        fixtures::WriteFile(path, arriving.contents.at(name));
        const timespec longAgo[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), longAgo, 0), 0);
    }
    const fixtures::TempFolder output;
    const std::string notifyPath = output / "notify";
    NotifySocket notify(notifyPath);
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--watch", "--settle", "600", "--rescan", "600"});
    const pid_t child = Start(arguments, output.path(), -1,
                              {"NOTIFY_SOCKET=" + notifyPath, "LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                               "KESTREL_STOP_AT=openat:" + set.scan + "/" + taken,
                               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the watch ended before taking " << taken;
    const std::string grownPath = set.scan + "/" + grown;
    ASSERT_EQ(::truncate(grownPath.c_str(),
                         static_cast<off_t>(arriving.contents.at(grown).size() + 4096)),
              0);
    ::kill(child, SIGCONT);
    ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); }));
    const std::string said =
        fixtures::ReadFile(output / ".out") + fixtures::ReadFile(output / ".err");
    EXPECT_NE(said.find(taken + " -> "), std::string::npos) << said;
    EXPECT_EQ(said.find(grown), std::string::npos) << said;
    EXPECT_TRUE(fixtures::Exists(grownPath));
    ::kill(child, SIGTERM);
    EXPECT_EQ(Finish(child, output.path()).status, 0);
}

// On a disk whose changes are never told, an entry removed while it was
// still written to is forgotten at the next listing: the watch no longer
// counts it as waiting, nor keeps it in its memory.
TEST(WatchTest, AnEntryGoneUntoldIsForgottenAtTheNextListing) {
    CliSet set(3);
    const Arrivals arriving(set.root / "arriving", 1);
    const std::string name = arriving.cameraOf.begin()->first;
    const std::string& whole = arriving.contents.at(name);
    Watch watch(set, {"--rescan", "0.2"},
                {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_CHANGES_UNTOLD=1",
                 "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    SlowWriter writer(set.scan + "/" + name, whole);
    writer.WriteUpTo(whole.size() / 2);
    ASSERT_TRUE(Eventually([&] { return watch.Notify().Told(", 1 waiting"); })) << watch.Out();
    const std::size_t seen = watch.Notify().Messages().size();
    ASSERT_EQ(::unlink((set.scan + "/" + name).c_str()), 0);
    EXPECT_TRUE(Eventually([&] {
        const std::vector<std::string>& messages = watch.Notify().Messages();
        return std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(seen), messages.end(),
                           [](const std::string& message) {
                               return message.find("STATUS=") != std::string::npos &&
                                      message.find(", 0 waiting") != std::string::npos;
                           });
    })) << watch.Out();
    writer.Finish();
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
}

// The kernel drops what it had to tell when too much arrives at once: the
// listing that follows finds every recording all the same.
TEST(WatchTest, AnOverflowedQueueOfChangesLosesNoRecording) {
    const char* const limit = "/proc/sys/fs/inotify/max_queued_events";
    const std::string before = fixtures::ReadFile(limit);
    CliSet set(3);
    const Arrivals arriving(set.root / "arriving", 24);
    // A queue of 16 changes for the watch's own, set while it starts.
    fixtures::WriteFile(limit, "16\n");
    Watch watch(set);
    const bool ready = watch.Ready();
    fixtures::WriteFile(limit, before);
    ASSERT_TRUE(ready) << watch.Out();
    // Stopped while the recordings arrive: the changes cannot all be kept.
    ::kill(watch.Pid(), SIGSTOP);
    for (const auto& [name, contents] : arriving.contents) {
        fixtures::WriteFile(set.scan + "/" + name, contents);
    }
    ::kill(watch.Pid(), SIGCONT);
    for (const auto& [name, camera] : arriving.cameraOf) {
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << name << watch.Out();
        EXPECT_TRUE(fixtures::Exists(CameraFolder(set, camera) + "/" + name));
    }
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
}

// SIGTERM while a burst of recordings is sorted: no move starts after it,
// every recording is in exactly one place, whole, and the watch ends well.
TEST(WatchTest, AStopDuringABurstLosesNothing) {
    CliSet set(3);
    const Arrivals arriving(set.root / "arriving", 60);
    Watch watch(set);
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    for (const auto& [name, contents] : arriving.contents) {
        fixtures::WriteFile(set.root / name, contents);
        ASSERT_EQ(::rename((set.root / name).c_str(), (set.scan + "/" + name).c_str()), 0);
    }
    ASSERT_TRUE(Eventually([&] {
        int sorted = 0;
        for (const auto& [name, camera] : arriving.cameraOf) sorted += watch.Sorted(name);
        return sorted >= 10;
    }));
    const Outcome run = watch.Stop(SIGTERM);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("stopped: no move started after the signal"), std::string::npos);
    int sorted = 0;
    for (const auto& [name, camera] : arriving.cameraOf) {
        const std::string moved = CameraFolder(set, camera) + "/" + name;
        const std::string stayed = set.scan + "/" + name;
        EXPECT_NE(fixtures::Exists(moved), fixtures::Exists(stayed)) << name;
        const std::string& where = fixtures::Exists(moved) ? moved : stayed;
        EXPECT_EQ(fixtures::ReadFile(where), arriving.contents.at(name)) << name;
        sorted += fixtures::Exists(moved);
    }
    EXPECT_LT(sorted, 60) << "it did not stop in the burst";
}

// The capabilities the service's unit leaves the watch, named as on its
// CapabilityBoundingSet line, for setpriv's --bounding-set: "-all,+chown,…".
std::string TheServicesBoundingSet() {
    std::istringstream unit(fixtures::ReadFile(KESTREL_WATCH_UNIT_PATH));
    std::string set;
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("CapabilityBoundingSet=", 0) != 0) continue;
        std::istringstream names(line.substr(line.find('=') + 1));
        for (std::string name; names >> name;) {
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            set += ",+" + name.substr(name.rfind("cap_", 0) == 0 ? 4 : 0);
        }
    }
    return set.empty() ? set : "-all" + set;
}

// The service runs the watch as root with only the capabilities its unit
// keeps, and moves the uploads of the recorder's own user (an FTP or SMB
// server's) onto the result disk: whether a writer still holds one is told
// there by a lease on another user's file, which takes CAP_LEASE. A run
// with no more than those capabilities sorts another user's recordings
// across disks.
TEST(WatchTest, TheServicesCapabilitiesTellWhetherAWriterHoldsAnotherUsersUpload) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs as root, as the service does";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
    const std::string bounding = TheServicesBoundingSet();
    ASSERT_FALSE(bounding.empty()) << "no CapabilityBoundingSet in " KESTREL_WATCH_UNIT_PATH;
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    std::map<std::string, std::string> contents;
    for (const auto& [name, camera] : set.cameraOf) {
        ASSERT_EQ(::chown((set.scan + "/" + name).c_str(), 4321, 4321), 0);
        contents[name] = fixtures::ReadFile(set.scan + "/" + name);
    }
    Names arguments{"/usr/bin/setpriv", "--bounding-set=" + bounding, KESTREL_CLI_PATH};
    const Names more = set.Arguments();
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string err = set.root / ".err";
    const pid_t child = ::fork();
    if (child == 0) {
        const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (errors < 0 || none < 0 || ::dup2(errors, 2) < 0 || ::dup2(none, 1) < 0) ::_exit(121);
        ::execv(argv[0], argv.data());
        ::_exit(122);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << bounding << "\n" << fixtures::ReadFile(err);
    ExpectEachRecordingOnceInItsCamera(set, contents);
}

// The service manager hears that the watch is ready once what lay there is
// sorted, how it goes, that it is alive while it waits, and that it stops.
TEST(WatchTest, TheServiceManagerHearsHowTheWatchGoes) {
    CliSet set(3);
    // Standard error goes to the journal, as the service manager names it;
    // standard output does not.
    fixtures::WriteFile(set.root / ".err", "");
    struct stat journal {};
    ASSERT_EQ(::stat((set.root / ".err").c_str(), &journal), 0);
    const std::string stream =
        std::to_string(journal.st_dev) + ":" + std::to_string(journal.st_ino);
    Watch watch(set, {}, {"WATCHDOG_USEC=300000", "JOURNAL_STREAM=" + stream});
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    for (const auto& [name, camera] : set.cameraOf) EXPECT_TRUE(watch.Sorted(name)) << name;
    EXPECT_TRUE(watch.Notify().Told("STATUS=3 sorted today, 0 waiting"));
    // Fed while nothing happens, every half of its time.
    const auto fed = [&] {
        int count = 0;
        for (const std::string& message : watch.Notify().Messages()) {
            count += message.find("WATCHDOG=1") != std::string::npos;
        }
        return count;
    };
    ASSERT_TRUE(Eventually([&] { return fed() >= 3; }));
    const Outcome run = watch.Stop(SIGTERM);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(watch.Notify().Told("STOPPING=1"));
    // Each line with its priority: a note that is no recording is a warning.
    EXPECT_NE(run.err.find("<4>kestrelsort-cli: notes.txt stays"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("<6>"), std::string::npos) << run.out;
}

// A recording replaced in the last moment before its move, the watch
// stopped just before the rename: another camera's recording renamed over
// it, or written into it in place on a disk whose times are too coarse to
// tell (exFAT) where no lease tells that a writer came (refused, as for
// another user's file), moved within that disk or copied off it.
// The verdict was about the other recording, so the newcomer is not filed by
// it; it is looked at as the new arrival it is and goes, whole, to its own
// camera. Copied off the disk, where nothing tells whether a writer still
// holds it, it is filed nowhere and stays whole where it is.
TEST(WatchTest, ARecordingReplacedWhileItsMoveWaitsIsNotFiledByItsVerdict) {
    enum class Disk { Same, Exfat, OffExfat };
    const struct {
        const char* what;
        bool inPlace;
        Disk disk;
    } cases[] = {{"renamed over", false, Disk::Same},
                 {"rewritten in place on exFAT", true, Disk::Exfat},
                 {"rewritten in place, copied off exFAT", true, Disk::OffExfat}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        CliSet set(3);
        std::unique_ptr<fixtures::ExfatMount> disk;
        std::string scan = set.scan;
        std::string result = set.result;
        if (test.disk != Disk::Same) {
            disk = std::make_unique<fixtures::ExfatMount>(set.root / "disk", 64);
            if (!disk->mounted()) GTEST_SKIP() << disk->why();
            scan = set.root / "disk/scan";
            ASSERT_EQ(std::system(("cp -r '" + set.scan + "' '" + scan + "'").c_str()), 0);
            if (test.disk == Disk::Exfat) result = set.root / "disk/result";
        }
        const Arrivals arriving(set.root / "arriving", 3);
        auto it = arriving.cameraOf.begin();
        const std::string examined = (it++)->first;
        const std::string newcomer = it->first;
        ASSERT_NE(arriving.cameraOf.at(examined), arriving.cameraOf.at(newcomer));
        const std::string path = scan + "/" + examined;
        Watch watch(set, {},
                    {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=renameat2:" + path,
                     "KESTREL_LEASES_REFUSED=1", "ASAN_OPTIONS=verify_asan_link_order=0"},
                    {scan, result});
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        fixtures::WriteFile(path, arriving.contents.at(examined));
        int status = 0;
        ASSERT_EQ(::waitpid(watch.Pid(), &status, WUNTRACED), watch.Pid());
        ASSERT_TRUE(WIFSTOPPED(status));
        // Between the verdict and the rename, another camera's recording
        // takes the name, or the place.
        if (test.inPlace) {
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            fixtures::WriteFile(path, arriving.contents.at(newcomer));
            struct stat after {};
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            ASSERT_EQ(after.st_ino, before.st_ino);
        } else {
            fixtures::WriteFile(set.root / newcomer, arriving.contents.at(newcomer));
            ASSERT_EQ(::rename((set.root / newcomer).c_str(), path.c_str()), 0);
        }
        ::kill(watch.Pid(), SIGCONT);
        const auto folderOf = [&](const std::string& name) {
            return result + "/样本-" + std::to_string(arriving.cameraOf.at(name) + 1);
        };
        if (test.disk == Disk::OffExfat) {
            ASSERT_TRUE(Eventually([&] {
                return fixtures::ReadFile(set.root / ".err")
                           .find("could not move " + examined + " into 样本-" +
                                 std::to_string(arriving.cameraOf.at(newcomer) + 1) +
                                 ": writer-unknown") != std::string::npos;
            })) << watch.Out()
                << fixtures::ReadFile(set.root / ".err");
            EXPECT_TRUE(fixtures::ReadFile(path) == arriving.contents.at(newcomer));
            EXPECT_FALSE(fixtures::Exists(folderOf(newcomer) + "/" + examined));
        } else {
            ASSERT_TRUE(Eventually([&] { return watch.Sorted(examined); }))
                << watch.Out() << fixtures::ReadFile(set.root / ".err");
            EXPECT_TRUE(fixtures::ReadFile(folderOf(newcomer) + "/" + examined) ==
                        arriving.contents.at(newcomer));
        }
        EXPECT_FALSE(fixtures::Exists(folderOf(examined) + "/" + examined));
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
}

// Whether the process `child` has ended, without reaping it.
bool Ended(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
}

// The scan folder removed or moved away while watched, and made again: the
// new folder is another one, which the watch neither holds nor sees. It
// ends, says why, and a recording in the new folder is left for the next
// watch, whole. (The kernel tells no removal of a folder the watch holds
// open: that is found at the next listing.)
TEST(WatchTest, AWatchWhoseFolderGoesEndsAndSaysSo) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "moved away");
        CliSet set(3);
        const Arrivals arriving(set.root / "arriving", 1);
        const std::string name = arriving.cameraOf.begin()->first;
        Watch watch(set, removed ? Names{"--rescan", "0.2"} : Names{});
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        if (removed) {
            std::filesystem::remove_all(set.scan);
        } else {
            std::filesystem::rename(set.scan, set.root / "away");
        }
        std::filesystem::create_directory(set.scan);
        fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
        ASSERT_TRUE(Eventually([&] { return Ended(watch.Pid()); })) << watch.Out();
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_NE(run.err.find("removed, moved away or unmounted"), std::string::npos) << run.err;
        EXPECT_EQ(fixtures::ReadFile(set.scan + "/" + name), arriving.contents.at(name));
        ::unlink((set.root / "notify").c_str());
    }
}

// A service manager that reads nothing (its socket's queue full) holds
// nothing up: what arrives is sorted all the same, and a stop ends the
// watch within moments.
TEST(WatchTest, AManagerThatReadsNothingHoldsNothingUp) {
    CliSet set(3);
    const std::string path = set.root / "deaf";
    NotifySocket manager(path);
    const platform::FileDescriptor filler(
        ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    while (::send(filler.get(), "x", 1, MSG_DONTWAIT) == 1) {
    }
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--watch", "--settle", "0"});
    const pid_t child = Start(arguments, set.root.path(), -1, {"NOTIFY_SOCKET=" + path});
    const Arrivals arriving(set.root / "arriving", 3);
    for (const auto& [name, contents] : arriving.contents) {
        fixtures::WriteFile(set.scan + "/" + name, contents);
    }
    for (const auto& [name, camera] : arriving.cameraOf) {
        EXPECT_TRUE(Eventually([&] {
            return fixtures::Exists(CameraFolder(set, camera) + "/" + name);
        })) << name;
    }
    ::kill(child, SIGTERM);
    EXPECT_EQ(Finish(child, set.root.path()).status, 0);
}

// A burst of recordings tells the service manager its figures at most once
// a second while they are sorted, and when the watch waits again; not a
// message for each. The bound is taken from the time the burst really took.
TEST(WatchTest, ABurstTellsTheServiceManagerItsFiguresAtMostOnceASecond) {
    CliSet set(3);
    const Arrivals arriving(set.root / "arriving", 40);
    Watch watch(set);
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    std::size_t seen = 0;  // the messages told before the burst
    // The figures told since the burst began, and whether it has said it waits.
    const auto told = [&](const std::string& text) {
        const std::vector<std::string>& messages = watch.Notify().Messages();
        return std::count_if(messages.begin() + static_cast<std::ptrdiff_t>(seen), messages.end(),
                             [&](const std::string& message) {
                                 return message.find("STATUS=") != std::string::npos &&
                                        message.find(text) != std::string::npos;
                             });
    };
    // Held while they arrive, so that all are sorted in one go.
    ::kill(watch.Pid(), SIGSTOP);
    for (const auto& [name, contents] : arriving.contents) {
        fixtures::WriteFile(set.scan + "/" + name, contents);
    }
    seen = watch.Notify().Messages().size();
    const auto start = Clock::now();
    ::kill(watch.Pid(), SIGCONT);
    for (const auto& [name, camera] : arriving.cameraOf) {
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << name << watch.Out();
    }
    ASSERT_TRUE(Eventually([&] { return told(", 0 waiting") > 0; }));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    // One a second, the last one told when it waits, and one more for each
    // wait whose figures changed: the burst and the moves out it is told of.
    EXPECT_LE(told(""), seconds + 1 + 3) << seconds << " s";
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
}

// A result disk that is read-only or full for a while: the recording that
// could not be moved stays whole where it is, nothing of it is left in the
// camera's folder, the failure is said with its reason and is the status's
// last error; once the disk is writable or has room, the next listing
// moves it, though the recording itself never changed.
TEST(WatchTest, ARecordingTheResultDiskRefusedIsMovedOnceItCanBe) {
    const struct {
        const char* what;
        const char* reason;
        bool full;  // else read-only
    } cases[] = {{"read-only", "Read-only file system", false},
                 {"full", "No space left on device", true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        CliSet set(3);
        fixtures::TmpfsMount disk(set.result, "size=1m");
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        const Arrivals arriving(set.root / "arriving", 1);
        const std::string name = arriving.cameraOf.begin()->first;
        const std::string& contents = arriving.contents.at(name);
        const std::string folder = CameraFolder(set, arriving.cameraOf.at(name));
        const std::string moved = folder + "/" + name;
        Watch watch(set, {"--rescan", "0.2"});
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        const std::vector<std::string> before = fixtures::ListFolder(folder);
        const std::string filler = set.result + "/filler";
        if (test.full) {
            const platform::FileDescriptor fill(
                ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            const std::string block(65536, 'f');
            while (::write(fill.get(), block.data(), block.size()) > 0) {
            }
            ASSERT_EQ(errno, ENOSPC);
        } else {
            ASSERT_TRUE(disk.Remount(true));
        }
        fixtures::WriteFile(set.scan + "/" + name, contents);
        const std::string said = "could not move " + name;
        ASSERT_TRUE(Eventually([&] {
            return fixtures::ReadFile(set.root / ".err").find(said) != std::string::npos;
        })) << watch.Out();
        EXPECT_NE(fixtures::ReadFile(set.root / ".err").find(test.reason), std::string::npos)
            << fixtures::ReadFile(set.root / ".err");
        EXPECT_TRUE(Eventually([&] { return watch.Notify().Told("last error: " + name); }));
        EXPECT_TRUE(fixtures::ReadFile(set.scan + "/" + name) == contents);
        EXPECT_EQ(fixtures::ListFolder(folder), before);

        if (test.full) {
            ASSERT_EQ(::unlink(filler.c_str()), 0);
        } else {
            ASSERT_TRUE(disk.Remount(false));
        }
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << watch.Out();
        EXPECT_TRUE(fixtures::ReadFile(moved) == contents);
        EXPECT_FALSE(fixtures::Exists(set.scan + "/" + name));
        // Tried at every listing meanwhile, it is one recording, and moved.
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("分离出4个文件"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("未能移动"), std::string::npos) << run.out;
    }
}

// A recording whose name is taken in its camera's folder stays whole where
// it is and the clash is said; once the file that took the name is gone,
// the next listing moves it, though the recording itself never changed and
// nothing in the scan folder did.
TEST(WatchTest, ARecordingWhoseNameWasTakenIsMovedOnceTheNameIsFree) {
    CliSet set(3);
    const Arrivals arriving(set.root / "arriving", 1);
    const std::string name = arriving.cameraOf.begin()->first;
    const std::string& contents = arriving.contents.at(name);
    const std::string taken = CameraFolder(set, arriving.cameraOf.at(name)) + "/" + name;
    Watch watch(set, {"--rescan", "0.2"});
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    fixtures::WriteFile(taken, "another recording of that name");
    fixtures::WriteFile(set.scan + "/" + name, contents);
    ASSERT_TRUE(Eventually([&] {
        watch.Notify().Messages();
        return fixtures::ReadFile(set.root / ".err").find("could not move " + name) !=
               std::string::npos;
    })) << watch.Out();
    EXPECT_NE(fixtures::ReadFile(set.root / ".err").find("name-taken"), std::string::npos)
        << fixtures::ReadFile(set.root / ".err");
    EXPECT_EQ(fixtures::ReadFile(taken), "another recording of that name");
    EXPECT_TRUE(fixtures::ReadFile(set.scan + "/" + name) == contents);

    ASSERT_EQ(::unlink(taken.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << watch.Out();
    EXPECT_TRUE(fixtures::ReadFile(taken) == contents);
    EXPECT_FALSE(fixtures::Exists(set.scan + "/" + name));
    const Outcome run = watch.Stop(SIGTERM);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("分离出4个文件"), std::string::npos) << run.out;
}

// A move that keeps failing alike (its name taken in the camera's folder,
// the result disk read-only or full) is tried at every listing and said
// once: one error line and one row of the report, not one a listing for as
// long as it lasts, and the recording, unchanged since its verdict, is not
// decoded again for it. Held at its fourth try (three listings after the
// first), the watch has said it once and decoded it once (a second decode
// would end it); let go once the way is free, it makes the move and gives
// it its row.
TEST(WatchTest, AMoveThatKeepsFailingAlikeIsSaidOnceAndTriedAtEveryListing) {
    enum class Block { NameTaken, ReadOnly, Full };
    // With one worker the scan's thread examines; with two, workers do.
    const struct {
        const char* what;
        Block block;
        const char* reason;
        const char* jobs;
    } cases[] = {{"name taken", Block::NameTaken, "name-taken", "2"},
                 {"name taken, one worker", Block::NameTaken, "name-taken", "1"},
                 {"read-only", Block::ReadOnly, "Read-only file system", "2"},
                 {"full", Block::Full, "No space left on device", "1"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        CliSet set(3);
        std::unique_ptr<fixtures::TmpfsMount> disk;
        if (test.block != Block::NameTaken) {
            disk = std::make_unique<fixtures::TmpfsMount>(set.result, "size=1m");
            if (!disk->mounted()) GTEST_SKIP() << disk->why();
        }
        const Arrivals arriving(set.root / "arriving", 1);
        const std::string name = arriving.cameraOf.begin()->first;
        const std::string& contents = arriving.contents.at(name);
        const std::string moved = CameraFolder(set, arriving.cameraOf.at(name)) + "/" + name;
        const std::string inScan = set.scan + "/" + name;
        const std::string report = set.root / "watch.csv";
        Watch watch(set, {"--rescan", "0.2", "--report", report, "--jobs", test.jobs},
                    {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "ASAN_OPTIONS=verify_asan_link_order=0",
                     "KESTREL_STOP_AT=renameat2:" + inScan, "KESTREL_STOP_AT_COUNT=4",
                     "KESTREL_INTERRUPT_AT=open:" + inScan, "KESTREL_INTERRUPT_AT_COUNT=2"});
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        const std::string filler = set.result + "/filler";
        switch (test.block) {
            case Block::NameTaken:
                fixtures::WriteFile(moved, "another recording of that name");
                break;
            case Block::ReadOnly:
                ASSERT_TRUE(disk->Remount(true));
                break;
            case Block::Full: {
                const platform::FileDescriptor fill(
                    ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                const std::string block(65536, 'f');
                while (::write(fill.get(), block.data(), block.size()) > 0) {
                }
                ASSERT_EQ(errno, ENOSPC);
                break;
            }
        }
        fixtures::WriteFile(inScan, contents);
        const auto err = [&] { return fixtures::ReadFile(set.root / ".err"); };
        const std::string said = "could not move " + name;
        const std::string row = "\n" + name + ",";
        int status = 0;
        ASSERT_EQ(::waitpid(watch.Pid(), &status, WUNTRACED), watch.Pid());
        ASSERT_TRUE(WIFSTOPPED(status)) << "the watch ended: it decoded the recording again\n"
                                        << err();
        EXPECT_EQ(Occurrences(err(), said), 1u) << err();
        EXPECT_NE(err().find(test.reason), std::string::npos) << err();
        EXPECT_EQ(Occurrences(fixtures::ReadFile(report), row), 1u) << fixtures::ReadFile(report);
        EXPECT_TRUE(fixtures::ReadFile(inScan) == contents);

        switch (test.block) {
            case Block::NameTaken:
                ASSERT_EQ(::unlink(moved.c_str()), 0);
                break;
            case Block::ReadOnly:
                ASSERT_TRUE(disk->Remount(false));
                break;
            case Block::Full:
                ASSERT_EQ(::unlink(filler.c_str()), 0);
                break;
        }
        ::kill(watch.Pid(), SIGCONT);
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << watch.Out() << err();
        EXPECT_TRUE(fixtures::ReadFile(moved) == contents);
        EXPECT_FALSE(fixtures::Exists(inScan));
        const std::string rows = fixtures::ReadFile(report);
        EXPECT_EQ(Occurrences(rows, row), 2u) << rows;
        // The move's row: its camera, and no reason it stayed.
        const std::size_t last = rows.rfind(row);
        EXPECT_EQ(
            rows.substr(rows.find('\n', last + 1) - std::strlen(",,first"), std::strlen(",,first")),
            ",,first")
            << rows;
        EXPECT_EQ(Occurrences(err(), said), 1u) << err();
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
}

// A camera's folder taken away while the watch runs (renamed, as a user
// archives what was sorted; removed; its name taken by a link someone
// planted): a later recording of that camera goes into a folder of that
// name again, as the watch says, never into the old one nor through the
// link, which is left as it was and the recording whole where it lay.
TEST(WatchTest, ACameraFolderTakenAwayIsMadeAgainNeverFollowed) {
    enum class Away { Renamed, Removed, Link };
    const struct {
        const char* what;
        Away away;
    } cases[] = {{"renamed", Away::Renamed}, {"removed", Away::Removed}, {"a link", Away::Link}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        CliSet set(3);
        const Arrivals arriving(set.root / "arriving", 6);
        std::string name;  // a recording of the first camera
        for (const auto& [arrival, camera] : arriving.cameraOf) {
            if (camera == 0) name = arrival;
        }
        ASSERT_FALSE(name.empty());
        const std::string folder = CameraFolder(set, 0);
        const std::string elsewhere = set.root / "elsewhere";
        Watch watch(set);
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        const std::vector<std::string> sorted = fixtures::ListFolder(folder);
        ASSERT_FALSE(sorted.empty());
        if (test.away == Away::Removed) {
            std::filesystem::remove_all(folder);
        } else {
            std::filesystem::rename(folder, elsewhere);
        }
        if (test.away == Away::Link) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
        }
        fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
        if (test.away == Away::Link) {
            ASSERT_TRUE(Eventually([&] {
                watch.Notify().Messages();
                return fixtures::ReadFile(set.root / ".err").find("could not move " + name) !=
                       std::string::npos;
            })) << watch.Out();
            EXPECT_TRUE(fixtures::ReadFile(set.scan + "/" + name) == arriving.contents.at(name));
        } else {
            ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << watch.Out();
            EXPECT_TRUE(fixtures::ReadFile(folder + "/" + name) == arriving.contents.at(name));
        }
        if (test.away != Away::Removed) {
            EXPECT_EQ(fixtures::ListFolder(elsewhere), sorted);
        }
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
}

// The result folder removed, or moved away, while the watch runs (a disk
// cleaned up, last month's results archived): a later recording is sorted
// into a result folder made again at its path, whole, and that folder is
// held as the first one was: another scan into it is refused.
TEST(WatchTest, AResultFolderTakenAwayIsMadeAgainAndHeld) {
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "moved away");
        CliSet set(3);
        const Arrivals arriving(set.root / "arriving", 1);
        const std::string name = arriving.cameraOf.begin()->first;
        const std::string& contents = arriving.contents.at(name);
        Watch watch(set);
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        if (removed) {
            std::filesystem::remove_all(set.result);
        } else {
            std::filesystem::rename(set.result, set.root / "away");
        }
        fixtures::WriteFile(set.scan + "/" + name, contents);
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(name); })) << watch.Out();
        const std::string moved = CameraFolder(set, arriving.cameraOf.at(name)) + "/" + name;
        EXPECT_TRUE(fixtures::ReadFile(moved) == contents);
        EXPECT_FALSE(fixtures::Exists(set.scan + "/" + name));

        const std::string elsewhere = set.root / "elsewhere";
        std::filesystem::create_directory(elsewhere);
        const fixtures::TempFolder second;
        const Outcome refused =
            Finish(Start(set.Arguments(elsewhere, set.result), second.path()), second.path());
        EXPECT_EQ(refused.status, 10) << refused.err;
        EXPECT_NE(refused.err.find("result folder"), std::string::npos) << refused.err;
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
}

// The result folder taken away while the watch runs, and something else put
// at its path: a link to a folder of someone else's (as another user may
// plant in a shared folder), a file, a folder another scan holds. A later
// recording goes into none of them: it stays whole where it is, and its
// move is said with the reason (not a missing folder). The user named a
// folder, not a link, and a link found there later is never followed.
TEST(WatchTest, WhatTookTheResultFolderPlaceIsNeverMovedInto) {
    enum class Put { Link, File, HeldFolder };
    const struct {
        const char* what;
        Put put;
        int error;
    } cases[] = {{"a link", Put::Link, ELOOP},
                 {"a file", Put::File, ENOTDIR},
                 {"a folder another scan holds", Put::HeldFolder, EBUSY}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        CliSet set(3);
        const Arrivals arriving(set.root / "arriving", 1);
        const std::string name = arriving.cameraOf.begin()->first;
        const std::string& contents = arriving.contents.at(name);
        const std::string planted = set.root / "planted";
        std::filesystem::create_directory(planted);
        Watch watch(set);
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        std::filesystem::remove_all(set.result);
        std::unique_ptr<platform::FolderHold> other;
        switch (test.put) {
            case Put::Link:
                ASSERT_EQ(::symlink(planted.c_str(), set.result.c_str()), 0);
                break;
            case Put::File:
                fixtures::WriteFile(set.result, "not a folder");
                break;
            case Put::HeldFolder:
                std::filesystem::create_directory(set.result);
                other = std::make_unique<platform::FolderHold>(set.result);
                ASSERT_EQ(other->state(), platform::FolderHold::State::Held);
                break;
        }
        fixtures::WriteFile(set.scan + "/" + name, contents);
        ASSERT_TRUE(Eventually([&] {
            watch.Notify().Messages();
            return fixtures::ReadFile(set.root / ".err").find("could not move " + name) !=
                   std::string::npos;
        })) << watch.Out();
        EXPECT_NE(fixtures::ReadFile(set.root / ".err").find(std::strerror(test.error)),
                  std::string::npos)
            << fixtures::ReadFile(set.root / ".err");
        EXPECT_TRUE(fixtures::ReadFile(set.scan + "/" + name) == contents);
        EXPECT_TRUE(fixtures::ListFolder(planted).empty());
        if (test.put == Put::HeldFolder) {
            EXPECT_TRUE(fixtures::ListFolder(set.result).empty());
        }
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0) << watch.Out();
    }
}

// The result folder swapped for a link to another folder, which another
// scan holds, in the moment after the scan or watch opened it and before
// it was locked: the scan writes only into the folder it holds, or, where
// its path now leads to one it cannot hold, nowhere; nothing goes into the
// other scan's folder and nothing is lost.
TEST(WatchTest, NoScanWritesIntoAFolderItDoesNotHold) {
    for (const bool watching : {false, true}) {
        SCOPED_TRACE(watching ? "a watch" : "one scan");
        CliSet set(3);
        std::map<std::string, std::string> contents;
        for (const auto& [name, camera] : set.cameraOf) {
            contents[name] = fixtures::ReadFile(set.scan + "/" + name);
        }
        const std::string other = set.root / "other";
        std::filesystem::create_directory(other);
        const platform::FolderHold otherScan(other);
        ASSERT_EQ(otherScan.state(), platform::FolderHold::State::Held);
        std::filesystem::create_directory(set.result);
        // The second open of the result folder by its path is the one the
        // scan keeps (the first only looks whether another scan holds it).
        const Names stop = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                            "KESTREL_STOP_AFTER=open:" + set.result, "KESTREL_STOP_AFTER_COUNT=2",
                            "ASAN_OPTIONS=verify_asan_link_order=0"};
        std::unique_ptr<Watch> watch;
        pid_t child = -1;
        if (watching) {
            watch = std::make_unique<Watch>(set, Names{}, stop);
            child = watch->Pid();
        } else {
            child = Start(set.Arguments(), set.root.path(), -1, stop);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before it opened the result folder";
        const std::string held = set.root / "held";
        ASSERT_EQ(::rename(set.result.c_str(), held.c_str()), 0);
        ASSERT_EQ(::symlink(other.c_str(), set.result.c_str()), 0);
        ::kill(child, SIGCONT);
        if (watching) {
            ASSERT_TRUE(watch->Ready()) << watch->Out();
            watch->Stop(SIGTERM);
        } else {
            Finish(child, set.root.path());
        }
        EXPECT_TRUE(fixtures::ListFolder(other).empty());
        // Each recording once, whole: in the scan folder, or in its camera's
        // folder of the folder held.
        for (const auto& [name, camera] : set.cameraOf) {
            const std::string sorted = held + "/样本-" + std::to_string(camera + 1) + "/" + name;
            const std::string left = set.scan + "/" + name;
            EXPECT_NE(fixtures::Exists(sorted), fixtures::Exists(left)) << name;
            EXPECT_TRUE(fixtures::ReadFile(fixtures::Exists(sorted) ? sorted : left) ==
                        contents.at(name))
                << name;
        }
    }
}

// One watch of a folder at a time: a second is refused at once and touches
// nothing; the first goes on.
TEST(WatchTest, ASecondWatchOfTheFolderIsRefused) {
    CliSet set(3);
    Watch watch(set);
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    const fixtures::TempFolder second;
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--watch", "--settle", "0"});
    const Outcome refused = Finish(Start(arguments, second.path()), second.path());
    EXPECT_EQ(refused.status, 10) << refused.err;
    EXPECT_NE(refused.err.find("scan folder"), std::string::npos) << refused.err;
    const Arrivals arriving(set.root / "arriving", 1);
    const std::string name = arriving.cameraOf.begin()->first;
    fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
    EXPECT_TRUE(Eventually([&] { return watch.Sorted(name); })) << watch.Out();
    EXPECT_EQ(watch.Stop(SIGINT).status, 0);
}

Outcome RefusedOrStopped(const Names& arguments, const std::string& folder);

// The report grows by a row a recording, and a later watch goes on with it;
// a report of other columns is left as it is, and nothing starts.
TEST(WatchTest, TheReportGrowsAndIsContinuedOnlyWhenItIsThisWatchs) {
    CliSet set(3);
    const std::string report = set.root / "watch.csv";
    const Arrivals arriving(set.root / "arriving", 2);
    auto it = arriving.cameraOf.begin();
    const std::string first = (it++)->first;
    const std::string second = it->first;
    {
        Watch watch(set, {"--report", report});
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        fixtures::WriteFile(set.scan + "/" + first, arriving.contents.at(first));
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(first); })) << watch.Out();
        // On disk as soon as it is sorted, not at the end.
        EXPECT_NE(fixtures::ReadFile(report).find(first + ",样本-"), std::string::npos);
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
    ::unlink((set.root / "notify").c_str());
    // The last row cut short, as by a crash while it was written.
    const std::string cut = "cut-short.mp4,样";
    fixtures::WriteFile(report, fixtures::ReadFile(report) + cut);
    {
        Watch watch(set, {"--report", report});
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        fixtures::WriteFile(set.scan + "/" + second, arriving.contents.at(second));
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(second); })) << watch.Out();
        // A continued report too has the row on disk at once, on a line of
        // its own after the row cut short.
        const std::string rows = fixtures::ReadFile(report);
        EXPECT_NE(rows.find(cut + "\n"), std::string::npos) << rows;
        EXPECT_NE(rows.find("\n" + second + ",样本-"), std::string::npos) << rows;
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
    const std::string rows = fixtures::ReadFile(report);
    EXPECT_EQ(rows.find("entry,verdict,"), 0u);
    EXPECT_EQ(rows.find("entry,verdict,", 1), std::string::npos) << "one header";
    EXPECT_NE(rows.find("\n" + first + ","), std::string::npos);
    EXPECT_NE(rows.find("\n" + second + ","), std::string::npos);

    // Another scan's columns (two cameras): not this watch's report.
    const std::string other = "entry,verdict,样本-1,样本-2,reason,picture\nx,未匹配,,,,first\n";
    fixtures::WriteFile(report, other);
    ::unlink((set.root / "notify").c_str());
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--watch", "--settle", "0", "--report", report});
    const fixtures::TempFolder output;
    const Outcome refused = Finish(Start(arguments, output.path()), output.path());
    EXPECT_EQ(refused.status, 7) << refused.err;
    EXPECT_NE(refused.err.find("header"), std::string::npos) << refused.err;
    EXPECT_EQ(fixtures::ReadFile(report), other);

    // This watch's header or nothing, but another user's file at the
    // report's name (in a folder anyone may write to), or a name of a file
    // that has others: not this watch's report either, and left as it is.
    const std::string header = rows.substr(0, rows.find('\n') + 1);
    const struct {
        const char* what;
        std::string contents;
        bool othersFile;
    } planted[] = {
        {"another user's empty file", "", true},
        {"another user's file with this watch's header", header, true},
        {"a file with another name", header, false},
    };
    const std::string shared = set.root / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string placed = shared + "/watch.csv";
    for (const auto& plant : planted) {
        SCOPED_TRACE(plant.what);
        fixtures::WriteFile(placed, plant.contents);
        if (plant.othersFile) {
            ASSERT_EQ(::chown(placed.c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(::link(placed.c_str(), (set.root / "elsewhere.csv").c_str()), 0);
        }
        Names planting = set.Arguments();
        planting.insert(planting.end(), {"--watch", "--settle", "0", "--report", placed});
        const Outcome run = RefusedOrStopped(planting, output.path());
        EXPECT_EQ(run.status, 7) << run.err;
        EXPECT_NE(run.err.find(plant.othersFile ? "another user" : "other names"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(fixtures::ReadFile(placed), plant.contents);
        ::unlink(placed.c_str());
        ::unlink((set.root / "elsewhere.csv").c_str());
        ::unlink((output / "notify").c_str());
    }
}

// A report rotated under a running watch keeps its header in every file:
// logrotate's copytruncate copies it away and empties it in place while the
// watch holds it open, and the next row comes after the header again; a
// watch started on a report emptied so takes it as its own instead of
// refusing it; a report renamed away is continued until the next reload,
// which takes the file at its path (made again, or an empty one put there).
TEST(WatchTest, AReportRotatedUnderTheWatchIsHeadedAgainAndContinued) {
    CliSet set(3);
    const std::string report = set.root / "watch.csv";
    const Arrivals arriving(set.root / "arriving", 5);
    std::vector<std::string> names;
    for (const auto& [name, camera] : arriving.cameraOf) names.push_back(name);
    const auto arrive = [&](const std::string& name) {
        fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
    };
    std::string header;
    {
        Watch watch(set, {"--report", report});
        ASSERT_TRUE(watch.Ready()) << watch.Out();
        arrive(names[0]);
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(names[0]); })) << watch.Out();
        const std::string rows = fixtures::ReadFile(report);
        header = rows.substr(0, rows.find('\n') + 1);
        ASSERT_EQ(header.find("entry,verdict,"), 0u) << header;
        // Copied away and emptied while the watch waits; only then a
        // recording arrives.
        fixtures::WriteFile(set.root / "watch.csv.1", rows);
        ASSERT_EQ(::truncate(report.c_str(), 0), 0);
        arrive(names[1]);
        ASSERT_TRUE(Eventually([&] { return watch.Sorted(names[1]); })) << watch.Out();
        EXPECT_EQ(fixtures::ReadFile(report).find(header + names[1] + ",样本-"), 0u)
            << fixtures::ReadFile(report);
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
    ::unlink((set.root / "notify").c_str());
    // Emptied while no watch ran: the next start takes it.
    ASSERT_EQ(::truncate(report.c_str(), 0), 0);
    Watch watch(set, {"--report", report});
    ASSERT_TRUE(watch.Ready()) << watch.Out() << fixtures::ReadFile(set.root / ".err");
    arrive(names[2]);
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(names[2]); })) << watch.Out();
    std::string rows = fixtures::ReadFile(report);
    EXPECT_EQ(rows.find(header), 0u) << rows;
    EXPECT_EQ(rows.find("entry,verdict,", 1), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n" + names[2] + ",样本-"), std::string::npos) << rows;

    // Renamed away and an empty file made at its path (logrotate's
    // create), a recording arriving before the reload: its row goes on in
    // the file the watch holds, with no header in its middle, and the empty
    // file waits for the reload.
    const std::string renamed = set.root / "watch.csv.2";
    ASSERT_EQ(::rename(report.c_str(), renamed.c_str()), 0);
    fixtures::WriteFile(report, "");
    arrive(names[3]);
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(names[3]); })) << watch.Out();
    rows = fixtures::ReadFile(renamed);
    EXPECT_EQ(rows.find(header), 0u) << rows;
    EXPECT_EQ(rows.find("entry,verdict,", 1), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n" + names[3] + ",样本-"), std::string::npos) << rows;
    EXPECT_EQ(fixtures::ReadFile(report), "");
    // Then a reload (which keeps the cameras of the command line, and says
    // so); only then the next recording arrives.
    ::kill(watch.Pid(), SIGHUP);
    ASSERT_TRUE(Eventually([&] {
        watch.Notify().Messages();
        return fixtures::ReadFile(set.root / ".err").find("not read again") != std::string::npos;
    }));
    arrive(names[4]);
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(names[4]); })) << watch.Out();
    rows = fixtures::ReadFile(report);
    EXPECT_EQ(rows.find(header), 0u) << rows;
    EXPECT_NE(rows.find("\n" + names[4] + ",样本-"), std::string::npos) << rows;
    EXPECT_EQ(fixtures::ReadFile(renamed).find("\n" + names[4] + ","), std::string::npos);
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
}

// The report in the result folder, which the watch makes at its start (as
// docs/watching.md shows it): written there, its place looked at once the
// folder is there.
TEST(WatchTest, AReportInTheResultFolderItMakesIsWritten) {
    CliSet set(3);
    ASSERT_FALSE(fixtures::Exists(set.result));
    const std::string report = set.result + "/watch.csv";
    Watch watch(set, {"--report", report});
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    for (const auto& [name, camera] : set.cameraOf) {
        EXPECT_TRUE(watch.Sorted(name)) << name << "\n" << watch.Out();
    }
    EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    const std::string rows = fixtures::ReadFile(report);
    EXPECT_EQ(rows.find("entry,verdict,"), 0u) << rows;
    for (const auto& [name, camera] : set.cameraOf) {
        EXPECT_NE(rows.find("\n" + name + ",样本-" + std::to_string(camera + 1)), std::string::npos)
            << name << "\n"
            << rows;
    }
}

// A cameras file naming the set's cameras in order, one name each.
// The report's disk full for a while (logs and clips share it): the row of
// a recording sorted then is lost, and said at once; the watch goes on, and
// so does the report with the next row, on a line of its own, once the
// disk has room again, saying how many rows are missing. The lost row is
// said at the end too, with the report's status, also after a reload.
TEST(WatchTest, AReportWhoseDiskWasFullGoesOnOnceItHasRoom) {
    CliSet set(3);
    const std::string reports = set.root / "reports";
    std::filesystem::create_directory(reports);
    const fixtures::TmpfsMount disk(reports, "size=64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string report = reports + "/watch.csv";
    const Arrivals arriving(set.root / "arriving", 3);
    std::vector<std::string> names;
    for (const auto& [name, camera] : arriving.cameraOf) names.push_back(name);
    const auto arrive = [&](const std::string& name) {
        fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
    };
    const auto said = [&](const std::string& text) {
        return Eventually(
            [&] { return fixtures::ReadFile(set.root / ".err").find(text) != std::string::npos; });
    };
    Watch watch(set, {"--report", report});
    ASSERT_TRUE(watch.Ready()) << watch.Out();
    arrive(names[0]);
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(names[0]); })) << watch.Out();
    // Rows up to the end of the report's last block, then the rest of the
    // disk taken: the next row needs room there is not.
    {
        const platform::FileDescriptor rows(::open(report.c_str(), O_WRONLY | O_APPEND));
        const off_t size = ::lseek(rows.get(), 0, SEEK_END);
        std::string padding(static_cast<std::size_t>(4096 - size % 4096), 'x');
        padding.back() = '\n';
        ASSERT_EQ(::write(rows.get(), padding.data(), padding.size()),
                  static_cast<ssize_t>(padding.size()));
        const platform::FileDescriptor fill(
            ::open((reports + "/fill").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        const std::string block(4096, 'f');
        while (::write(fill.get(), block.data(), block.size()) > 0) {
        }
    }
    arrive(names[1]);
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(names[1]); })) << watch.Out();
    EXPECT_TRUE(said(std::string("could not be written: ") + std::strerror(ENOSPC)))
        << fixtures::ReadFile(set.root / ".err");
    ASSERT_EQ(::unlink((reports + "/fill").c_str()), 0);
    arrive(names[2]);
    ASSERT_TRUE(Eventually([&] { return watch.Sorted(names[2]); })) << watch.Out();
    EXPECT_TRUE(said("1 row is missing")) << fixtures::ReadFile(set.root / ".err");
    const std::string rows = fixtures::ReadFile(report);
    EXPECT_NE(rows.find("\n" + names[2] + ",样本-"), std::string::npos) << rows;
    EXPECT_EQ(rows.find(names[1] + ","), std::string::npos) << rows;
    // A reload starts the report's rows anew; what was lost stays said.
    ::kill(watch.Pid(), SIGHUP);
    ASSERT_TRUE(said("not read again"));
    const Outcome stopped = watch.Stop(SIGTERM);
    EXPECT_EQ(stopped.status, 7) << stopped.err;
    EXPECT_NE(stopped.err.find("could not be written whole"), std::string::npos) << stopped.err;
}

std::string CamerasOf(const CliSet& set, const Names& names) {
    std::string text;
    for (std::size_t number = 0; number < names.size(); ++number) {
        text += "[[camera]]\nname = \"" + names[number] + "\"\nsample = \"" + set.samples[number] +
                "\"\n";
    }
    return text;
}

// The recordings of the set's camera `camera`, in the order of their names.
Names RecordingsOf(const CliSet& set, int camera) {
    Names names;
    for (const auto& [name, number] : set.cameraOf) {
        if (number == camera) names.push_back(name);
    }
    return names;
}

// A watch of `set` by the cameras file `cameras`, told to the socket at
// `notifyPath`, into `output`; with `held`, it stops (SIGSTOP) the first time
// it opens the set's second sample: while it reads cameras that name it.
pid_t StartWatchOfFile(const CliSet& set, const std::string& cameras, const std::string& output,
                       const std::string& notifyPath, bool held) {
    Names environment = {"NOTIFY_SOCKET=" + notifyPath};
    if (held) {
        environment.insert(environment.end(), {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                                               "KESTREL_STOP_AT=open:" + set.samples[1],
                                               "ASAN_OPTIONS=verify_asan_link_order=0"});
    }
    return Start({"--cameras", cameras, "--scan", set.scan, "--result", set.result, "--watch",
                  "--settle", "0", "--rescan", "600"},
                 output, -1, environment);
}

// SIGHUP reads the cameras file again: a camera added there takes the
// recordings that matched none before; a file with a mistake, or nested
// too deep to parse, changes nothing, is said, and the watch goes on with
// the cameras it had.
TEST(WatchTest, AReloadReadsTheCamerasAgain) {
    CliSet set(6);
    const std::string cameras = set.root / "cameras.toml";
    fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard"}));
    const fixtures::TempFolder output;
    const std::string notifyPath = output / "notify";
    NotifySocket notify(notifyPath);
    const pid_t child = StartWatchOfFile(set, cameras, output.path(), notifyPath, false);
    const auto out = [&] {
        notify.Messages();
        return fixtures::ReadFile(output / ".out");
    };
    ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); })) << out();
    const Names third = RecordingsOf(set, 2);  // of the camera not named yet
    ASSERT_FALSE(third.empty());
    for (const std::string& name : third) {
        EXPECT_NE(out().find(name + " stays: it matches no camera"), std::string::npos) << out();
    }

    fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard", "road"}));
    ::kill(child, SIGHUP);
    for (const std::string& name : third) {
        EXPECT_TRUE(Eventually([&] { return fixtures::Exists(set.result + "/road/" + name); }))
            << name << "\n"
            << out();
    }
    EXPECT_TRUE(notify.Told("RELOADING=1"));

    // A mistake, and a key nested deeper than the parser's stack would hold.
    std::string deep = "x";
    for (int part = 0; part < 60000; ++part) deep += ".x";
    const struct {
        std::string text;
        const char* said;
    } wrong[] = {
        {CamerasOf(set, {"gate"}) + "colour = \"red\"\n", "colour"},
        {CamerasOf(set, {"gate"}) + deep + " = 1\n", ":4: tables and lists nested more than"},
    };
    for (std::size_t refused = 0; refused < std::size(wrong); ++refused) {
        SCOPED_TRACE(wrong[refused].said);
        fixtures::WriteFile(cameras, wrong[refused].text);
        ::kill(child, SIGHUP);
        const auto told = [&] {
            const std::string err = fixtures::ReadFile(output / ".err");
            std::size_t count = 0;
            for (auto at = err.find("not read again"); at != std::string::npos;
                 at = err.find("not read again", at + 1)) {
                ++count;
            }
            return count;
        };
        ASSERT_TRUE(Eventually([&] { return told() == refused + 1; })) << out();
        EXPECT_NE(fixtures::ReadFile(output / ".err").find(wrong[refused].said), std::string::npos);
        EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the watch ended";
    }
    const Arrivals arriving(set.root / "arriving", 3);
    for (const auto& [name, number] : arriving.cameraOf) {
        fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
    }
    const char* const folders[] = {"gate", "yard", "road"};
    for (const auto& [name, number] : arriving.cameraOf) {
        EXPECT_TRUE(Eventually([&] {
            return fixtures::Exists(set.result + "/" + folders[number] + "/" + name);
        })) << name;
    }
    ::kill(child, SIGTERM);
    const Outcome run = Finish(child, output.path());
    EXPECT_EQ(run.status, 0);
    // The summary counts every recording the watch moved, over its reloads.
    EXPECT_NE(run.out.find("分离出9个文件"), std::string::npos) << run.out;
}

// The program run with `arguments` into `folder` until it ends by itself,
// or, should it start watching instead, until it says it is ready: then it
// is killed (and its status tells so), so that a watch that was to be
// refused fails the test instead of holding it up.
Outcome RefusedOrStopped(const Names& arguments, const std::string& folder) {
    NotifySocket notify(folder + "/notify");
    const pid_t child = Start(arguments, folder, -1, {"NOTIFY_SOCKET=" + notify.Path()});
    EXPECT_TRUE(Eventually([&] {
        siginfo_t info{};
        return (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid == child) ||
               notify.Told("READY=1");
    }));
    ::kill(child, SIGKILL);  // nothing, once it has ended: it is not reaped yet
    return Finish(child, folder);
}

// A sample lying in the scan folder would be sorted away from the path the
// cameras are read from, and the next reload or start would find it gone:
// a watch refuses it at its start (status 2, before anything is made or
// moved), however the path reaches the folder, and a reload refuses it and
// goes on with the cameras it had. Once the sample is a copy outside, the
// recording it was copied from is sorted, and later reloads and a restart
// go on as ever.
TEST(WatchTest, ASampleInTheScanFolderIsRefusedNeverSortedFromUnderTheWatch) {
    {
        CliSet set(6);
        const std::string inScan = set.scan + "/rec102-ch2.mp4";
        const std::string linkToScan = set.root / "upload";
        ASSERT_EQ(::symlink(set.scan.c_str(), linkToScan.c_str()), 0);
        const std::string linkToSample = set.root / "sample-link.mp4";
        ASSERT_EQ(::symlink(inScan.c_str(), linkToSample.c_str()), 0);
        const std::string cameras = set.root / "cameras.toml";
        fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard"}) +
                                         "[[camera]]\nname = \"road\"\nsample = \"" + inScan +
                                         "\"\n");
        const struct {
            const char* what;
            Names arguments;
        } cases[] = {
            {"--sample", {"--sample", set.samples[0], "--sample", inScan}},
            {"--also", {"--sample", set.samples[0], "--also", inScan}},
            {"the folder by a link", {"--sample", linkToScan + "/rec102-ch2.mp4"}},
            {"a link to a recording there", {"--sample", linkToSample}},
            {"a cameras file", {"--cameras", cameras}},
        };
        const auto before = set.Everything();
        for (const auto& test : cases) {
            SCOPED_TRACE(test.what);
            Names arguments = test.arguments;
            arguments.insert(arguments.end(), {"--scan", set.scan, "--result", set.result,
                                               "--watch", "--settle", "0"});
            const fixtures::TempFolder output;
            const Outcome run = RefusedOrStopped(arguments, output.path());
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find("lies in the scan folder"), std::string::npos) << run.err;
            EXPECT_EQ(set.Everything(), before);
            EXPECT_FALSE(fixtures::Exists(set.result));
        }
        // A scan that runs once keeps such a sample: it follows its file.
        const Outcome once =
            Finish(Start({"--sample", inScan, "--scan", set.scan, "--result", set.result},
                         set.root.path()),
                   set.root.path());
        EXPECT_EQ(once.status, 0) << once.err;
    }

    CliSet set(6);
    const std::string cameras = set.root / "cameras.toml";
    fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard"}));
    const fixtures::TempFolder output;
    const std::string notifyPath = output / "notify";
    NotifySocket notify(notifyPath);
    pid_t child = StartWatchOfFile(set, cameras, output.path(), notifyPath, false);
    const auto err = [&] {
        notify.Messages();
        return fixtures::ReadFile(output / ".err");
    };
    ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); })) << err();
    const Names third = RecordingsOf(set, 2);  // of the camera not named yet
    ASSERT_FALSE(third.empty());
    // The third camera's sample picked where its recordings stayed.
    const std::string picked = set.scan + "/" + third[0];
    const std::string road = "[[camera]]\nname = \"road\"\nsample = \"";
    fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard"}) + road + picked + "\"\n");
    for (std::size_t reload = 1; reload <= 2; ++reload) {
        ::kill(child, SIGHUP);
        ASSERT_TRUE(Eventually([&] { return Occurrences(err(), "not read again") == reload; }))
            << err();
    }
    EXPECT_NE(err().find("lies in the scan folder"), std::string::npos) << err();
    for (const std::string& name : third) EXPECT_TRUE(fixtures::Exists(set.scan + "/" + name));
    // A copy outside is the sample; the recording it came from is sorted.
    const std::string copy = set.root / "road.mp4";
    fixtures::WriteFile(copy, fixtures::ReadFile(picked));
    fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard"}) + road + copy + "\"\n");
    ::kill(child, SIGHUP);
    for (const std::string& name : third) {
        EXPECT_TRUE(Eventually([&] { return fixtures::Exists(set.result + "/road/" + name); }))
            << name << "\n"
            << err();
    }
    ::kill(child, SIGHUP);
    EXPECT_TRUE(Eventually([&] {
        notify.Messages();
        return Occurrences(fixtures::ReadFile(output / ".out"), "read again: 3 cameras") == 2;
    })) << fixtures::ReadFile(output / ".out");
    ::kill(child, SIGTERM);
    EXPECT_EQ(Finish(child, output.path()).status, 0) << err();
    // Started again, it reads the same cameras and sorts what arrives.
    ::unlink(notifyPath.c_str());
    NotifySocket again(notifyPath);
    child = StartWatchOfFile(set, cameras, output.path(), notifyPath, false);
    ASSERT_TRUE(Eventually([&] { return again.Told("READY=1"); }))
        << fixtures::ReadFile(output / ".err");
    const Arrivals arriving(set.root / "arriving", 3);
    const char* const folders[] = {"gate", "yard", "road"};
    for (const auto& [name, number] : arriving.cameraOf) {
        fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
    }
    for (const auto& [name, number] : arriving.cameraOf) {
        EXPECT_TRUE(Eventually([&] {
            return fixtures::Exists(set.result + "/" + folders[number] + "/" + name);
        })) << name;
    }
    ::kill(child, SIGTERM);
    EXPECT_EQ(Finish(child, output.path()).status, 0);
}

// A sample a person takes away while the watch runs (removes, moves away,
// spoils in place) ends no watch: a reload, whose cameras are refused for it,
// goes on with the picture the sample gave when it was read, says so, and
// that camera's recordings are still sorted; again at every reload. The
// cameras given on the command line are never read again, and are kept so
// too. Started again, the watch reads its samples afresh and refuses one
// that is gone (status 3), as any start does. A sample replaced at its path
// by another that reads is the new one: its camera's recordings go there.
TEST(WatchTest, ASampleTakenAwayWhileTheWatchRunsIsMatchedByWhatItGave) {
    enum class Away { Removed, MovedAway, Spoilt };
    const struct {
        const char* what;
        Away away;
        bool camerasFile;  // else the samples given on the command line
    } cases[] = {{"removed", Away::Removed, true},
                 {"moved away", Away::MovedAway, false},
                 {"spoilt in place", Away::Spoilt, true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        CliSet set(6);
        const Names names = {"gate", "yard", "road"};
        const std::string cameras = set.root / "cameras.toml";
        fixtures::WriteFile(cameras, CamerasOf(set, names));
        Names arguments = {"--cameras", cameras, "--scan", set.scan, "--result", set.result};
        if (!test.camerasFile) arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--watch", "--settle", "0", "--rescan", "600"});
        const fixtures::TempFolder output;
        NotifySocket notify(output / "notify");
        const pid_t child = Start(arguments, output.path(), -1, {"NOTIFY_SOCKET=" + notify.Path()});
        const auto err = [&] {
            notify.Messages();
            return fixtures::ReadFile(output / ".err");
        };
        ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); })) << err();

        const std::string sample = set.samples[2];
        const std::string contents = fixtures::ReadFile(sample);
        switch (test.away) {
            case Away::Removed:
                ASSERT_EQ(::unlink(sample.c_str()), 0);
                break;
            case Away::MovedAway:
                std::filesystem::rename(sample, set.root / "archived.mp4");
                break;
            case Away::Spoilt:
                fixtures::WriteFile(sample, "a sample overwritten by mistake");
                break;
        }
        const std::string kept = "the watch goes on with the picture it read at ";
        for (std::size_t reload = 1; reload <= 2; ++reload) {
            ::kill(child, SIGHUP);
            ASSERT_TRUE(Eventually([&] {
                return Occurrences(err(), kept) == reload ||
                       ::waitpid(child, nullptr, WNOHANG) != 0;
            })) << err();
            ASSERT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the watch ended\n" << err();
            EXPECT_EQ(Occurrences(err(), "not read again"), reload) << err();
        }
        EXPECT_NE(err().find(test.away == Away::Spoilt ? "gives no picture now" : "is gone"),
                  std::string::npos)
            << err();
        const Arrivals arriving(set.root / "arriving", 3);
        for (const auto& [name, number] : arriving.cameraOf) {
            fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
        }
        for (const auto& [name, number] : arriving.cameraOf) {
            const std::string folder =
                test.camerasFile ? set.result + "/" + names[number] : CameraFolder(set, number);
            EXPECT_TRUE(Eventually([&] {
                return fixtures::ReadFile(folder + "/" + name) == arriving.contents.at(name);
            })) << name
                << "\n"
                << err();
        }
        ::kill(child, SIGTERM);
        EXPECT_EQ(Finish(child, output.path()).status, 0);

        // A start reads every sample now: one that gives no picture is said.
        const fixtures::TempFolder again;
        const Outcome restart = RefusedOrStopped(arguments, again.path());
        EXPECT_EQ(restart.status, 3) << restart.err;
        EXPECT_NE(restart.err.find(sample), std::string::npos) << restart.err;
    }

    // The sample of the third camera replaced by a copy of the first's: once
    // read again, the first camera's recordings match that one as well (the
    // nearer sample wins ties by coming first), and none of the third's do.
    CliSet set(6);
    const Names names = {"gate", "yard", "road"};
    const fixtures::TempFolder output;
    NotifySocket notify(output / "notify");
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--watch", "--settle", "0", "--rescan", "600"});
    const pid_t child = Start(arguments, output.path(), -1, {"NOTIFY_SOCKET=" + notify.Path()});
    ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); }));
    fixtures::WriteFile(set.samples[2] + ".new", fixtures::ReadFile(set.samples[0]));
    std::filesystem::rename(set.samples[2] + ".new", set.samples[2]);
    ::kill(child, SIGHUP);
    ASSERT_TRUE(Eventually([&] {
        notify.Messages();
        return Occurrences(fixtures::ReadFile(output / ".err"), "not read again") == 1;
    }));
    const Arrivals arriving(set.root / "arriving", 6);
    for (const auto& [name, number] : arriving.cameraOf) {
        fixtures::WriteFile(set.scan + "/" + name, arriving.contents.at(name));
    }
    for (const auto& [name, number] : arriving.cameraOf) {
        EXPECT_TRUE(Eventually([&] {
            notify.Messages();
            const std::string out = fixtures::ReadFile(output / ".out");
            return out.find(name + " -> ") != std::string::npos ||
                   out.find(name + " stays") != std::string::npos;
        })) << name;
        EXPECT_EQ(fixtures::Exists(CameraFolder(set, 2) + "/" + name), false) << name;
        if (number == 2) {
            EXPECT_TRUE(fixtures::Exists(set.scan + "/" + name)) << name;
        }
    }
    EXPECT_EQ(Occurrences(fixtures::ReadFile(output / ".err"), "goes on with the picture"), 0u);
    ::kill(child, SIGTERM);
    EXPECT_EQ(Finish(child, output.path()).status, 0);
}

// A SIGHUP that comes while the cameras are read again is not lost: the
// watch, held in that very moment (before it opens a sample the new file
// names), is asked again, and once let go it reads the file as it is then.
TEST(WatchTest, AReloadAskedWhileTheCamerasAreReadAgainIsNotLost) {
    CliSet set(6);
    const std::string cameras = set.root / "cameras.toml";
    const Names names = {"gate", "yard", "road"};
    fixtures::WriteFile(cameras, CamerasOf(set, {names[0]}));
    const fixtures::TempFolder output;
    const std::string notifyPath = output / "notify";
    NotifySocket notify(notifyPath);
    const pid_t child = StartWatchOfFile(set, cameras, output.path(), notifyPath, true);
    ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); }));

    fixtures::WriteFile(cameras, CamerasOf(set, {names[0], names[1]}));
    ::kill(child, SIGHUP);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the watch ended before reading the cameras again";
    // The file read, its samples not yet: the second reload is asked now.
    fixtures::WriteFile(cameras, CamerasOf(set, names));
    ::kill(child, SIGHUP);
    ::kill(child, SIGCONT);
    for (const auto& [name, number] : set.cameraOf) {
        EXPECT_TRUE(Eventually([&] {
            return fixtures::Exists(set.result + "/" + names[number] + "/" + name);
        })) << name
            << "\n"
            << fixtures::ReadFile(output / ".out") << fixtures::ReadFile(output / ".err");
    }
    ::kill(child, SIGTERM);
    EXPECT_EQ(Finish(child, output.path()).status, 0);
}

// A SIGHUP that comes before the watch is ready (while it opens its
// samples, held in that very moment) neither ends it nor is lost: once
// ready, it reads its cameras again, as asked.
TEST(WatchTest, AReloadAskedBeforeTheWatchIsReadyIsTakenOnceItIs) {
    CliSet set(3);
    const std::string cameras = set.root / "cameras.toml";
    fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard", "road"}));
    const fixtures::TempFolder output;
    const std::string notifyPath = output / "notify";
    NotifySocket notify(notifyPath);
    const pid_t child =
        Start({"--cameras", cameras, "--scan", set.scan, "--result", set.result, "--watch",
               "--settle", "0", "--rescan", "600"},
              output.path(), -1,
              {"NOTIFY_SOCKET=" + notifyPath, "LD_PRELOAD=" KESTREL_KILL_AT_PATH,
               "KESTREL_STOP_AT=open:" + set.samples[0], "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the watch ended before opening its first sample";
    ::kill(child, SIGHUP);
    ::kill(child, SIGCONT);
    ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); }))
        << fixtures::ReadFile(output / ".err");
    ASSERT_TRUE(Eventually([&] { return notify.Told("RELOADING=1"); }))
        << fixtures::ReadFile(output / ".err");
    ASSERT_TRUE(Eventually([&] {
        return (fixtures::ReadFile(output / ".out") + fixtures::ReadFile(output / ".err"))
                   .find("the cameras are read again: 3 cameras") != std::string::npos;
    })) << fixtures::ReadFile(output / ".err");
    for (const auto& [name, number] : set.cameraOf) {
        EXPECT_TRUE(Eventually([&] {
            return fixtures::Exists(set.result + "/" +
                                    std::vector<std::string>{"gate", "yard", "road"}[number] + "/" +
                                    name);
        })) << name;
    }
    ::kill(child, SIGTERM);
    EXPECT_EQ(Finish(child, output.path()).status, 0);
}

// A stop while the cameras are read again (held as a sample the new file
// names is opened): the watch ends well, and says nothing against the
// sample or the file, whose reading the stop alone cut short.
TEST(WatchTest, AStopWhileTheCamerasAreReadAgainBlamesNoSample) {
    CliSet set(3);
    const std::string cameras = set.root / "cameras.toml";
    fixtures::WriteFile(cameras, CamerasOf(set, {"camera0"}));
    const fixtures::TempFolder output;
    const std::string notifyPath = output / "notify";
    NotifySocket notify(notifyPath);
    const pid_t child = StartWatchOfFile(set, cameras, output.path(), notifyPath, true);
    ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); }));
    fixtures::WriteFile(cameras, CamerasOf(set, {"camera0", "camera1"}));
    ::kill(child, SIGHUP);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the watch ended before reading the cameras again";
    ::kill(child, SIGTERM);
    ::kill(child, SIGCONT);
    const Outcome run = Finish(child, output.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("camera1"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("not read again"), std::string::npos) << run.err;
    EXPECT_FALSE(notify.Told("last error"));
}

}  // namespace

namespace {

constexpr char kStateName[] = ".kestrelsort-watch-state";

// Recordings of camera 2, whose sample `set` gives no more: a camera to
// propose. Written beside the scan folder and renamed in whole, as `count`
// moments from `from`.
Names WriteUnseenCamera(CliSet& set, int from, int count) {
    set.samples.erase(
        std::remove(set.samples.begin(), set.samples.end(), set.samplesFolder + "/camera2.mp4"),
        set.samples.end());
    Names names;
    for (int moment = from; moment < from + count; ++moment) {
        fixtures::RecordingPlan plan;
        plan.camera = 2;
        plan.moment = moment;
        const std::string name = "cam2-m" + std::to_string(moment) + ".mp4";
        fixtures::MustWriteRecording(set.root / name, plan);
        EXPECT_EQ(::rename((set.root / name).c_str(), (set.scan + "/" + name).c_str()), 0);
        names.push_back(name);
    }
    return names;
}

// Whether `watch` has said `text` `times` times (the service manager's
// messages taken meanwhile).
bool Said(Watch& watch, const std::string& text, std::size_t times = 1) {
    return Eventually([&] {
        watch.Notify().Messages();
        return Occurrences(watch.Out(), text) >= times;
    });
}

// A state the watch would take, naming every recording of camera 2 in
// `names` proposed already: trusted, it would keep them from being proposed.
std::string StateProposing(const Names& names) {
    std::string text =
        "kestrelsort watch state 1\nproposed-at " + std::to_string(::time(nullptr)) + "\n";
    for (const std::string& name : names) text += "proposed 1 " + name + "\n";
    return text + "end\n";
}

}  // namespace

// SIGUSR1 asks a watch for proposals: a camera it lacks is proposed once
// (its sheet, copy and snippet written, the journal and the status line
// saying that it waits), not again on a second ask nor by the next watch,
// which reads what the first kept; once half the group is new since, it is
// proposed again. What the cameras' matches were is kept over the restart,
// though the recordings are sorted away and never examined again.
TEST(WatchTest, AnAskedWatchProposesACameraItLacksOnceAndAgainOnlyOnceHalfIsNew) {
    CliSet set(2);  // one recording of camera 0 and one of camera 1, sorted
    const std::string proposals = set.root / "proposals";
    const Names first = WriteUnseenCamera(set, 1, 4);
    {
        Watch watch(set, {"--proposals", proposals});
        ASSERT_TRUE(watch.Ready());
        ::kill(watch.Pid(), SIGUSR1);
        ASSERT_TRUE(Said(watch, "1 proposal waits in " + proposals)) << watch.Out();
        EXPECT_TRUE(Eventually([&] {
            return watch.Notify().Told("1 proposal waits in " + proposals +
                                       " until the cameras are reloaded");
        }));
        EXPECT_EQ(fixtures::ListFolder(proposals), Names{"proposal-1"});
        EXPECT_NE(fixtures::ReadFile(proposals + "/proposal-1/camera.toml").find("[[camera]]"),
                  std::string::npos);
        EXPECT_TRUE(fixtures::Exists(proposals + "/proposal-1/sample.mp4"));

        ::kill(watch.Pid(), SIGUSR1);
        ASSERT_TRUE(Said(watch, "no new proposals")) << watch.Out();
        EXPECT_EQ(Occurrences(watch.Out(), "proposal waits"), 1u);
        EXPECT_EQ(fixtures::ListFolder(proposals), Names{"proposal-1"});
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    const std::string stateFile = set.result + "/" + kStateName;
    const auto keepsWhatItSaw = [&] {
        const std::string state = fixtures::ReadFile(stateFile);
        EXPECT_EQ(Occurrences(state, "\nday "), 2u) << state;
        for (const auto& [name, camera] : set.cameraOf) {
            EXPECT_NE(state.find(" " + name + "\n"), std::string::npos) << name << state;
        }
        // Each a recording left (its distances follow) and proposed.
        for (const std::string& name : first) {
            EXPECT_NE(state.find(" " + name + " "), std::string::npos) << name << state;
            EXPECT_NE(state.find(" " + name + "\n"), std::string::npos) << name << state;
        }
    };
    keepsWhatItSaw();
    for (const std::string& name : first) EXPECT_TRUE(fixtures::Exists(set.scan + "/" + name));

    // The next watch, with a service manager's socket of its own.
    ASSERT_EQ(::unlink((set.root / "notify").c_str()), 0);
    Watch watch(set, {"--proposals", proposals});
    ASSERT_TRUE(watch.Ready());
    ::kill(watch.Pid(), SIGUSR1);
    ASSERT_TRUE(Said(watch, "no new proposals")) << watch.Out();
    EXPECT_EQ(fixtures::ListFolder(proposals), Names{"proposal-1"});
    for (const std::string& name : WriteUnseenCamera(set, 5, 4)) {
        ASSERT_TRUE(Said(watch, name + " stays: it matches no camera")) << watch.Out();
    }
    ::kill(watch.Pid(), SIGUSR1);
    ASSERT_TRUE(Said(watch, "1 proposal waits in " + proposals)) << watch.Out();
    EXPECT_EQ(fixtures::ListFolder(proposals), (Names{"proposal-1", "proposal-2"}));
    const Outcome run = watch.Stop(SIGTERM);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("state"), std::string::npos) << run.err;
    keepsWhatItSaw();
}

// Whatever lies at the state's name that the watch cannot prove it wrote
// whole (a link to a state, a FIFO, a device, a folder, another user's
// state, a second name of another state of ours, one cut short, one larger
// than any it writes) is neither followed, trusted nor replaced: the watch
// says so, proposes as if it kept nothing, and leaves it as it was. A
// device is never even opened: one no driver serves would refuse the open
// with its own reason.
TEST(WatchTest, AStateFileTheWatchCannotProveItsOwnIsNeitherFollowedTrustedNorReplaced) {
    const struct {
        const char* what;
        const char* said;
    } cases[] = {
        {"a link to a state", "is a symbolic link"},
        {"a FIFO", "is not a plain file"},
        {"a device", "is not a plain file"},
        {"a folder", "is not a plain file"},
        {"another user's state", "belongs to another user"},
        {"a hard link to a state", "has another name"},
        {"a state cut short", "is not one the watch wrote whole"},
        {"a state too large", "is larger than any the watch writes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(0);
        const Names unseen = WriteUnseenCamera(set, 1, 4);
        const std::string whole = StateProposing(unseen);
        const std::string state = set.result + "/" + kStateName;
        ASSERT_EQ(::mkdir(set.result.c_str(), 0755), 0);
        const std::string elsewhere = set.root / "elsewhere";
        std::string planted = whole;
        const std::string what = c.what;
        if (what == "a link to a state") {
            fixtures::WriteFile(elsewhere, whole);
            ASSERT_EQ(::symlink(elsewhere.c_str(), state.c_str()), 0);
        } else if (what == "a FIFO") {
            ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
        } else if (what == "a device") {
            // A character device of a number kept for local use, which no
            // driver serves.
            if (::mknod(state.c_str(), S_IFCHR | 0600, makedev(120, 7)) != 0) {
                std::printf("skipped: no device can be made here (%s)\n", std::strerror(errno));
                continue;
            }
        } else if (what == "a folder") {
            ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
        } else if (what == "a hard link to a state") {
            // Another watch's state, say, in a result folder beside this one.
            fixtures::WriteFile(elsewhere, whole);
            ASSERT_EQ(::link(elsewhere.c_str(), state.c_str()), 0);
        } else {
            if (what == "a state cut short") planted = whole.substr(0, whole.size() - 4);
            if (what == "a state too large") {
                planted = "kestrelsort watch state 1\n# " + std::string(5 << 20, 'x') + "\n" +
                          whole.substr(whole.find('\n') + 1);
            }
            fixtures::WriteFile(state, planted);
            if (what == "another user's state") {
                ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
            }
        }
        struct stat before {};
        ASSERT_EQ(::lstat(state.c_str(), &before), 0);

        Watch watch(set, {"--proposals", set.root / "proposals"});
        ASSERT_TRUE(watch.Ready());
        ::kill(watch.Pid(), SIGUSR1);
        EXPECT_TRUE(Said(watch, "1 proposal waits in")) << watch.Out();
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(std::string(kStateName) + " " + c.said), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("neither trusted nor replaced"), std::string::npos) << run.err;

        struct stat after {};
        ASSERT_EQ(::lstat(state.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(fixtures::ReadFile(state), planted);
        }
        if (fixtures::Exists(elsewhere)) {
            EXPECT_EQ(fixtures::ReadFile(elsewhere), whole);
        }
    }
}

// A proposals folder the watch cannot write into (a file at its path, a
// folder others may write in) is said with its reason when proposals are
// asked for, and the watch goes on sorting.
TEST(WatchTest, AWatchWhoseProposalsCannotBeWrittenSaysWhyAndGoesOnSorting) {
    const struct {
        const char* what;
        const char* said;
    } cases[] = {
        {"a file", "it is not a folder"},
        {"a folder others may write in", "others may write in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(0);
        WriteUnseenCamera(set, 1, 4);
        const std::string proposals = set.root / "proposals";
        if (std::string(c.what) == "a file") {
            fixtures::WriteFile(proposals, "notes");
        } else {
            ASSERT_EQ(::mkdir(proposals.c_str(), 0777), 0);
            ASSERT_EQ(::chmod(proposals.c_str(), 0777), 0);
        }
        Watch watch(set, {"--proposals", proposals});
        ASSERT_TRUE(watch.Ready());
        ::kill(watch.Pid(), SIGUSR1);
        EXPECT_TRUE(Eventually([&] {
            return fixtures::ReadFile(set.root / ".err").find("the watch goes on sorting") !=
                   std::string::npos;
        }));
        Arrivals arriving(set.root / "arriving", 1);
        for (const auto& [name, contents] : arriving.contents) {
            fixtures::WriteFile(set.root / name, contents);
            ASSERT_EQ(::rename((set.root / name).c_str(), (set.scan + "/" + name).c_str()), 0);
        }
        for (const auto& [name, camera] : arriving.cameraOf) {
            EXPECT_TRUE(Eventually([&] { return watch.Sorted(name); })) << name;
        }
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (std::string(c.what) == "a file") {
            EXPECT_EQ(fixtures::ReadFile(proposals), "notes");
        } else {
            EXPECT_EQ(fixtures::ListFolder(proposals), Names{});
        }
    }
}

// When proposals were last made, kept ahead of the clock (a clock set back
// since, a state from a machine whose clock ran ahead, or one planted as far
// ahead as it goes), puts off no proposal: the period runs from the watch's
// start, and it proposes once that has passed.
TEST(WatchTest, ProposalsKeptAheadOfTheClockAreNotPutOffForEver) {
    const std::int64_t aheads[] = {100LL * 365 * 86400, INT64_MAX - 1};
    for (const std::int64_t ahead : aheads) {
        SCOPED_TRACE(ahead);
        CliSet set(0);
        WriteUnseenCamera(set, 1, 4);
        ASSERT_EQ(::mkdir(set.result.c_str(), 0755), 0);
        const std::int64_t now = ::time(nullptr);
        const std::int64_t at = ahead > INT64_MAX - now ? ahead : now + ahead;
        fixtures::WriteFile(
            set.result + "/" + kStateName,
            "kestrelsort watch state 1\nproposed-at " + std::to_string(at) + "\nend\n");
        ASSERT_EQ(::chmod((set.result + "/" + kStateName).c_str(), 0600), 0);
        // Every 0.0005 hours: 1.8 s.
        Watch watch(set, {"--proposals", set.root / "proposals", "--propose-every", "0.0005"});
        ASSERT_TRUE(watch.Ready());
        // The period has passed whenever the watch began; a recording that
        // arrives then wakes its wait.
        const std::int64_t ready = ::time(nullptr);
        while (::time(nullptr) < ready + 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Arrivals arriving(set.root / "arriving", 1);
        for (const auto& [name, contents] : arriving.contents) {
            fixtures::WriteFile(set.root / name, contents);
            ASSERT_EQ(::rename((set.root / name).c_str(), (set.scan + "/" + name).c_str()), 0);
        }
        EXPECT_TRUE(Said(watch, "1 proposal waits in")) << watch.Out();
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("state"), std::string::npos) << run.err;
    }
}

// A watch killed at each step of writing its state, as it stops, leaves the
// state it had or the one it was writing, whole, never a mix nor none: the
// next watch reads it without a word and proposes nothing already proposed.
// What the kill left under a hidden name the next watch removes, and
// nothing else of the result folder.
TEST(WatchTest, AWatchKilledWritingItsStateLeavesTheOldOrTheNewAndNoLitter) {
    const struct {
        const char* what;
        const char* killAt;
        bool exfat;
    } cases[] = {
        {"before its hidden name", "linkat:.kestrelSort-watch-state-", false},
        {"before it takes the name", "renameat2:.kestrelSort-watch-state-", false},
        {"before the earlier state goes", "unlink:.kestrelSort-watch-state-", false},
        {"on exFAT, as it is made", "create:.kestrelSort-watch-state-", true},
        {"on exFAT, before it takes the name", "renameat2:.kestrelSort-watch-state-", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(0);
        std::unique_ptr<fixtures::ExfatMount> disk;
        if (c.exfat) {
            disk = std::make_unique<fixtures::ExfatMount>(set.result, 64);
            if (!disk->mounted()) GTEST_SKIP() << disk->why();
        }
        WriteUnseenCamera(set, 1, 4);
        const Names proposing = {"--proposals", set.root / "proposals"};
        {
            Watch watch(set, proposing);
            ASSERT_TRUE(watch.Ready());
            ::kill(watch.Pid(), SIGUSR1);
            ASSERT_TRUE(Said(watch, "1 proposal waits in")) << watch.Out();
            ASSERT_EQ(watch.Stop(SIGTERM).status, 0);
        }
        // A hidden file named as the state's are that no record vouches for.
        const std::string theirs = set.result + "/.kestrelSort-watch-state-theirs";
        fixtures::WriteFile(theirs, "theirs");
        const Names before = fixtures::ListFolder(set.result);
        {
            ASSERT_EQ(::unlink((set.root / "notify").c_str()), 0);
            Watch watch(
                set, proposing,
                {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, std::string("KESTREL_KILL_AT=") + c.killAt,
                 "ASAN_OPTIONS=verify_asan_link_order=0"});
            ASSERT_TRUE(watch.Ready());
            ASSERT_EQ(watch.Stop(SIGTERM).status, 128 + SIGKILL);
        }
        ASSERT_EQ(::unlink((set.root / "notify").c_str()), 0);
        Watch watch(set, proposing);
        ASSERT_TRUE(watch.Ready());
        ::kill(watch.Pid(), SIGUSR1);
        EXPECT_TRUE(Said(watch, "no new proposals")) << watch.Out();
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("state"), std::string::npos) << run.err;
        EXPECT_EQ(fixtures::ListFolder(set.result), before);
        EXPECT_EQ(fixtures::ReadFile(theirs), "theirs");
    }
}

namespace {

constexpr std::int64_t kDay = 86400;

// What a watch kept of `memory`, written into the result folder of `set` as
// the watch writes it, so that the watch takes it as its own.
void PlantState(const CliSet& set, const core::WatchMemory& memory) {
    ::mkdir(set.result.c_str(), 0755);
    fixtures::WriteFile(set.result + "/" + kStateName, core::WatchMemoryText(memory));
}

// Five weeks of a camera's matches up to yesterday, twenty a day, climbing
// from well inside its threshold to near it and far from every other
// camera: a view leaving its sample behind. Each day's farthest match is
// named day-N.mp4, the last day's `latest`.
core::CameraHistory Climbing(const std::string& latest) {
    constexpr int kDays = 35;
    core::CameraHistory history;
    const std::int64_t first = core::DayOf(::time(nullptr)) - kDays;
    for (int d = 0; d < kDays; ++d) {
        const double mean = 0.4 + 0.5 * d / (kDays - 1);
        for (int i = 0; i < 20; ++i) {
            const bool farthest = i == 1;
            history.Add((first + d) * kDay + 3600 + i * 60, mean + (i % 2 == 1 ? 0.05 : -0.05), 3.0,
                        farthest ? (d == kDays - 1 ? latest : "day-" + std::to_string(d) + ".mp4")
                                 : "m.mp4");
        }
    }
    return history;
}

// The lines of `snippet` that start "# also = ", without the "# ".
std::string AlsoLines(const std::string& snippet) {
    std::string lines;
    for (const std::string& line : Lines(snippet)) {
        if (line.rfind("# also = ", 0) == 0) lines += line.substr(2) + "\n";
    }
    return lines;
}

}  // namespace

// A camera whose matches climbed towards its threshold for weeks is
// proposed its latest farthest match as a further picture: a copy of it
// from the camera's folder, a sheet, and a snippet whose line, put into
// that camera's table, gives it the copy. Asked again, or by the next
// watch, the same drift is not proposed again. A match no longer in its
// folder as a regular file (removed, or a link put at its name) proposes
// nothing, and the journal says why.
TEST(WatchTest, AWatchProposesADriftingCamerasLatestFarMatchOnceAndNothingWhenItIsGone) {
    const struct {
        const char* what;
        const char* said;  // null: proposed
    } cases[] = {
        {"the match in its folder", nullptr},
        {"the match removed", "is no longer in its camera's folder"},
        {"a link at the match's name", "is now a link, not the recording filed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(0);
        const std::string what = c.what;
        const std::string proposals = set.root / "proposals";
        const std::string match = "yard 2024-05-01.mp4";
        const std::string filed = CameraFolder(set, 0) + "/" + match;
        core::WatchMemory memory;
        memory.cameras["样本-1"] = Climbing(match);
        memory.proposedAt = ::time(nullptr);
        PlantState(set, memory);
        ASSERT_EQ(::mkdir(CameraFolder(set, 0).c_str(), 0755), 0);
        const std::string contents = fixtures::ReadFile(set.samples.at(0));
        if (what == "a link at the match's name") {
            fixtures::WriteFile(set.root / "elsewhere.mp4", contents);
            ASSERT_EQ(::symlink((set.root / "elsewhere.mp4").c_str(), filed.c_str()), 0);
        } else if (what == "the match in its folder") {
            fixtures::WriteFile(filed, contents);
        }

        Watch watch(set, {"--proposals", proposals});
        ASSERT_TRUE(watch.Ready());
        ::kill(watch.Pid(), SIGUSR1);
        if (c.said != nullptr) {
            ASSERT_TRUE(
                Said(watch, "no drift of 样本-1 proposed: its match " + match + " " + c.said))
                << watch.Out();
            EXPECT_FALSE(fixtures::Exists(proposals) && !fixtures::ListFolder(proposals).empty())
                << fixtures::ListFolder(proposals).size();
            EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
            continue;
        }
        ASSERT_TRUE(Said(watch, "1 proposal waits in " + proposals)) << watch.Out();
        EXPECT_NE(watch.Out().find("a further picture of 样本-1, whose matches drift"),
                  std::string::npos)
            << watch.Out();
        const std::string folder = proposals + "/proposal-1";
        EXPECT_EQ(fixtures::ListFolder(folder), (Names{"camera.toml", "sample.mp4", "样本-1.png"}));
        EXPECT_EQ(fixtures::ReadFile(folder + "/sample.mp4"), contents);
        int width = 0;
        int height = 0;
        EXPECT_TRUE(DecodePng(folder + "/样本-1.png", &width, &height));

        // Its line, uncommented, into the drifting camera's table.
        const std::string snippet = fixtures::ReadFile(folder + "/camera.toml");
        const std::string also = AlsoLines(snippet);
        ASSERT_FALSE(also.empty()) << snippet;
        const std::string file = set.root / "cameras.toml";
        fixtures::WriteFile(file, "[[camera]]\nname = \"Yard\"\nsample = \"" + set.samples.at(0) +
                                      "\"\n" + also + "[[camera]]\nname = \"Gate\"\nsample = \"" +
                                      set.samples.at(1) + "\"\n");
        cli::CamerasFile read;
        std::string error;
        ASSERT_TRUE(cli::ReadCamerasFile(file, &read, &error)) << error << "\n" << snippet;
        ASSERT_EQ(read.cameras.size(), 2u);
        EXPECT_EQ(read.cameras[0].also,
                  Names{std::filesystem::canonical(folder + "/sample.mp4").string()});
        EXPECT_EQ(read.cameras[1].also, Names{});

        ::kill(watch.Pid(), SIGUSR1);
        ASSERT_TRUE(Said(watch, "no new proposals")) << watch.Out();
        EXPECT_EQ(Occurrences(watch.Out(), "proposal waits"), 1u);
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
        EXPECT_NE(fixtures::ReadFile(set.result + "/" + kStateName).find("\ndrift "),
                  std::string::npos);

        // The next watch reads that it was proposed.
        ASSERT_EQ(::unlink((set.root / "notify").c_str()), 0);
        Watch next(set, {"--proposals", proposals});
        ASSERT_TRUE(next.Ready());
        ::kill(next.Pid(), SIGUSR1);
        ASSERT_TRUE(Said(next, "no new proposals")) << next.Out();
        EXPECT_EQ(fixtures::ListFolder(proposals), Names{"proposal-1"});
        EXPECT_EQ(next.Stop(SIGTERM).status, 0);
    }
}

// A group of recordings of a camera the watch lacks, whose first came the
// morning after another camera's last match of the evening before (and none
// since), is proposed as perhaps that camera re-aimed or replaced: told by
// the watch's own record of its cameras, or, for a watch that kept nothing,
// by the newest recording in each camera's folder.
TEST(WatchTest, ANewCameraBeginningAsAnotherStoppedIsProposedAsItReAimed) {
    const std::int64_t morning = ::time(nullptr) - 2 * 3600;
    const std::int64_t evening = morning - 10 * 3600;
    const std::int64_t weekAgo = morning - 7 * kDay;
    for (const bool fromState : {true, false}) {
        SCOPED_TRACE(fromState ? "from its state" : "from the result folder");
        CliSet set(0);
        const std::string proposals = set.root / "proposals";
        const Names group = WriteUnseenCamera(set, 1, 4);  // camera 3 is no longer given
        for (const std::string& name : group) {
            const struct timespec times[2] = {{morning, 0}, {morning, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (set.scan + "/" + name).c_str(), times, 0), 0);
        }
        // 样本-2 stopped the evening before; 样本-1 went on matching, but
        // not within a day before.
        const std::pair<int, std::int64_t> lastMatches[] = {{0, weekAgo}, {1, evening}};
        if (fromState) {
            core::WatchMemory memory;
            for (const auto& [camera, at] : lastMatches) {
                memory.cameras["样本-" + std::to_string(camera + 1)].Add(at, 0.3, 3.0, "x.mp4");
            }
            memory.proposedAt = ::time(nullptr);
            PlantState(set, memory);
        } else {
            ::mkdir(set.result.c_str(), 0755);
            for (const auto& [camera, at] : lastMatches) {
                const std::string filed = CameraFolder(set, camera) + "/x.mp4";
                ASSERT_EQ(::mkdir(CameraFolder(set, camera).c_str(), 0755), 0);
                fixtures::WriteFile(filed, "filed");
                const struct timespec times[2] = {{at, 0}, {at, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, filed.c_str(), times, 0), 0);
            }
        }

        Watch watch(set, {"--proposals", proposals});
        ASSERT_TRUE(watch.Ready());
        ::kill(watch.Pid(), SIGUSR1);
        ASSERT_TRUE(Said(watch, "1 proposal waits in " + proposals)) << watch.Out();
        EXPECT_NE(watch.Out().find("a new camera, or 样本-2 re-aimed or replaced"),
                  std::string::npos)
            << watch.Out();
        EXPECT_NE(fixtures::ReadFile(proposals + "/proposal-1/camera.toml")
                      .find("Perhaps 样本-2 was re-aimed or replaced"),
                  std::string::npos);
        EXPECT_EQ(watch.Stop(SIGTERM).status, 0);
    }
}

// A state the watch read and proved its own, replaced while the watch runs
// (a link to another file renamed over it, another file put in its place):
// the watch's next write replaces neither, nor writes through the link; it
// says the state changed since it read it, and leaves what lies there as it
// was.
TEST(WatchTest, AStateReplacedWhileTheWatchRunsIsNeitherReplacedNorFollowed) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "another file");
        CliSet set(0);
        WriteUnseenCamera(set, 1, 4);
        const std::string state = set.result + "/" + kStateName;
        ASSERT_EQ(::mkdir(set.result.c_str(), 0755), 0);
        fixtures::WriteFile(state, StateProposing({}));
        Watch watch(set, {"--proposals", set.root / "proposals"});
        ASSERT_TRUE(watch.Ready());

        const std::string elsewhere = set.root / "elsewhere";
        const std::string planted = "someone else's notes\n";
        fixtures::WriteFile(elsewhere, planted);
        const std::string swapped = set.result + "/swapped";
        if (link) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), swapped.c_str()), 0);
        } else {
            fixtures::WriteFile(swapped, planted);
        }
        ASSERT_EQ(::rename(swapped.c_str(), state.c_str()), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(state.c_str(), &before), 0);

        ::kill(watch.Pid(), SIGUSR1);
        EXPECT_TRUE(Said(watch, "1 proposal waits in")) << watch.Out();
        const Outcome run = watch.Stop(SIGTERM);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(std::string(kStateName) + " changed since the watch read it"),
                  std::string::npos)
            << run.err;
        struct stat after {};
        ASSERT_EQ(::lstat(state.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(S_ISLNK(after.st_mode), link);
        EXPECT_EQ(fixtures::ReadFile(elsewhere), planted);
        if (!link) {
            EXPECT_EQ(fixtures::ReadFile(state), planted);
        }
    }
}

// Recordings a watch left that are no longer left when proposals are asked
// for are no camera to propose: those taken out of the scan folder (moved
// away, removed), and those a reload gave a camera, also where they still
// lie in the scan folder since their names are taken in its folder.
TEST(WatchTest, RecordingsNoLongerLeftWhenProposalsAreAskedAreNotProposed) {
    enum class Case { Gone, MatchedAfterReload, HeldOverReload };
    for (const Case kase : {Case::Gone, Case::MatchedAfterReload, Case::HeldOverReload}) {
        const bool gone = kase == Case::Gone;
        const bool held = kase == Case::HeldOverReload;
        // Held open by a writer over the reload, they are not examined
        // again against the cameras read: what they were left with is of
        // the cameras as they were, and a group the new ones take is no
        // camera to propose.
        SCOPED_TRACE(gone   ? "taken out of the scan folder"
                     : held ? "held by a writer over a reload that gives them a camera"
                            : "matched after a reload");
        std::vector<platform::FileDescriptor> writers;
        CliSet set(0);
        const Names unseen = WriteUnseenCamera(set, 1, 4);
        const std::string cameras = set.root / "cameras.toml";
        fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard"}));
        const fixtures::TempFolder output;
        const std::string notifyPath = output / "notify";
        NotifySocket notify(notifyPath);
        const pid_t child = StartWatchOfFile(set, cameras, output.path(), notifyPath, false);
        const auto out = [&] {
            notify.Messages();
            return fixtures::ReadFile(output / ".out");
        };
        ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); })) << out();
        EXPECT_EQ(Occurrences(out(), "stays: it matches no camera"), unseen.size()) << out();
        if (gone) {
            ASSERT_EQ(::mkdir((set.root / "kept").c_str(), 0755), 0);
            for (std::size_t i = 0; i < unseen.size(); ++i) {
                const std::string name = set.scan + "/" + unseen[i];
                if (i % 2 == 0) {
                    ASSERT_EQ(::rename(name.c_str(), (set.root / "kept/" + unseen[i]).c_str()), 0);
                } else {
                    ASSERT_EQ(::unlink(name.c_str()), 0);
                }
            }
        } else {
            const std::string road = set.result + "/road";
            ASSERT_EQ(::mkdir(road.c_str(), 0755), 0);
            for (const std::string& name : unseen) {
                if (held) {
                    writers.emplace_back(
                        ::open((set.scan + "/" + name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                    ASSERT_GE(writers.back().get(), 0);
                } else {
                    fixtures::WriteFile(road + "/" + name, "taken");
                }
            }
            fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard"}) +
                                             "[[camera]]\nname = \"road\"\nsample = \"" +
                                             set.samplesFolder + "/camera2.mp4\"\n");
            ::kill(child, SIGHUP);
            ASSERT_TRUE(Eventually([&] {
                return out().find("cameras are read again") != std::string::npos;
            })) << out();
        }
        ::kill(child, SIGUSR1);
        EXPECT_TRUE(Eventually([&] {
            return out().find("no new proposals: 0 recordings") != std::string::npos;
        })) << out();
        ::kill(child, SIGTERM);
        const Outcome run = Finish(child, output.path());
        writers.clear();
        if (gone || held) {
            EXPECT_EQ(run.status, 0) << run.err;
        } else {
            // Each matched road, and its move was refused for the name.
            EXPECT_NE(run.err.find("could not move " + unseen[0]), std::string::npos) << run.err;
        }
        EXPECT_FALSE(fixtures::Exists(set.result + "/proposals/proposal-1"));
        for (const std::string& name : unseen) {
            EXPECT_EQ(fixtures::Exists(set.scan + "/" + name), !gone) << name;
        }
    }
}

// A watch proposes by itself once the period since its last proposals (as
// its state keeps them) has passed, in hours, and not before: its state
// saying three hours ago under a period of two, it proposes at once; one
// hour ago, it proposes only when asked. A reload of the cameras (held here
// as the moment after the watch's first look at the period) ends the wait
// of those made: the status line no longer says they wait.
TEST(WatchTest, AWatchProposesByItselfOnlyOnceItsPeriodHasPassed) {
    for (const int hoursAgo : {3, 1}) {
        SCOPED_TRACE(std::to_string(hoursAgo) + " hours ago");
        CliSet set(0);
        WriteUnseenCamera(set, 1, 4);
        const std::string cameras = set.root / "cameras.toml";
        fixtures::WriteFile(cameras, "propose-every = 2\n" + CamerasOf(set, {"gate", "yard"}));
        ASSERT_EQ(::mkdir(set.result.c_str(), 0755), 0);
        fixtures::WriteFile(set.result + "/" + kStateName,
                            "kestrelsort watch state 1\nproposed-at " +
                                std::to_string(::time(nullptr) - hoursAgo * 3600) + "\nend\n");
        const fixtures::TempFolder output;
        const std::string notifyPath = output / "notify";
        NotifySocket notify(notifyPath);
        const pid_t child = StartWatchOfFile(set, cameras, output.path(), notifyPath, false);
        const auto out = [&] {
            notify.Messages();
            return fixtures::ReadFile(output / ".out");
        };
        const auto readies = [&] {
            std::size_t count = 0;
            for (const std::string& message : notify.Messages()) count += message == "READY=1";
            return count;
        };
        const std::string waits = "1 proposal waits in " + set.result + "/proposals";
        ASSERT_TRUE(Eventually([&] { return readies() == 1; })) << out();
        if (hoursAgo == 3) {
            ASSERT_TRUE(Eventually([&] { return out().find(waits) != std::string::npos; }))
                << out();
            EXPECT_TRUE(notify.Told("until the cameras are reloaded"));
        }
        // Its first look at the period is over once a reload is taken.
        ::kill(child, SIGHUP);
        ASSERT_TRUE(Eventually([&] { return readies() == 2; })) << out();
        EXPECT_EQ(Occurrences(out(), "proposal waits"), hoursAgo == 3 ? 1u : 0u) << out();
        EXPECT_EQ(Occurrences(out(), "no new proposals"), 0u) << out();
        std::string status;
        for (const std::string& message : notify.Messages()) {
            if (message.rfind("STATUS=", 0) == 0) status = message;
        }
        EXPECT_EQ(status.find("proposal"), std::string::npos) << status;
        if (hoursAgo == 1) {
            ::kill(child, SIGUSR1);
            EXPECT_TRUE(Eventually([&] { return out().find(waits) != std::string::npos; }))
                << out();
        }
        ::kill(child, SIGTERM);
        const Outcome run = Finish(child, output.path());
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

namespace {

// Every regular file under `folder`, at any depth, with its contents.
std::map<std::string, std::string> FilesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink()) {
            files[it->path().string()] = fixtures::ReadFile(it->path().string());
        }
    }
    return files;
}

}  // namespace

// A recording the watch left, put aside for another file between its
// examination and its proposal (before the ask, or once the proposal has
// begun), by a file of the same size and times renamed over it, by the
// same done as another user, by its bytes rewritten in place with its
// times put back, or by a link: the proposal never copies the file put
// there, nor names it in a snippet. No proposal is made of what is no
// longer the recording examined, and that is said.
TEST(WatchTest, ALeftoverSwappedBeforeItsProposalIsNeverCopied) {
    const char* const swaps[] = {"renamed over", "renamed over as another user",
                                 "rewritten in place", "a link put at its name"};
    for (const bool duringTheProposal : {false, true}) {
        for (const std::string swap : swaps) {
            SCOPED_TRACE(swap + (duringTheProposal ? ", once the proposal began" : ", before"));
            CliSet set(0);
            const Names unseen = WriteUnseenCamera(set, 1, 4);
            const std::string proposals = set.root / "proposals";
            Names environment;
            if (duringTheProposal) {
                environment = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                               "KESTREL_STOP_AT=mkdir:proposal-1",
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
            }
            Watch watch(set, {"--proposals", proposals}, environment);
            ASSERT_TRUE(watch.Ready());
            std::vector<std::string> planted;
            const auto swapAll = [&] {
                for (const std::string& name : unseen) {
                    const std::string path = set.scan + "/" + name;
                    struct stat was {};
                    ASSERT_EQ(::stat(path.c_str(), &was), 0);
                    const std::string other(static_cast<std::size_t>(was.st_size), 'p');
                    planted.push_back(other);
                    const struct timespec times[2] = {was.st_atim, was.st_mtim};
                    const std::string aside = set.root / ("other-" + name);
                    if (swap == "rewritten in place") {
                        platform::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
                        ASSERT_EQ(::pwrite(fd.get(), other.data(), other.size(), 0),
                                  static_cast<ssize_t>(other.size()));
                        ASSERT_EQ(::futimens(fd.get(), times), 0);
                        continue;
                    }
                    fixtures::WriteFile(aside, other);
                    ASSERT_EQ(::utimensat(AT_FDCWD, aside.c_str(), times, 0), 0);
                    if (swap == "renamed over as another user") {
                        ASSERT_EQ(::chown(aside.c_str(), 65534, 65534), 0);
                    }
                    if (swap == "a link put at its name") {
                        ASSERT_EQ(::unlink(path.c_str()), 0);
                        ASSERT_EQ(::symlink(aside.c_str(), path.c_str()), 0);
                    } else {
                        ASSERT_EQ(::rename(aside.c_str(), path.c_str()), 0);
                    }
                }
            };
            if (!duringTheProposal) swapAll();
            ::kill(watch.Pid(), SIGUSR1);
            if (duringTheProposal) {
                ASSERT_TRUE(Eventually([&] { return HasStopped(watch.Pid()); })) << watch.Out();
                swapAll();
                ::kill(watch.Pid(), SIGCONT);
            }
            EXPECT_TRUE(Eventually([&] {
                watch.Notify().Messages();
                return watch.Out().find("no new proposals") != std::string::npos ||
                       fixtures::ReadFile(set.root / ".err").find("goes on sorting") !=
                           std::string::npos;
            })) << watch.Out();
            const Outcome run = watch.Stop(SIGTERM);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out.find("proposal waits"), std::string::npos) << run.out;
            for (const auto& [path, contents] : FilesUnder(proposals)) {
                EXPECT_EQ(path.find("camera.toml"), std::string::npos) << path;
                for (const std::string& other : planted) {
                    EXPECT_TRUE(contents != other) << path << " is a copy of a file swapped in";
                }
            }
            if (duringTheProposal) {
                EXPECT_NE(run.err.find("is not whole"), std::string::npos) << run.err;
            }
        }
    }
}

// A proposals folder that is a camera's folder, or lies in one (the default
// one when a camera is named "proposals", or one given inside a camera's
// folder), would put proposals among the camera's recordings: a watch and
// a proposing run refuse it at their start, and a reload that would name
// such a camera is refused, the watch going on with the cameras it had.
TEST(WatchTest, AProposalsFolderThatIsACamerasFolderIsRefused) {
    CliSet set(3);
    const std::string cameras = set.root / "cameras.toml";
    const struct {
        const char* what;
        Names names;
        Names more;
        const char* said;
    } starts[] = {
        {"a watch, a camera named proposals", {"gate", "proposals"}, {"--watch"}, "it is"},
        {"a watch, a folder in a camera's",
         {"gate", "yard"},
         {"--watch", "--proposals", set.result + "/yard/./new"},
         "it lies in"},
        {"a proposing run, a camera named proposals",
         {"gate", "proposals"},
         {"--propose"},
         "it is"},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.what);
        fixtures::WriteFile(cameras, CamerasOf(set, c.names));
        Names arguments = {"--cameras", cameras, "--scan", set.scan, "--result", set.result};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        // A watch that starts is ready before long: it is ended then.
        ::unlink((set.root / "notify").c_str());
        NotifySocket notify(set.root / "notify");
        const pid_t child =
            Start(arguments, set.root.path(), -1, {"NOTIFY_SOCKET=" + notify.Path()});
        ASSERT_TRUE(Eventually([&] { return Ended(child) || notify.Told("READY=1"); }));
        if (!Ended(child)) ::kill(child, SIGKILL);
        const Outcome run = Finish(child, set.root.path());
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(std::string(c.said) + " the folder of the camera " + c.names[1]),
                  std::string::npos)
            << run.err;
        for (const auto& [name, camera] : set.cameraOf) {
            EXPECT_TRUE(fixtures::Exists(set.scan + "/" + name)) << name;
        }
    }

    fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard"}));
    const fixtures::TempFolder output;
    NotifySocket notify(output / "notify");
    const pid_t child = StartWatchOfFile(set, cameras, output.path(), notify.Path(), false);
    ASSERT_TRUE(Eventually([&] { return notify.Told("READY=1"); }));
    fixtures::WriteFile(cameras, CamerasOf(set, {"gate", "yard", "proposals"}));
    ::kill(child, SIGHUP);
    EXPECT_TRUE(Eventually([&] {
        notify.Messages();
        return fixtures::ReadFile(output / ".err")
                   .find("the cameras are not read again: the proposals folder") !=
               std::string::npos;
    })) << fixtures::ReadFile(output / ".err");
    for (const std::string& name : RecordingsOf(set, 2)) {
        EXPECT_TRUE(fixtures::Exists(set.scan + "/" + name)) << name;
    }
    ::kill(child, SIGTERM);
    const Outcome run = Finish(child, output.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fixtures::Exists(set.result + "/proposals"));
}

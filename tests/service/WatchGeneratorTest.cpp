// The generator's binary as systemd runs it, on configuration files in
// /etc/kestrelsort made in a mount namespace of its own (an overlay over the
// real /etc, which stays untouched): what it leaves out must reach the
// kernel's log, since systemd sends a generator's standard error nowhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using fixtures::TempFolder;
using fixtures::WriteFile;

constexpr char kGenerator[] = KESTREL_WATCH_GENERATOR_PATH;

struct Record {
    int priority;  // facility * 8 + level
    std::string message;
};

// The message of a record as /dev/kmsg hands it out, its \xNN escapes
// turned back into bytes.
std::string Unescaped(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The records added to the kernel's log since `kmsg` was last read.
std::vector<Record> NewRecords(int kmsg) {
    std::vector<Record> records;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(kmsg, buffer, sizeof buffer);
        if (got < 0 && errno == EPIPE) continue;  // one overwritten meanwhile
        if (got <= 0) break;
        const std::string record(buffer, static_cast<std::size_t>(got));
        const std::size_t semicolon = record.find(';');
        const std::size_t end = record.find('\n', semicolon);
        if (semicolon == std::string::npos) continue;
        records.push_back(
            {std::stoi(record), Unescaped(record.substr(semicolon + 1, end - semicolon - 1))});
    }
    return records;
}

bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// A folder mounted again at another place, as `mount --bind FROM TO` does.
struct Bind {
    std::string from, to;
};

// Runs the generator with `configs` (stem → text) as /etc/kestrelsort and
// `output` as its folders, with `binds` made in its namespace first, and
// `prepare` given the folder of the files once they are written; returns
// its standard error.
std::string RunGenerator(const std::vector<std::pair<std::string, std::string>>& configs,
                         const TempFolder& output, const std::vector<Bind>& binds = {},
                         const std::function<void(const std::string&)>& prepare = {}) {
    TempFolder upper, work;
    EXPECT_EQ(::mkdir((upper / "kestrelsort").c_str(), 0755), 0);
    for (const auto& [stem, text] : configs)
        WriteFile(upper / ("kestrelsort/" + stem + ".toml"), text);
    if (prepare) prepare(upper / "kestrelsort");
    const std::string options =
        "lowerdir=/etc,upperdir=" + upper.path() + ",workdir=" + work.path();
    int err[2];
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
            ::_exit(126);
        }
        for (const Bind& bind : binds) {
            if (::mount(bind.from.c_str(), bind.to.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(125);
        }
        ::execl(kGenerator, kGenerator, output.path().c_str(), output.path().c_str(),
                output.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    std::string said;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(err[0], buffer, sizeof buffer)) > 0) said.append(buffer, got);
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << said;
    return said;
}

TEST(WatchGenerator, WhatItLeavesOutIsInTheKernelsLogWithAWarningsPriority) {
    const platform::FileDescriptor kmsg(::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (kmsg.get() < 0) GTEST_SKIP() << "no kernel log here (a container)";
    ASSERT_GE(::lseek(kmsg.get(), 0, SEEK_END), 0);

    const std::string camera = "\n[[camera]]\nname = \"Gate\"\nsample = \"/srv/gate.mp4\"\n";
    const std::string unique = std::to_string(::getpid());
    // A message longer than the kernel takes in one record, with
    // three-byte characters where it must be cut.
    std::string deep = "/srv/";
    while (deep.size() < 1500) deep += "录像/";
    deep += "../out";
    const std::string longStem = "deep-" + unique;
    const std::vector<std::pair<std::string, std::string>> configs = {
        {"front yard " + unique,
         "scan-folder = \"/srv/in\"\nresult-folder = \"/srv/out\"\n" + camera},
        {longStem, "scan-folder = \"/srv/in\"\nresult-folder = \"" + deep + "\"\n" + camera},
    };
    const TempFolder output;
    const std::string said = RunGenerator(configs, output);

    const std::vector<Record> records = NewRecords(kmsg.get());
    constexpr int kUserWarning = 1 * 8 + 4;
    for (const auto& [stem, text] : configs) {
        SCOPED_TRACE(stem);
        const std::string path = "/etc/kestrelsort/" + stem + ".toml";
        EXPECT_NE(said.find(path), std::string::npos) << said;
        const Record* found = nullptr;
        for (const Record& record : records) {
            if (record.message.find(path) != std::string::npos) found = &record;
        }
        ASSERT_NE(found, nullptr) << "not in the kernel's log";
        EXPECT_EQ(found->priority, kUserWarning);
        EXPECT_EQ(found->message.rfind("kestrelsort-watch-generator[", 0), 0u) << found->message;
        EXPECT_TRUE(IsUtf8(found->message));
    }
    // The long one, cut, whole on standard error.
    for (const Record& record : records) {
        if (record.message.find(longStem) == std::string::npos) continue;
        EXPECT_LT(record.message.size(), 992u);
        EXPECT_EQ(record.message.substr(record.message.size() - 3), "...");
    }
    EXPECT_NE(said.find(deep), std::string::npos);
}

// What would open too much to the service, and a file nested past what the
// parser's stack holds, are each said in the kernel's log; every other file
// still gets its drop-in, and the refused ones none.
TEST(WatchGenerator, EachRefusalIsSaidAndTheFilesAfterItGetTheirDropIns) {
    const platform::FileDescriptor kmsg(::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (kmsg.get() >= 0) {
        ASSERT_GE(::lseek(kmsg.get(), 0, SEEK_END), 0);
    }
    const std::string unique = std::to_string(::getpid());
    const std::string camera = "\n[[camera]]\nname = \"Gate\"\nsample = \"/srv/gate.mp4\"\n";
    std::string deep = "x";
    for (int part = 0; part < 60000; ++part) deep += ".x";
    const auto folders = [&](const std::string& scan, const std::string& result) {
        return "scan-folder = \"" + scan + "\"\nresult-folder = \"" + result + "\"\n";
    };
    const struct {
        std::string stem;
        std::string text;
        std::vector<std::string> said;  // empty: it gets its drop-in
    } configs[] = {
        {"a-deep-" + unique,
         folders("/srv/in", "/srv/out") + deep + " = 1\n" + camera,
         {".toml:3: tables and lists nested more than 100 deep"}},
        {"b-etc-" + unique,
         folders("/srv/in", "/etc") + camera,
         {"its result-folder /etc is the system folder /etc"}},
        {"c-usr-" + unique,
         folders("/usr", "/srv/out") + camera,
         {"its scan-folder /usr is the system folder /usr"}},
        {"d-log-" + unique,
         folders("/srv/in", "/srv/out") + "report = \"/var/log/y.csv\"\n" + camera,
         {"its report /var/log/y.csv lies outside the result folder"}},
        {"e-relative-" + unique,
         folders("in", "/srv/out") + camera,
         {"its scan-folder /etc/kestrelsort/in lies in the services' configuration folder "
          "/etc/kestrelsort"}},
        {"f-good-" + unique,
         folders("/srv/in", "/srv/out") +
             "report = \"/var/log/kestrelsort/y.csv\"\nreport-folder = \"/var/log/kestrelsort\"\n" +
             camera,
         {}},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& config : configs) files.emplace_back(config.stem, config.text);
    const TempFolder output;
    const std::string said = RunGenerator(files, output);
    const std::vector<Record> records =
        kmsg.get() >= 0 ? NewRecords(kmsg.get()) : std::vector<Record>();
    for (const auto& config : configs) {
        SCOPED_TRACE(config.stem);
        const std::string dropIn =
            output / ("kestrelsort-watch@" + config.stem + ".service.d/50-folders.conf");
        EXPECT_EQ(fixtures::Exists(dropIn), config.said.empty()) << said;
        for (const std::string& part : config.said) {
            const std::string line = "/etc/kestrelsort/" + config.stem;
            EXPECT_NE(said.find(part), std::string::npos) << said;
            if (kmsg.get() < 0) continue;
            const bool logged = std::any_of(records.begin(), records.end(), [&](const Record& r) {
                return r.message.find(line) != std::string::npos &&
                       r.message.find(part) != std::string::npos;
            });
            EXPECT_TRUE(logged) << part;
        }
    }
    const std::string good = fixtures::ReadFile(
        output / ("kestrelsort-watch@f-good-" + unique + ".service.d/50-folders.conf"));
    EXPECT_NE(good.find("ReadWritePaths=\"-/srv/in\" \"-/srv/out\" \"-/var/log/kestrelsort\"\n"),
              std::string::npos)
        << good;
}

// A system folder mounted again elsewhere (an administrator's bind mount,
// the root disk mounted a second time) is the system folder there too: the
// service would write in it all the same. So are the folders in it, and a
// folder that holds one; a folder of another disk mounted again is fine.
TEST(WatchGenerator, ASystemFolderMountedElsewhereIsRefusedThere) {
    const TempFolder mounts, mine;
    const std::string camera = "\n[[camera]]\nname = \"Gate\"\nsample = \"/srv/gate.mp4\"\n";
    for (const char* at : {"etc", "share", "root", "mine"})
        ASSERT_EQ(::mkdir((mounts / at).c_str(), 0755), 0);
    const std::vector<Bind> binds = {{"/etc", mounts / "etc"},
                                     {"/usr/share", mounts / "share"},
                                     {"/", mounts / "root"},
                                     {mine.path(), mounts / "mine"}};
    const struct {
        std::string stem;
        std::string result;
        std::string said;  // empty: it gets its drop-in
    } cases[] = {
        {"etc", mounts / "etc",
         "is also /etc, where it is mounted, which is the system folder /etc"},
        {"etc-in", mounts / "etc/ssh",
         "is also /etc/ssh, where it is mounted, which lies in the "
         "system folder /etc"},
        {"share-in", mounts / "share/new/deeper",
         "is also /usr/share/new/deeper, where it is mounted, which lies in the system folder "
         "/usr"},
        {"root", mounts / "root", "is also /, where it is mounted, which holds the system folder"},
        {"root-var", mounts / "root/var/lib/x",
         "is also /var/lib/x, where it is mounted, which lies in the system folder /var/lib"},
        {"mine", mounts / "mine/out", ""},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& c : cases) {
        files.emplace_back(
            c.stem, "scan-folder = \"/srv/in\"\nresult-folder = \"" + c.result + "\"\n" + camera);
    }
    const TempFolder output;
    const std::string said = RunGenerator(files, output, binds);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string dropIn =
            output / ("kestrelsort-watch@" + c.stem + ".service.d/50-folders.conf");
        EXPECT_EQ(fixtures::Exists(dropIn), c.said.empty()) << said;
        if (c.said.empty()) continue;
        EXPECT_NE(said.find("/etc/kestrelsort/" + c.stem + ".toml: its result-folder " + c.result +
                            " " + c.said),
                  std::string::npos)
            << said;
    }
}

// Whoever may change a file decides what the service, as root, may write
// in: a file that another user owns, or that its group or everyone may
// write, would let them open any folder they like to it. Such a file is
// refused as it is read, also where a link in /etc/kestrelsort leads to it.
TEST(WatchGenerator, AFileAnotherUserMayChangeIsRefused) {
    constexpr uid_t kNobody = 65534;
    const TempFolder elsewhere;
    const std::string text =
        "scan-folder = \"/srv/in\"\nresult-folder = \"/srv/out\"\n"
        "\n[[camera]]\nname = \"Gate\"\nsample = \"/srv/gate.mp4\"\n";
    WriteFile(elsewhere / "theirs.toml", text);
    ASSERT_EQ(::chown((elsewhere / "theirs.toml").c_str(), kNobody, kNobody), 0);
    const struct {
        std::string stem;
        mode_t mode;
        uid_t owner;
        bool refused;
    } cases[] = {
        {"root-0644", 0644, 0, false},        {"root-0600", 0600, 0, false},
        {"root-0664", 0664, 0, true},         {"root-0666", 0666, 0, true},
        {"root-0646", 0646, 0, true},         {"nobody-0644", 0644, kNobody, true},
        {"nobody-0600", 0600, kNobody, true},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& c : cases) files.emplace_back(c.stem, text);
    const TempFolder output;
    const std::string said = RunGenerator(files, output, {}, [&](const std::string& folder) {
        for (const auto& c : cases) {
            const std::string path = folder + "/" + c.stem + ".toml";
            EXPECT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
            EXPECT_EQ(::chmod(path.c_str(), c.mode), 0);
        }
        EXPECT_EQ(::symlink((elsewhere / "theirs.toml").c_str(), (folder + "/linked.toml").c_str()),
                  0);
    });
    const auto refused = [&](const std::string& stem) {
        SCOPED_TRACE(stem);
        const std::string dropIn = output / ("kestrelsort-watch@" + stem + ".service.d");
        EXPECT_FALSE(fixtures::Exists(dropIn)) << said;
        EXPECT_NE(
            said.find("/etc/kestrelsort/" + stem + ".toml: users other than root may change it"),
            std::string::npos)
            << said;
    };
    for (const auto& c : cases) {
        if (c.refused) {
            refused(c.stem);
        } else {
            EXPECT_TRUE(fixtures::Exists(
                output / ("kestrelsort-watch@" + c.stem + ".service.d/50-folders.conf")))
                << c.stem << said;
        }
    }
    refused("linked");
}

}  // namespace

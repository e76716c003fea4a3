// The libraries the program loads: its player library from its own folder
// only, and a crypto library that stays silent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using namespace clirun;

// An installed program loads its player library from its own library
// folder only: a library dropped beside the program (here one without the
// player's operations) is never loaded, and a missing one is said by the
// only place it was looked for.
TEST(CliTest, AnInstalledProgramLoadsItsLibraryFromItsOwnFolderOnly) {
    CliSet set(3);
    const std::filesystem::path built(KESTREL_CLI_PATH);
    const std::filesystem::path prefix = set.root / "prefix";
    const std::filesystem::path bin = prefix / "bin";
    const std::filesystem::path own = prefix / "lib" / "kestrelsort";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(own);
    std::filesystem::copy_file(built, bin / built.filename());
    std::filesystem::copy_file(built.parent_path() / "librecplay.so", own / "librecplay.so");
    std::filesystem::copy_file(KESTREL_KILL_AT_PATH, bin / "librecplay.so");

    const auto run = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            const int err = ::open((set.root / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(out, STDOUT_FILENO);
            Names arguments = set.Arguments();
            arguments.push_back("--dry-run");
            const std::string program = (bin / built.filename()).string();
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        return Finish(child, set.root.path());
    };
    const Outcome installed = run();
    EXPECT_EQ(installed.status, 0) << installed.err;

    std::filesystem::remove(own / "librecplay.so");
    const Outcome missing = run();
    EXPECT_EQ(missing.status, 6) << missing.err;
    EXPECT_NE(missing.err.find((own / "librecplay.so").string()), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find((bin / "librecplay.so").string()), std::string::npos) << missing.err;
}

// Where memory cannot be locked (a service without CAP_IPC_LOCK under a
// small locked-memory limit, a container that filters mlock), the crypto
// library that FFmpeg links for network protocols says nothing: the program
// keeps no secrets and asks it for no locked memory.
TEST(CliTest, NothingWarnsOfInsecureMemoryWhereNoneCanBeLocked) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the program as another user";
    constexpr int kNobody = 65534;
    const fixtures::TempFolder root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &before), 0);
    rlimit none = before;
    none.rlim_cur = 0;  // the started program's; this one's is set back at once
    ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &none), 0);
    const pid_t child =
        Start({"--sample", root / "none.mp4", "--scan", root.path(), "--result", root / "result"},
              root.path(), -1, {}, "", kNobody);
    ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &before), 0);
    const Outcome run = Finish(child, root.path());
    // The player library was loaded: the sample was looked at.
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err.find("insecure memory"), std::string::npos) << run.err;
}

}  // namespace

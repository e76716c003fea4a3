// What the program shows while it runs: the listing of a dry run, the
// progress on a terminal and elsewhere, and a reader that goes away.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using namespace clirun;

TEST(CliTest, ADryRunChangesNothingAndListsEveryEntry) {
    CliSet set(12);
    ::mkdir(set.result.c_str(), 0777);  // no camera's folder is made in it either
    const auto before = Snapshot(set.root.path());
    Names arguments = set.Arguments();
    arguments.push_back("--dry-run");
    const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 0) << run.err;
    auto after = Snapshot(set.root.path());
    after.erase(set.root / ".out");
    after.erase(set.root / ".err");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fixtures::ListFolder(set.result).empty());

    for (const auto& [name, camera] : set.cameraOf) {
        const std::string line = LineNaming(run.out, name);
        ASSERT_FALSE(line.empty()) << name;
        EXPECT_NE(line.find("样本-" + std::to_string(camera + 1)), std::string::npos) << line;
    }
    EXPECT_NE(run.out.find("no-frame    notes.txt  (no-recording)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("no-frame    sub  (not-a-file)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("扫描目录下共16个文件, 已扫描16个文件\n"
                           "可分离出12个文件（试运行，未移动任何文件）, 用时: "),
              std::string::npos)
        << run.out;
}

TEST(CliTest, ProgressIsABarOnATerminalAndPlainLinesElsewhere) {
    CliSet set(6, 300);
    int terminal = -1;
    int program = -1;
    ASSERT_EQ(::openpty(&terminal, &program, nullptr, nullptr, nullptr), 0);
    const pid_t child = Start(set.Arguments(), set.root.path(), program);
    ::close(program);
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, got);
    ::close(terminal);
    EXPECT_EQ(Finish(child, set.root.path()).status, 0);
    // Redrawn in place: done / total, the rate, and the bar ends full.
    EXPECT_NE(shown.find("\r\033[K["), std::string::npos) << shown;
    EXPECT_NE(shown.find("[" + std::string(30, '#') + "] 310/310 entries, "), std::string::npos)
        << shown;

    Names again = set.Arguments();
    again[again.size() - 1] = set.root / "again";
    const Outcome plain = Finish(Start(again, set.root.path()), set.root.path());
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    EXPECT_NE(plain.err.find("entries, "), std::string::npos) << plain.err;

    // The last line gives the final count even when the last entries gave no
    // picture (and so no position): here all but one of them.
    const std::string notes = set.root / "notes";
    ::mkdir(notes.c_str(), 0777);
    for (int i = 0; i < 40; ++i) fixtures::WriteFile(notes + "/" + std::to_string(i) + ".txt", "x");
    ::link(set.samples[0].c_str(), (notes + "/rec.mp4").c_str());
    Names last = set.Arguments();
    last[last.size() - 3] = notes;
    const Outcome ending = Finish(Start(last, set.root.path()), set.root.path());
    const std::vector<std::string> lines = Lines(ending.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("43/43 entries"), std::string::npos) << ending.err;
}

TEST(CliTest, AReaderThatGoesAwayDoesNotStopTheScan) {
    CliSet set(6, 200);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);  // as `| head` does once it has its lines
    // Its summary and progress go nowhere; every recording is still sorted.
    const Names arguments = set.Arguments();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(KESTREL_CLI_PATH)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(KESTREL_CLI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fixtures::ListFolder(set.scan), (Names{"notes.txt", "sub"}));
}

}  // namespace

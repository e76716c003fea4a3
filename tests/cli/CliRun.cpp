#include "tests/cli/CliRun.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/fixtures/Recordings.h"

namespace clirun {

namespace {

Names SanitizerSettingsFor(const std::filesystem::path& copies) {
    Names settings;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        std::string options = value;
        const std::string key = "suppressions=";
        const auto at = options.find(key);
        if (at == std::string::npos) continue;
        const auto start = at + key.size();
        const auto end = options.find_first_of(" :", start);
        const std::string file =
            options.substr(start, end == std::string::npos ? end : end - start);
        const std::filesystem::path copy = copies / (std::string(name) + ".supp");
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy, std::filesystem::perms(0644));
        options.replace(start, file.size(), copy.string());
        settings.push_back(std::string(name) + "=" + options);
    }
    return settings;
}

std::string ProgramFor(const std::string& folder, int user) {
    if (user < 0) return KESTREL_CLI_PATH;
    const std::filesystem::path built(KESTREL_CLI_PATH);
    const std::filesystem::path copies = std::filesystem::path(folder) / ".program";
    std::filesystem::create_directories(copies);
    for (const std::filesystem::path& file : {built, built.parent_path() / "librecplay.so"}) {
        std::filesystem::copy_file(file, copies / file.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::permissions(copies, std::filesystem::perms(0755));
    return (copies / built.filename()).string();
}

}  // namespace

pid_t Start(const Names& arguments, const std::string& folder, int terminal,
            const Names& environment, const std::string& workingFolder, int user) {
    const std::string program = ProgramFor(folder, user);
    Names settings = environment;
    if (user >= 0) {
        for (const std::string& setting :
             SanitizerSettingsFor(std::filesystem::path(folder) / ".program")) {
            settings.push_back(setting);
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) ::_exit(126);
        const int out = ::open((folder + "/.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            terminal >= 0 ? terminal
                          : ::open((folder + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (user >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
            ::_exit(126);
        }
        // As on a server: no display of any kind.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        for (const std::string& setting : settings) {
            const auto equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

Outcome Finish(pid_t child, const std::string& folder) {
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = fixtures::ReadFile(folder + "/.out");
    run.err = fixtures::ReadFile(folder + "/.err");
    return run;
}

// Every recording of `set` lies once, whole (its bytes as `contents` gives
// them by name), in its own camera's folder; none stayed in the scan folder.
void ExpectEachRecordingOnceInItsCamera(const CliSet& set,
                                        const std::map<std::string, std::string>& contents) {
    std::set<std::string> seen;
    for (const auto& [name, folder, inode] : set.Everything()) {
        if (folder == set.scan) {
            EXPECT_EQ(set.cameraOf.count(name), 0u) << name << " stayed";
            continue;
        }
        ASSERT_EQ(set.cameraOf.count(name), 1u) << name << " in " << folder;
        EXPECT_EQ(folder, set.result + "/样本-" + std::to_string(set.cameraOf.at(name) + 1));
        EXPECT_EQ(fixtures::ReadFile(folder + "/" + name), contents.at(name)) << name;
        EXPECT_TRUE(seen.insert(name).second) << name << " is in two places";
    }
    EXPECT_EQ(seen.size(), set.cameraOf.size());
}

}  // namespace clirun

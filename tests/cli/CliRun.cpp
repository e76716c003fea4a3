/*
 * Runs the built command-line program in a child process for the command-line tests and inspects
 * what it leaves behind. Start forks and execs it with its output sent to files in a folder, and
 * Finish waits for it and reads those files back. The remaining helpers split text, snapshot and
 * list trees, and decode PNG files. When the program runs as another user, Start first copies the
 * program, its player library and any sanitizer suppression files into the folder's .program
 * folder, where that user can reach them.
 */
#include "tests/cli/CliRun.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/fixtures/Recordings.h"

namespace clirun {

namespace {

// Variables with no suppressions= entry are skipped, since the child inherits them unchanged. For
// example, a value "halt_on_error=1:suppressions=P:x=1" has its path P end at the colon; P is
// copied to copies/ASAN_OPTIONS.supp, and the setting becomes the same value with that copy in
// place of P.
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
        // The path ends at the first space or colon; with neither, substr takes the rest of the
        // value.
        const auto end = options.find_first_of(" :", start);
        const std::string file =
            options.substr(start, end == std::string::npos ? end : end - start);
        const std::filesystem::path copy = copies / (std::string(name) + ".supp");
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy, std::filesystem::perms(0644));
        // Replacing file.size() characters swaps exactly the old path and keeps the options after
        // it.
        options.replace(start, file.size(), copy.string());
        settings.push_back(std::string(name) + "=" + options);
    }
    return settings;
}

std::string ProgramFor(const std::string& folder, int user) {
    // For the test's own user, the built binary runs in place.
    if (user < 0) return KESTREL_CLI_PATH;
    const std::filesystem::path built(KESTREL_CLI_PATH);
    const std::filesystem::path copies = std::filesystem::path(folder) / ".program";
    std::filesystem::create_directories(copies);
    // The player library is taken from the binary's folder and placed beside the copy.
    for (const std::filesystem::path& file : {built, built.parent_path() / "librecplay.so"}) {
        std::filesystem::copy_file(file, copies / file.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // 0755 lets the other user enter the folder and run the copy.
    std::filesystem::permissions(copies, std::filesystem::perms(0755));
    return (copies / built.filename()).string();
}

}  // namespace

pid_t Start(const Names& arguments, const std::string& folder, int terminal,
            const Names& environment, const std::string& workingFolder, int user) {
    const std::string program = ProgramFor(folder, user);
    Names settings = environment;
    // Only another user needs the rewritten suppression paths.
    if (user >= 0) {
        for (const std::string& setting :
             SanitizerSettingsFor(std::filesystem::path(folder) / ".program")) {
            settings.push_back(setting);
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit status 126 marks a setup failure in the child, apart from 127 for a failed exec.
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) ::_exit(126);
        // The output files are opened before the identity is dropped, so they are created as the
        // test's own user.
        const int out = ::open((folder + "/.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            terminal >= 0 ? terminal
                          : ::open((folder + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // Supplementary groups and the group must be set before setuid, since once the user
        // changes the process may no longer change them; the group takes the same number as the
        // user.
        if (user >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
            ::_exit(126);
        }
        // As on a server: no display of any kind.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Settings are applied after the display variables are removed, split at the first '='.
        for (const std::string& setting : settings) {
            const auto equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        // argv[0] is the program path, and the list ends with nullptr as execv requires.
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
    // A child killed by signal 9 reports 128 + 9 = 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = fixtures::ReadFile(folder + "/.out");
    run.err = fixtures::ReadFile(folder + "/.err");
    return run;
}

std::string RecordingOf(const CliSet& set, int camera) {
    // cameraOf iterates in name order, so this is the first such name by sort; it is empty when
    // the camera has no recording.
    for (const auto& [name, of] : set.cameraOf) {
        if (of == camera) return name;
    }
    return "";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    // A trailing newline yields no empty last line.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator)) fields.push_back(field);
    // getline drops the empty field after a trailing separator, so "a,b," becomes "a", "b", "". An
    // empty line gives no fields.
    if (!line.empty() && line.back() == separator) fields.push_back("");
    return fields;
}

std::string LineNaming(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name);
    if (at == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', at) + 1;  // 0 on the first line
    // With no newline after the match, the count runs past the end and substr takes the rest of
    // the text.
    return text.substr(start, text.find('\n', at) - start);
}

std::map<std::string, std::tuple<ino_t, off_t, long>> Snapshot(const std::string& folder) {
    std::map<std::string, std::tuple<ino_t, off_t, long>> all;
    for (const std::string& name : fixtures::ListFolder(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        ::lstat(path.c_str(), &info);
        all[path] = {info.st_ino, info.st_size, info.st_mtim.tv_nsec + info.st_mtim.tv_sec};
        // A folder is recorded itself and then its contents; keys are full paths, so entries never
        // collide.
        if (S_ISDIR(info.st_mode)) {
            for (const auto& entry : Snapshot(path)) all.insert(entry);
        }
    }
    return all;
}

Names HiddenIn(const std::string& folder) {
    Names hidden;
    if (!fixtures::Exists(folder)) return hidden;
    for (const std::string& name : fixtures::ListFolder(folder)) {
        // rfind from position 0 matches only a prefix.
        if (name.rfind(".kestrelSort-", 0) == 0) hidden.push_back(name);
    }
    return hidden;
}

bool DecodePng(const std::string& path, int* width, int* height) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_bytep> pointers;
    bool decoded = false;
    // On a decode error libpng jumps back here with a nonzero value, leaving decoded false, so the
    // cleanup below still runs.
    if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        *width = static_cast<int>(png_get_image_width(png, info));
        *height = static_cast<int>(png_get_image_height(png, info));
        rows.assign(static_cast<std::size_t>(*height),
                    std::vector<png_byte>(png_get_rowbytes(png, info)));
        for (auto& row : rows) pointers.push_back(row.data());
        png_read_image(png, pointers.data());
        // Reading to the end makes a file cut short fail to decode.
        png_read_end(png, nullptr);
        decoded = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return decoded;
}

void ExpectEachRecordingOnceInItsCamera(const CliSet& set,
                                        const std::map<std::string, std::string>& contents) {
    std::set<std::string> seen;
    for (const auto& [name, folder, inode] : set.Everything()) {
        // Only files that are not recordings may stay in the scan folder.
        if (folder == set.scan) {
            EXPECT_EQ(set.cameraOf.count(name), 0u) << name << " stayed";
            continue;
        }
        ASSERT_EQ(set.cameraOf.count(name), 1u) << name << " in " << folder;
        // Cameras count from 0 and folders from 1, so camera 0 belongs in 样本-1.
        EXPECT_EQ(folder, set.result + "/样本-" + std::to_string(set.cameraOf.at(name) + 1));
        EXPECT_EQ(fixtures::ReadFile(folder + "/" + name), contents.at(name)) << name;
        // Everything keeps one entry per folder, so a name found in two result folders fails here.
        EXPECT_TRUE(seen.insert(name).second) << name << " is in two places";
    }
    // Each recording reached some result folder.
    EXPECT_EQ(seen.size(), set.cameraOf.size());
}

}  // namespace clirun
